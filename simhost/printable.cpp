// Text for a terminal or a log line, whatever bytes a plug-in put in a name.
#include <array>
#include <cstdio>

#include "simhost.h"

namespace simhost {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8Length(std::string_view s) {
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
        return 0;
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return 0;
    if (code >= 0x80 && code <= 0x9F) return 0;  // C1 controls: terminal escapes
    return n;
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
        if (const std::size_t n = c >= 0x80 ? utf8Length(text.substr(i)) : 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
        ++i;
    }
    return out;
}

}  // namespace simhost
