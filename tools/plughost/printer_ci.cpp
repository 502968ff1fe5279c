// The reports of lint and check in the forms CI reads: SARIF for
// code-scanning services and workflow commands for a GitHub job's log.  The
// findings are the printer's (printer.h); reports.h writes each form.
#include <algorithm>

#include "printer.h"
#include "reports.h"

namespace plughost {

using check::LibraryResult;
using check::State;
using check::TestResult;
using reports::Annotation;
using reports::Level;
using reports::SarifResult;
using reports::SarifRule;

namespace {

// Closing sentence of the help text of every SARIF rule built here: ruleOf appends it, and so do
// both branches of checkSarif, which write their own help.
constexpr const char* kHelp = "docs/lint-rules.md and docs/check-tests.md, beside plughost's documentation, say more.";

// Anything but Warning comes out as Error, so a severity added later would count as an error until
// it gets a case here. Note is never returned; lintGithub sets that level itself.
Level levelOf(simhost::Severity severity) {
    return severity == simhost::Severity::Warning ? Level::Warning : Level::Error;
}

// The braces fill SarifRule by position, so the order of its fields matters: what the rule checks
// is the short description, why it matters the full one.
SarifRule ruleOf(const simhost::RuleInfo& r) {
    return {r.id, r.checks, r.why, std::string("plughost lint reports it as [") + r.id + "]. " + kHelp, levelOf(r.severity)};
}

// The place as a logical location names it: the class and member.
std::string logicalPlace(const Finding& f) {
    // Without a class the result is empty even when a member is set, which SarifResult takes as
    // the library as a whole. Class CounterVKZ with member Count gives "CounterVKZ.Count".
    if (f.place.className.empty()) return {};
    return f.place.member.empty() ? f.place.className : f.place.className + "." + f.place.member;
}

// A finding's annotation goes on its source line where the file says it,
// else on the library.
Annotation annotationOf(Level level, const Finding& f, const std::string& library, std::string title,
                        std::string message) {
    if (!f.source.file.empty() && f.source.line > 0)
        return {level, f.source.file, f.source.line, std::move(title), std::move(message)};
    // A library named by the finding itself wins over the one the caller is reporting on.
    return {level, f.library.empty() ? library : f.library, 0, std::move(title), std::move(message)};
}

SarifResult resultOf(const Finding& f, const std::string& library, const std::string& message) {
    SarifResult r;
    // The id of the finding's own check; checkSarif replaces it with the id of the test that ran.
    r.ruleId = f.check.id();
    r.level = levelOf(f.severity());
    r.message = message;
    r.library = f.library.empty() ? library : f.library;
    r.where = logicalPlace(f);
    r.sourceFile = f.source.file;
    for (const std::uint16_t h : f.hosts) r.hosts.push_back(hostName(h));
    r.onHosts = hostsWords(f);
    r.line = f.source.line;
    // SarifResult reads an empty justification as not accepted, so an accepted finding must end up
    // with some text here or it would lose its suppression.
    if (f.accepted) {
        // The entry's own words; one that gave none (a baseline of old)
        // still says what accepted it.
        r.justification = f.acceptedBecause.empty() ? "accepted by a baseline" : f.acceptedBecause;
        // With the reason "known" and the date 2027-03-31 this gives "known (accepted until
        // 2027-03-31)".
        if (!f.acceptedUntil.empty()) r.justification += " (accepted until " + f.acceptedUntil + ")";
        r.acceptedUntil = f.acceptedUntil;
    }
    return r;
}

const reports::SarifTool kTool{"plughost", PLUGHOST_VERSION, ""};

}  // namespace

nlohmann::ordered_json lintSarif(const std::vector<LintReport>& reports) {
    std::vector<SarifRule> rules;
    // The whole rule table goes into the log, whether or not a rule has findings in this run.
    for (const simhost::RuleInfo& r : simhost::rules()) rules.push_back(ruleOf(r));
    std::vector<SarifResult> results;
    // Accepted findings stay in, marked by their justification, whereas lintGithub leaves them
    // out.
    for (const LintReport& l : reports)
        for (const Finding& f : l.findings) results.push_back(resultOf(f, l.file, findingStatement(f)));
    return reports::sarifLog(kTool, rules, results);
}

nlohmann::ordered_json checkSarif(const std::vector<LibraryResult>& libraries) {
    std::vector<SarifRule> rules;
    for (const TestDefinition& t : testTable()) {
        // A test that stands for a lint rule takes that rule's texts and level, and only its help
        // is rewritten to name the test, group and level.
        if (t.check.isRule()) {
            SarifRule r = ruleOf(simhost::ruleInfo(t.check.rule()));
            r.help = std::string("plughost check reports it as test ") + t.id + ", of the group " + groupName(t.group) +
                     ", level " + std::to_string(t.level) + ". " + kHelp;
            rules.push_back(std::move(r));
        } else {
            // A test has one sentence of purpose, so it serves as both short and full description.
            // Error is only the rule's usual level; each result carries its own.
            rules.push_back({t.id, t.purpose, t.purpose,
                             std::string("plughost check's test ") + t.id + ", of the group " + groupName(t.group) +
                                 ", level " + std::to_string(t.level) + "; its repeat line runs it alone. " + kHelp,
                             Level::Error});
        }
    }
    std::vector<SarifResult> results;
    for (const LibraryResult& l : libraries)
        for (const TestResult& t : l.tests) {
            // A crash or time-out is no Finding, so its result is built by hand: level keeps its
            // default of Error and the place stays empty. Findings the same test made are still
            // added below.
            if (t.state == State::Crashed || t.state == State::TimedOut) {
                SarifResult r;
                r.ruleId = t.test->id;
                r.message = std::string(check::stateName(t.state)) + ": " + t.crash + "; repeat: " + t.repeat;
                r.library = l.file;
                results.push_back(std::move(r));
            }
            for (const Finding& f : t.findings) {
                const bool warning = f.severity() == simhost::Severity::Warning;
                // A warning's message carries no repeat line; an error's ends with the command
                // repeatOf picks.
                SarifResult r = resultOf(f, l.file, checkFindingText(f) + (warning ? "" : "; repeat: " + repeatOf(t, f)));
                r.ruleId = t.test->id;
                results.push_back(std::move(r));
            }
        }
    return reports::sarifLog(kTool, rules, results);
}

std::string lintGithub(const std::vector<LintReport>& reports) {
    std::vector<Annotation> annotations;
    for (const LintReport& l : reports) {
        // Accepted findings get no annotation, so they use up none of the few that GitHub keeps.
        for (const Finding& f : l.findings)
            if (!f.accepted)
                annotations.push_back(
                    annotationOf(levelOf(f.severity()), f, l.file, l.library + ": " + f.check.id(), findingStatement(f)));
        for (const simhost::NotChecked& n : l.notChecked)
            annotations.push_back({Level::Note, l.file, 0, l.library + ": " + simhost::ruleInfo(n.rule).id,
                                   "not checked: " + n.why});
    }
    // The list goes over in the order found; workflowCommands sorts and caps it, and uses the
    // second argument to say where the full report is.
    return reports::workflowCommands(std::move(annotations), "plughost lint's text above, in this step's log");
}

std::string checkGithub(const std::vector<LibraryResult>& libraries, const check::Summary& summary) {
    std::vector<Annotation> annotations;
    for (const LibraryResult& l : libraries)
        for (const TestResult& t : l.tests) {
            // Shared by the crash annotation and those of the findings, so everything from one
            // test carries the same title.
            const std::string title = l.library + ": " + t.test->id;
            if (t.state == State::Crashed || t.state == State::TimedOut)
                annotations.push_back({Level::Error, l.file, 0, title,
                                       std::string(check::stateName(t.state)) + ": " + t.crash + "; repeat: " + t.repeat});
            for (const Finding& f : t.findings) {
                // Skipped before any text is composed; a crash or time-out above has no such way
                // out and is always annotated.
                if (f.accepted) continue;
                const bool warning = f.severity() == simhost::Severity::Warning;
                annotations.push_back(annotationOf(warning ? Level::Warning : Level::Error, f, l.file, title,
                                                   checkFindingText(f) + (warning ? "" : "; repeat: " + repeatOf(t, f))));
            }
        }
    for (const std::string& e : summary.expired)
        annotations.push_back({Level::Error, "", 0, "expired acceptance", e + ", a date that has passed"});
    return reports::workflowCommands(std::move(annotations), "plughost check's text above, in this step's log");
}

}  // namespace plughost
