// Command lines quoted for the shell that will read them back: a line that
// plughost prints for pasting must run exactly the arguments it names, and
// nothing else, whatever a file or class name holds.
#include <algorithm>
#include <cstdio>

#include "reports.h"
#include "simhost.h"

namespace plughost::reports {

namespace {

// What no POSIX shell reads specially anywhere in a word (Python's shlex
// keeps the same set unquoted).
bool plainForPosix(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
           c == '%' || c == '+' || c == '=' || c == ':' || c == ',' || c == '.' || c == '/' || c == '-';
}

std::string posixQuoted(std::string_view argument) {
    if (argument.empty()) return "''";
    if (std::all_of(argument.begin(), argument.end(), plainForPosix)) return std::string(argument);
    std::string out;
    bool open = false;  // inside '...'
    const auto shown = [&](std::string_view piece) {
        if (!open) out += '\'';
        open = true;
        for (const char c : piece) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    };
    // A piece that printable() leaves as it is shows as itself; the rest
    // goes byte by byte in $'\xNN'.  printable() works on whole UTF-8
    // sequences, so each is taken as one piece.
    for (std::size_t i = 0; i < argument.size();) {
        std::size_t n = 1;
        const auto lead = static_cast<unsigned char>(argument[i]);
        if (lead >= 0xF0)
            n = 4;
        else if (lead >= 0xE0)
            n = 3;
        else if (lead >= 0xC0)
            n = 2;
        n = std::min(n, argument.size() - i);
        std::string_view piece = argument.substr(i, n);
        if (simhost::printable(piece) != piece) {
            // A sequence that is not well-formed: only its first byte is
            // shown as a byte, the rest taken again from the next.
            if (n > 1 && simhost::printable(piece).rfind("\\x", 0) == 0) piece = piece.substr(0, 1);
            if (open) out += '\'';
            open = false;
            out += "$'";
            for (const char c : piece) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                out += hex;
            }
            out += '\'';
        } else {
            shown(piece);
        }
        i += piece.size();
    }
    if (open) out += '\'';
    return out;
}

// The characters cmd reads before the program sees its command line.
bool specialForCmd(char c) {
    return c == '^' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')' || c == '%' || c == '!' ||
           c == '"';
}

std::string cmdQuoted(std::string_view given) {
    const std::string argument = simhost::printable(given);
    // The program's own splitting: quotes around an argument that has a
    // space, a tab or a quote; 2n backslashes and \" for n backslashes
    // before a quote, 2n before the closing quote, as they stand elsewhere.
    std::string split;
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        split = argument;
    } else {
        split = "\"";
        std::size_t backslashes = 0;
        for (const char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"')
                split.append(backslashes * 2 + 1, '\\');
            else
                split.append(backslashes, '\\');
            backslashes = 0;
            split += c;
        }
        split.append(backslashes * 2, '\\');
        split += '"';
    }
    // Then cmd's own reading: ^ makes each special character plain, in
    // quotes and out of them alike, so no quote can turn cmd's reading of
    // the rest around.
    std::string out;
    for (const char c : split) {
        if (specialForCmd(c)) out += '^';
        out += c;
    }
    return out;
}

}  // namespace

Shell nativeShell() {
#if defined(_WIN32)
    return Shell::Cmd;
#else
    return Shell::Posix;
#endif
}

std::string quoteArgument(std::string_view argument, Shell shell) {
    return shell == Shell::Posix ? posixQuoted(argument) : cmdQuoted(argument);
}

std::string commandLine(const std::vector<std::string>& arguments, Shell shell) {
    std::string out;
    for (const std::string& a : arguments) {
        if (!out.empty()) out += ' ';
        out += quoteArgument(a, shell);
    }
    return out;
}

}  // namespace plughost::reports
