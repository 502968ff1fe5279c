// plughost's one printer of findings: a finding (simhost/findings.h) as a
// line of text, a JSON object and a row of a Markdown table; and the escapes
// of Markdown that every page uses.  Every byte that came from a plug-in
// (names, declarations, reasons that quote them) is escaped for the form it
// goes into.
#include "plughost.h"

namespace plughost {

using json = nlohmann::ordered_json;
using simhost::Place;
using simhost::PlaceKind;
using simhost::printable;

std::string findingPlace(const Place& place) {
    std::string where;
    if (!place.className.empty())
        where = printable(place.className) + (place.member.empty() ? "" : "." + printable(place.member));
    // The class itself and a member's call are said by the names alone.
    if (place.kind != PlaceKind::Class && place.kind != PlaceKind::MemberCall) {
        const std::string record = simhost::recordName(place);
        if (!record.empty()) where += (where.empty() ? "" : " ") + ("(" + record + ")");
    }
    return where;
}

std::string findingBody(const Finding& f) {
    const std::string where = findingPlace(f.place);
    return (where.empty() ? "" : where + ": ") + printable(f.reason) + " [" + f.info().id + "]";
}

std::string findingLine(std::string_view library, const Finding& f) {
    return printable(library) + ": " + simhost::severityName(f.severity()) + ": " + findingBody(f);
}

std::string notCheckedLine(std::string_view library, const NotChecked& n) {
    return printable(library) + ": not checked: " + printable(n.why) + " [" + simhost::ruleInfo(n.rule).id + "]";
}

json findingJson(const Finding& f) {
    const auto orNull = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
    return {{"rule", f.info().id},
            {"severity", simhost::severityName(f.severity())},
            {"class", orNull(f.place.className)},
            {"member", orNull(f.place.member)},
            {"record", orNull(simhost::recordName(f.place))},
            {"kind", simhost::placeKindName(f.place.kind)},
            {"index", f.place.isRecord() ? json(f.place.index) : json(nullptr)},
            {"reason", f.reason}};
}

json notCheckedJson(const NotChecked& n) { return {{"rule", simhost::ruleInfo(n.rule).id}, {"reason", n.why}}; }

std::string markdownText(std::string_view text) {
    std::string out;
    for (const char c : printable(text)) {
        if (c == '|' || c == '\\' || c == '`' || c == '*' || c == '_' || c == '<' || c == '>' || c == '[' || c == ']' ||
            c == '#' || c == '~')
            out += '\\';
        out += c;
    }
    return out;
}

std::string markdownCode(std::string_view text) {
    std::string out;
    for (const char c : printable(text)) {
        if (c == '`')
            out += "\\x60";  // no escape works inside a code span; printable()'s form of the byte
        else if (c == '|')
            out += "\\|";  // a table cell's end, even inside a code span
        else
            out += c;
    }
    return out;
}

std::string findingsMarkdownHeader() { return "| Severity | Where | Finding | Rule |\n|---|---|---|---|\n"; }

std::string findingMarkdown(const Finding& f) {
    return std::string("| ") + simhost::severityName(f.severity()) + " | " + markdownText(findingPlace(f.place)) + " | " +
           markdownText(f.reason) + " | `" + f.info().id + "` |\n";
}

}  // namespace plughost
