// plughost's one printer (see printer.h): a finding as a line, a JSON object
// and a row of a Markdown table, and from them the reports of lint, call and
// check in each of their formats, and the pages generated from the tables.
#include "printer.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "host_scenarios.h"
#include "reports.h"

namespace plughost {

using json = nlohmann::ordered_json;
using reports::xmlText;
using simhost::Place;
using simhost::PlaceKind;
using simhost::printable;

namespace {

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

json orNull(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

// The hosts of the shared table, made once: findings name them by index.
const std::vector<simhost::HostScenario>& hostTable() {
    static const std::vector<simhost::HostScenario> hosts = simhost::hostScenarios();
    return hosts;
}

std::string hostDescription(std::uint16_t index) {
    return index < hostTable().size() ? hostTable()[index].describe() : "host " + std::to_string(index);
}

// A host as data: what sets it apart from the host with every service.
json hostJson(std::uint16_t index) {
    json out = {{"name", hostName(index)}, {"description", hostDescription(index)}};
    if (index >= hostTable().size()) return out;
    const simhost::HostConfig& c = hostTable()[index].config;
    json nullFirst = json::object();
    for (const auto& [service, times] : c.nullFirst) nullFirst[service] = times;
    // JSON has no NaN nor infinity: the version as the shortest text that reads back.
    out["version"] = c.version ? json(simhost::shortestDecimal(*c.version)) : json(nullptr);
    out["methodFlags"] = !hostTable()[index].readsRecordsWithoutFlags();
    out["absent"] = c.absent;
    out["nullFirst"] = nullFirst;
    out["newInstanceNil"] = c.newInstanceAnswersNil;
    out["failingPropertyRead"] = c.failPropertyReadAt > 0 ? json(c.failPropertyReadAt) : json(nullptr);
    out["heap"] = c.heapFailure.any() ? json(simhost::heapFailureText(c.heapFailure)) : json(nullptr);
    return out;
}

const char* fillName(Fill fill) {
    switch (fill) {
    case Fill::Zero: return "zero-filled";
    case Fill::Pattern: return "pattern-filled";
    case Fill::None: break;
    }
    return nullptr;
}

}  // namespace

// ---- one finding --------------------------------------------------------------------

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

std::string findingStatement(const Finding& f) {
    const std::string where = findingPlace(f.place);
    const std::string with = f.with.text();
    return (where.empty() ? "" : where + ": ") + printable(f.reason) + (with.empty() ? "" : " (" + printable(with) + ")");
}

std::string findingBody(const Finding& f) { return findingStatement(f) + " [" + f.check.id() + "]"; }

std::string hostName(std::uint16_t index) {
    return index < hostTable().size() ? hostTable()[index].name : std::to_string(index);
}

std::string hostsWords(const Finding& f) { return simhost::describeHosts(hostTable(), f.hosts); }

std::string hostsText(const Finding& f) { return f.hosts.empty() ? std::string() : "on " + hostsWords(f); }

std::string findingLine(std::string_view library, const Finding& f) {
    return printable(f.library.empty() ? library : std::string_view(f.library)) + ": " +
           (f.accepted ? "accepted" : simhost::severityName(f.severity())) + ": " + findingBody(f);
}

std::string notCheckedLine(std::string_view library, const simhost::NotChecked& n) {
    return printable(library) + ": not checked: " + printable(n.why) + " [" + simhost::ruleInfo(n.rule).id + "]";
}

json findingJson(const Finding& f) {
    json hosts = json::array();
    for (const std::uint16_t h : f.hosts) hosts.push_back(hostJson(h));
    json with = nullptr;
    if (!f.with.empty()) {
        const char* fill = fillName(f.with.fill);
        with = {{"fill", fill != nullptr ? json(fill) : json(nullptr)},
                {"arguments", f.with.arguments},
                {"calling", orNull(f.with.calling)}};
    }
    return {{"rule", f.check.id()},
            {"severity", simhost::severityName(f.severity())},
            {"library", orNull(f.library)},
            {"where", orNull(findingPlace(f.place))},
            {"class", orNull(f.place.className)},
            {"member", orNull(f.place.member)},
            {"record", orNull(simhost::recordName(f.place))},
            {"kind", simhost::placeKindName(f.place.kind)},
            {"index", f.place.isRecord() ? json(f.place.index) : json(nullptr)},
            {"host", f.hosts.empty() ? json(nullptr) : json(hostDescription(f.hosts[0]))},
            {"hosts", hosts},
            {"onHosts", f.hosts.empty() ? json(nullptr) : json(hostsWords(f))},
            {"with", with},
            {"warning", f.severity() == simhost::Severity::Warning},
            {"accepted", f.accepted},
            {"acceptedBecause", f.accepted ? json(f.acceptedBecause) : json(nullptr)},
            {"acceptedUntil", f.acceptedUntil.empty() ? json(nullptr) : json(f.acceptedUntil)},
            {"moreCalls", f.more},
            {"source", f.source.file.empty() ? json(nullptr) : json{{"file", f.source.file}, {"line", f.source.line}}},
            {"reason", f.reason}};
}

json notCheckedJson(const simhost::NotChecked& n) { return {{"rule", simhost::ruleInfo(n.rule).id}, {"reason", n.why}}; }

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
    const std::string with = f.with.text();
    return std::string("| ") + simhost::severityName(f.severity()) + " | " + markdownText(findingPlace(f.place)) + " | " +
           markdownText(f.reason + (with.empty() ? "" : " (" + with + ")")) + " | `" + f.check.id() + "` |\n";
}

// ---- lint ---------------------------------------------------------------------------

namespace {

std::string lintText(const std::vector<LintReport>& reports, const AcceptOutcome& accepts) {
    std::string out;
    std::size_t errors = 0, warnings = 0, notChecked = 0;
    for (const LintReport& r : reports) {
        for (const Finding& f : r.findings) out += findingLine(r.library, f) + "\n";
        for (const simhost::NotChecked& n : r.notChecked) out += notCheckedLine(r.library, n) + "\n";
        // One verdict line for each library named: clean, or what it came to.
        const std::string unchecked =
            r.notChecked.empty() ? std::string() : ", " + counted(r.notChecked.size(), "rule not checked", "rules not checked");
        if (r.findings.empty())
            out += printable(r.library) + ": clean" + unchecked + "\n";
        else
            out += printable(r.library) + ": " + counted(r.count(simhost::Severity::Error), "error", "errors") + ", " +
                   counted(r.count(simhost::Severity::Warning), "warning", "warnings") + unchecked + "\n";
        notChecked += r.notChecked.size();
        errors += r.count(simhost::Severity::Error);
        warnings += r.count(simhost::Severity::Warning);
    }
    out += "lint: " + counted(reports.size(), "library", "libraries") + ", " + counted(errors, "error", "errors") + ", " +
           counted(warnings, "warning", "warnings") +
           (notChecked == 0 ? "" : ", " + counted(notChecked, "rule not checked", "rules not checked")) + "\n";
    for (const std::string& f : accepts.fixed) out += "fixed: " + printable(f) + " (accepted, no longer seen)\n";
    for (const std::string& e : accepts.expired)
        out += "expired: " + printable(e) + ", a date that has passed: fix the finding or give a new date\n";
    return out;
}

json lintJson(const std::vector<LintReport>& reports, const AcceptOutcome& accepts) {
    json libraries = json::array();
    std::size_t errors = 0, warnings = 0;
    for (const LintReport& r : reports) {
        json findings = json::array(), notChecked = json::array();
        for (const Finding& f : r.findings) findings.push_back(findingJson(f));
        for (const simhost::NotChecked& n : r.notChecked) notChecked.push_back(notCheckedJson(n));
        libraries.push_back({{"library", r.library},
                             {"file", r.file},
                             {"loaded", r.loaded},
                             {"errors", r.count(simhost::Severity::Error)},
                             {"warnings", r.count(simhost::Severity::Warning)},
                             {"findings", findings},
                             {"notChecked", notChecked}});
        errors += r.count(simhost::Severity::Error);
        warnings += r.count(simhost::Severity::Warning);
    }
    return envelope("lint", {{"errors", errors},
                             {"warnings", warnings},
                             {"libraries", libraries},
                             {"fixed", accepts.fixed},
                             {"expired", accepts.expired}});
}

}  // namespace

std::string renderLint(const std::vector<LintReport>& reports, Format format, const AcceptOutcome& accepts) {
    if (format == Format::Json) return jsonText(lintJson(reports, accepts)) + "\n";
    if (format == Format::Sarif) return jsonText(lintSarif(reports)) + "\n";
    if (format == Format::Github) return lintGithub(reports);
    return lintText(reports, accepts);
}

std::string lintRulesMarkdown() {
    std::ostringstream out;
    out << "# Lint rules\n\n";
    out << "<!-- Generated by `plughost lint --rules-markdown` from the tool's rule table: make it anew rather "
           "than edit it. -->\n\n";
    out << "`plughost lint DLL...` checks what the host will trip on in a plug-in. Each finding names its rule, "
           "in brackets at the end of the line, as `lint --json` does in its `rule` field:\n\n"
           "```\nMine.dll: error: CounterVKZ.Count as integer (method 1): function is null [record-null-function]\n```\n\n"
           "The binary rules read the file's headers, before anything is loaded; the others load the library into "
           "the simulated host, which runs its start-up (REALPluginMain), and check what it registered. No member "
           "is called unless `lint --probe` asks for it: then each class gets one new object and each member is "
           "called once with neutral arguments, and every host fault a call causes is a finding that names the "
           "member. A rule that cannot be applied to a file is reported once as `not checked`, with the reason. An "
           "error makes `lint` exit with status 1; a warning alone does not.\n\n";
    out << "| Rule | Severity | Checks |\n|---|---|---|\n";
    for (const simhost::RuleInfo& r : simhost::rules())
        out << "| [`" << r.id << "`](#" << r.id << ") | " << simhost::severityName(r.severity) << " | " << r.checks << " |\n";
    for (const simhost::RuleInfo& r : simhost::rules()) {
        out << "\n## " << r.id << "\n\n";
        out << "Severity: " << simhost::severityName(r.severity) << ". " << r.checks << "\n\n"
            << r.why << "\n";
    }
    return out.str();
}

// ---- call ---------------------------------------------------------------------------

namespace {

std::string callText(const CallResult& r) {
    std::ostringstream out;
    out << printable(r.className) << "." << printable(r.declaration) << "  (" << r.kind << " of " << printable(r.library)
        << ")\n";
    if (!r.receiver.empty()) out << "  on      " << printable(r.receiver) << "\n";
    for (const CallValue& a : r.arguments) out << "  " << printable(a.name) << " = " << printable(a.text) << "\n";
    out << "answer: " << printable(r.answer) << "\n";
    const auto fields = [&](const char* title, const std::string& whose, const std::vector<CallValue>& list) {
        if (list.empty()) return;
        out << title << printable(whose) << ":\n";
        for (const CallValue& f : list)
            out << "  " << printable(f.name) << std::string(f.name.size() < 12 ? 12 - f.name.size() : 1, ' ')
                << printable(f.text) << "\n";
    };
    fields("fields of ", r.receiver, r.fields);
    fields("fields of the answer ", r.answer, r.answerFields);
    out << "host calls (" << r.hostCalls.size() << ")" << (r.hostCalls.empty() ? ": none\n" : ":\n");
    for (const std::string& c : r.hostCalls) out << "  " << printable(c) << "\n";
    if (!r.findings.empty()) {
        out << "findings (" << r.findings.size() << "):\n";
        for (const Finding& f : r.findings) out << "  " << findingBody(f) << "\n";
    }
    return out.str();
}

json callJson(const CallResult& r) {
    const auto list = [](const std::vector<CallValue>& values) {
        json out = json::object();
        for (const CallValue& v : values) out[v.name] = v.value;
        return out;
    };
    json arguments = json::array();
    for (const CallValue& a : r.arguments) arguments.push_back({{"name", a.name}, {"type", a.type}, {"value", a.value}});
    json findings = json::array();
    for (const Finding& f : r.findings) findings.push_back(findingJson(f));
    return envelope("call", {{"library", r.library},
                             {"class", r.className},
                             {"declaration", r.declaration},
                             {"kind", r.kind},
                             {"receiver", r.receiver.empty() ? json(nullptr) : json(r.receiver)},
                             {"arguments", arguments},
                             {"resultType", r.resultType.empty() ? json(nullptr) : json(r.resultType)},
                             {"answer", r.answerJson},
                             {"fields", list(r.fields)},
                             {"answerFields", list(r.answerFields)},
                             {"hostCalls", r.hostCalls},
                             {"hostFaults", r.hostFaults},
                             {"findings", findings}});
}

}  // namespace

std::string renderCall(const CallResult& result, Format format) {
    if (format == Format::Json) return jsonText(callJson(result)) + "\n";
    return callText(result);
}

// ---- check ---------------------------------------------------------------------------

namespace check {

const char* stateName(State state) {
    switch (state) {
    case State::Passed: return "passed";
    case State::Failed: return "failed";
    case State::Crashed: return "crashed";
    case State::TimedOut: return "timed out";
    case State::Skipped: return "skipped";
    }
    return "";
}

}  // namespace check

std::string checkFindingText(const Finding& f) {
    std::string context = hostsText(f);
    if (f.more > 0) context += (context.empty() ? "" : "; ") + std::to_string(f.more) + " more alike";
    const std::string statement = findingStatement(f);
    return context.empty() ? statement : statement + " (" + context + ")";
}

const std::string& repeatOf(const check::TestResult& test, const Finding& f) {
    return f.repeat.empty() ? test.repeat : f.repeat;
}

namespace {

using check::LibraryResult;
using check::State;
using check::stateName;
using check::Summary;
using check::TestResult;

// Why a skipped test was skipped: the whole of it, or the parts not tried.
std::string skipReason(const TestResult& t) {
    if (!t.skipped.empty()) return t.skipped;
    std::string out = "not wholly tried:";
    for (const std::string& part : t.notTried) out.append(out.back() == ':' ? " " : "; ").append(part);
    return out;
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

std::string checkText(const std::vector<LibraryResult>& results, const Summary& summary) {
    std::string out;
    for (const LibraryResult& l : results) {
        const std::string library = printable(l.library);
        std::size_t passed = 0, skipped = 0;
        for (const TestResult& t : l.tests) {
            const std::string head = library + ": " + t.test->id + ": ";
            if (t.state == State::Crashed || t.state == State::TimedOut)
                out.append(head).append(stateName(t.state)).append(": ").append(printable(t.crash)).append("; repeat: ").append(printable(t.repeat)) += '\n';
            for (const Finding& f : t.findings) {
                out += head;
                if (f.severity() == simhost::Severity::Warning)
                    out.append("warning: ").append(checkFindingText(f)) += '\n';
                else if (f.accepted)
                    out.append("accepted: ").append(checkFindingText(f)) += '\n';
                else
                    out.append(checkFindingText(f)).append("; repeat: ").append(printable(repeatOf(t, f))) += '\n';
            }
            passed += t.state == State::Passed ? 1 : 0;
            skipped += t.state == State::Skipped ? 1 : 0;
        }
        // A library none of whose tests failed: what was tried of it.
        if (passed + skipped == l.tests.size() && passed > 0)
            out += library + ": " + counted(passed, "test", "tests") + " passed" +
                   (skipped > 0 ? ", " + std::to_string(skipped) + " skipped" : std::string()) + "\n";
    }
    out += "check: " + counted(results.size(), "library", "libraries") + ", " + counted(summary.tests, "test", "tests") +
           ": " + std::to_string(summary.passed) + " passed, " + std::to_string(summary.failed) + " failed, " +
           std::to_string(summary.crashed) + " crashed, " + std::to_string(summary.timedOut) + " timed out, " +
           std::to_string(summary.skipped) + " skipped\n";
    for (const std::string& s : summary.skippedWhy) out += "skipped: " + printable(s) + "\n";
    for (const std::string& f : summary.fixed) out += "fixed: " + printable(f) + " (accepted, no longer seen)\n";
    for (const std::string& e : summary.expired)
        out += "expired: " + printable(e) + ", a date that has passed: fix the finding or give a new date\n";
    for (const std::string& r : summary.unmetRequirements) out += "required but not wholly tried: " + printable(r) + "\n";
    if (!summary.nothingTested.empty()) out += "check: nothing was tested: " + summary.nothingTested + "\n";
    return out;
}

json checkJson(const std::vector<LibraryResult>& results, const Summary& summary, const check::Options& options) {
    json libraries = json::array();
    for (const LibraryResult& l : results) {
        json tests = json::array();
        for (const TestResult& t : l.tests) {
            json findings = json::array();
            for (const Finding& f : t.findings) {
                json finding = findingJson(f);
                finding["repeat"] = repeatOf(t, f);
                findings.push_back(std::move(finding));
            }
            tests.push_back({{"id", t.test->id},
                             {"group", groupName(t.test->group)},
                             {"level", t.test->level},
                             {"state", stateName(t.state)},
                             {"seconds", t.seconds},
                             {"findings", findings},
                             {"skipped", orNull(t.skipped)},
                             {"notTried", t.notTried},
                             {"crash", orNull(t.crash)},
                             {"crashAt", orNull(t.crashAt)},
                             {"repeat", t.repeat}});
        }
        libraries.push_back({{"library", l.library}, {"file", l.file}, {"tests", tests}});
    }
    return envelope("check", {{"level", options.level},
                              {"seed", options.seed},
                              {"summary",
                               {{"tests", summary.tests},
                                {"passed", summary.passed},
                                {"failed", summary.failed},
                                {"crashed", summary.crashed},
                                {"timedOut", summary.timedOut},
                                {"skipped", summary.skipped},
                                {"nothingTested", orNull(summary.nothingTested)}}},
                              {"libraries", libraries},
                              {"skipped", summary.skippedWhy},
                              {"fixed", summary.fixed},
                              {"expired", summary.expired},
                              {"unmetRequirements", summary.unmetRequirements}});
}

std::string checkJunit(const std::vector<LibraryResult>& results) {
    std::ostringstream body;
    std::size_t all = 0, failures = 0, errors = 0, skipped = 0;
    double time = 0.0;
    for (const LibraryResult& l : results) {
        std::size_t f = 0, e = 0, s = 0;
        double t = 0.0;
        std::ostringstream cases;
        for (const TestResult& r : l.tests) {
            cases << "    <testcase classname=\"" << xmlText(l.library) << "." << groupName(r.test->group) << "\" name=\""
                  << xmlText(r.test->id) << "\" time=\"" << seconds(r.seconds) << "\">\n";
            // The message is the first finding (a CI page shows it alone); the
            // body every finding, a random sequence's with the line of its
            // own, then the line that repeats the first.
            std::string first, lines;
            const std::string* repeat = &r.repeat;
            for (const Finding& finding : r.findings)
                if (finding.severity() != simhost::Severity::Warning && !finding.accepted) {
                    if (first.empty()) {
                        first = checkFindingText(finding);
                        repeat = &repeatOf(r, finding);
                    }
                    lines += xmlText(checkFindingText(finding)) +
                             (finding.repeat.empty() ? std::string() : "; repeat: " + xmlText(finding.repeat)) + "\n";
                }
            if (r.state == State::Failed) {
                ++f;
                cases << R"(      <failure type="failed" message=")" << xmlText(first) << "\">" << lines
                      << "repeat: " << xmlText(*repeat) << "</failure>\n";
            } else if (r.state == State::Crashed || r.state == State::TimedOut) {
                ++e;
                cases << "      <error type=\"" << (r.state == State::Crashed ? "crashed" : "timed out") << "\" message=\""
                      << xmlText(r.crash) << "\">" << lines << "repeat: " << xmlText(r.repeat) << "</error>\n";
            } else if (r.state == State::Skipped) {
                ++s;
                cases << "      <skipped message=\"" << xmlText(skipReason(r)) << "\"/>\n";
            }
            if (!r.notTried.empty()) {
                cases << "      <system-out>";
                for (const std::string& part : r.notTried) cases << "not tried: " << xmlText(part) << "\n";
                cases << "</system-out>\n";
            }
            cases << "    </testcase>\n";
            t += r.seconds;
        }
        body << "  <testsuite name=\"" << xmlText(l.library) << "\" tests=\"" << l.tests.size() << "\" failures=\"" << f
             << "\" errors=\"" << e << "\" skipped=\"" << s << "\" time=\"" << seconds(t) << "\">\n"
             << cases.str() << "  </testsuite>\n";
        all += l.tests.size();
        failures += f;
        errors += e;
        skipped += s;
        time += t;
    }
    std::ostringstream out;
    out << R"(<?xml version="1.0" encoding="UTF-8"?>)"
        << "\n"
        << R"(<testsuites name="plughost check" tests=")" << all << "\" failures=\"" << failures << "\" errors=\""
        << errors << "\" skipped=\"" << skipped << "\" time=\"" << seconds(time) << "\">\n"
        << body.str() << "</testsuites>\n";
    return out.str();
}

}  // namespace

std::string renderCheck(const std::vector<LibraryResult>& results, const Summary& summary,
                        const check::Options& options, Format format) {
    switch (format) {
    case Format::Json: return jsonText(checkJson(results, summary, options)) + "\n";
    case Format::Junit: return checkJunit(results);
    case Format::Sarif: return jsonText(checkSarif(results)) + "\n";
    case Format::Github: return checkGithub(results, summary);
    case Format::Text:
    case Format::Markdown: break;
    }
    return checkText(results, summary);
}

std::string checkTestsMarkdown() {
    std::ostringstream out;
    out << "# Check tests\n\n";
    out << "<!-- Generated by `plughost check --tests-markdown` from the tool's test table: make it anew rather "
           "than edit it. -->\n\n";
    out << "`plughost check DLL...` runs the tests of its level on each library and gives each a state: passed, "
           "failed, crashed, timed out or skipped; a test not wholly tried counts as skipped, with the parts it could "
           "not try. Exit status 0 means no test failed and one at least passed, 1 that a test failed, crashed or "
           "timed out, that nothing was tested, or that a group named by `--require` was not wholly tried, 2 that "
           "plughost could not run.\n\n";
    out << "| Level | Adds |\n|---|---|\n";
    for (int level = kLowestLevel; level <= kHighestLevel; ++level)
        out << "| " << level << (level == kDefaultLevel ? " (default)" : "") << " | " << levelAdds(level) << " |\n";
    out << "\nThe binary and registration tests are the rules of `plughost lint`, one test each; "
           "[lint-rules.md](lint-rules.md) says why the host needs each. A rule of Windows DLLs is no test of an "
           "ELF shared object: a run on one neither passes nor skips it, and `--require` does not ask for it.\n\n";
    out << "A finding of a call says what the call was made with, in brackets after the reason: the arguments as "
           "shown (`with -1, 0`; a date, a string, nil, a dead or an unknown object by its name), then the instance "
           "data of the object it was called on when the call began (`on instance data filled with 0x00`, as the "
           "host makes it, or `on instance data whose value fields are filled with 0xA5`, so that a member that "
           "reads a field it never wrote answers something else), and for a constructor or destructor the member "
           "whose call it was part of (`calling Cls.Member`). Then the hosts it was seen on, by what they share "
           "(`on 6 hosts: below 5.9 (5.8999999999999995, 0, -3.5); of no version (...)`, `on 41 hosts, all but "
           "these 4: without PluginRegisterClass; ...`, `on every host (45)`), and how many further calls on those "
           "hosts came to the same finding (`; 629 more alike`).\n\n";
    out << "| Test | Group | Level | Checks |\n|---|---|---|---|\n";
    for (const TestDefinition& t : testTable())
        out << "| `" << t.id << "` | " << groupName(t.group) << " | " << t.level << " | " << t.purpose << " |\n";
    return out.str();
}

}  // namespace plughost
