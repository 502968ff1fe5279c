// Text for a terminal or a log line, whatever bytes a plug-in put in a name.
#include <array>
#include <cstdio>

#include "simhost.h"

namespace simhost {

namespace {

// A code point that a terminal does not show as itself: Unicode's format
// and bidirectional controls (a right-to-left override makes a line read
// as text that is not there), the line and paragraph separators (a second
// line), and the noncharacters (U+FDD0..U+FDEF, U+xFFFE and U+xFFFF, which
// XML and many viewers refuse).
bool invisible(std::uint32_t code) {
    return code == 0x061C || (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF || (code >= 0xFDD0 && code <= 0xFDEF) ||
           (code & 0xFFFEu) == 0xFFFEu;
}

struct Utf8 {
    std::size_t length = 0;  // 0: not a well-formed sequence
    std::uint32_t code = 0;
};

// The well-formed UTF-8 sequence at the start of `s`, if there is one.
Utf8 utf8At(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t n = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2, code = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        n = 3, code = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        n = 4, code = lead & 0x07u;
    else
        return {};
    if (s.size() < n) return {};
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return {};
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return {};
    return {n, code};
}

// The bytes that stand for themselves: printable ASCII.
constexpr std::array<bool, 256> kPlainAscii = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = true;
    return plain;
}();

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A run of plain ASCII goes over in one piece, by a table rather
        // than comparisons: names and findings are mostly that.
        const std::size_t run = i;
        while (i < text.size() && kPlainAscii[static_cast<unsigned char>(text[i])]) ++i;
        out.append(text.substr(run, i - run));
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        char hex[16];
        if (const Utf8 u = c >= 0x80 ? utf8At(text.substr(i)) : Utf8{}; u.length > 0) {
            // A C1 control is a terminal escape however it is written: its
            // bytes are shown, as for a C0 control.
            if (u.code <= 0x9F) {
                std::snprintf(hex, sizeof hex, "\\x%02X\\x%02X", c, static_cast<unsigned char>(text[i + 1]));
                out += hex;
            } else if (invisible(u.code)) {
                const auto code = static_cast<unsigned>(u.code);
                if (code > 0xFFFF)
                    std::snprintf(hex, sizeof hex, "\\U%08X", code);
                else
                    std::snprintf(hex, sizeof hex, "\\u%04X", code);
                out += hex;
            } else {
                out.append(text.substr(i, u.length));
            }
            i += u.length;
            continue;
        }
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
        ++i;
    }
    return out;
}

}  // namespace simhost
