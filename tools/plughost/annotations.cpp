// XML text and GitHub workflow commands: two forms CI reads, each written so
// that no name a plug-in registered can break out of it.
#include <algorithm>
#include <array>

#include "reports.h"
#include "simhost.h"

namespace plughost::reports {

std::string xmlText(std::string_view text) {
    std::string out;
    for (const char c : simhost::printable(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

const char* levelName(Level level) {
    switch (level) {
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Note: return "note";
    }
    return "error";
}

namespace {

// A workflow command's message: one line, as printable() shows it, with the
// three characters the runner reads as the command's end escaped.
std::string commandData(std::string_view text) {
    std::string out;
    for (const char c : simhost::printable(text)) {
        if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}

// A property value (file=, title=): also without the ',' and ':' that end it.
std::string commandProperty(std::string_view text) {
    std::string out;
    for (const char c : commandData(text)) {
        if (c == ',')
            out += "%2C";
        else if (c == ':')
            out += "%3A";
        else
            out += c;
    }
    return out;
}

const char* commandName(Level level) {
    switch (level) {
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Note: return "notice";
    }
    return "error";
}

std::string command(const Annotation& a) {
    std::string properties;
    const auto property = [&](const char* key, const std::string& value) {
        if (value.empty()) return;
        properties += (properties.empty() ? " " : ",") + std::string(key) + "=" + commandProperty(value);
    };
    property("file", a.file);
    if (a.line > 0) property("line", std::to_string(a.line));
    property("title", a.title);
    return "::" + std::string(commandName(a.level)) + properties + "::" + commandData(a.message) + "\n";
}

}  // namespace

std::string workflowCommands(std::vector<Annotation> annotations, std::string_view fullReport) {
    std::stable_sort(annotations.begin(), annotations.end(),
                     [](const Annotation& a, const Annotation& b) { return a.level < b.level; });
    std::array<std::size_t, 3> shown{}, left{};
    for (const Annotation& a : annotations) ++left[static_cast<std::size_t>(a.level)];
    const bool closing = std::ranges::any_of(left, [](std::size_t n) { return n > kAnnotationsKept; });
    // The closing notice is one of the notices GitHub keeps.
    const std::array<std::size_t, 3> cap{kAnnotationsKept, kAnnotationsKept, kAnnotationsKept - (closing ? 1 : 0)};
    std::string out;
    for (const Annotation& a : annotations) {
        const auto k = static_cast<std::size_t>(a.level);
        if (shown[k] == cap[k]) continue;
        ++shown[k];
        out += command(a);
    }
    if (closing) {
        const std::size_t omitted = annotations.size() - shown[0] - shown[1] - shown[2];
        std::string counts;
        const char* kinds[] = {"error", "warning", "notice"};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t n = left[k] - shown[k];
            if (n == 0) continue;
            counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + kinds[k] + (n == 1 ? "" : "s");
        }
        out += command({Level::Note, {}, 0, "plughost", std::to_string(omitted) + " more not shown here (" + counts + "); the whole report is " + std::string(fullReport)});
    }
    return out;
}

}  // namespace plughost::reports
