// plughost's one printer: every report of every command, in every format,
// composed from the findings and results as data.  A finding's place, its
// reason and what the call was made with are one body (findingBody) that
// lint, check, call and inspect all show; every byte that came from a
// plug-in goes through printable() for text, Markdown and XML, and through
// jsonText()'s replacement for JSON.  A new format of a report is a new
// Format and its case in the render functions below.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.h"
#include "finding.h"
#include "plughost.h"

namespace plughost {

enum class Format {
    Text,      // lines for people
    Json,      // one document in the envelope of every command
    Markdown,  // a page
    Junit,     // JUnit XML, for CI systems
    Sarif,     // SARIF 2.1.0, for code-scanning services
    Github,    // GitHub Actions workflow commands, for a job's log and its pull request
};

// ---- one finding --------------------------------------------------------------------

// Where a finding is, as a line names it: "CounterVKZ.Count as integer
// (method 1)", "HostileVKZ.Again", "(start-up)"; empty for the library as a
// whole.  Every part printable().
std::string findingPlace(const simhost::Place& place);
// "Cls.member (method 2): why (zero-filled, with -1)": the place, the reason
// and what the call was made with, every part printable(); findingBody adds
// the rule or test: "... [members-stack]".
std::string findingStatement(const Finding& f);
std::string findingBody(const Finding& f);
// "on every service, version 2019", "on 6 hosts: below 5.9 (...); of no
// version (...)" (simhost::describeHosts); "" for none.
std::string hostsText(const Finding& f);
// The same without "on "; a host of the table by its name
// ("absent_REALLockObject").
std::string hostsWords(const Finding& f);
std::string hostName(std::uint16_t index);
// lint's line: "Lib.dll: error: body [rule]"; the library the finding
// names, when it names one, else `library`.
std::string findingLine(std::string_view library, const Finding& f);
// "Lib.dll: not checked: why [rule]"
std::string notCheckedLine(std::string_view library, const simhost::NotChecked& n);
nlohmann::ordered_json findingJson(const Finding& f);
nlohmann::ordered_json notCheckedJson(const simhost::NotChecked& n);

// Text for a Markdown page: one line, with the characters that Markdown reads
// as table, emphasis, link or heading syntax escaped.  markdownCode() is the
// same for the inside of a code span, where no backslash escape works.
std::string markdownText(std::string_view text);
std::string markdownCode(std::string_view text);
// One row of the table that findingsMarkdownHeader() opens, every cell escaped.
std::string findingsMarkdownHeader();
std::string findingMarkdown(const Finding& f);
// A finding of check, for people: its statement, then where it was seen and
// how often.
std::string checkFindingText(const Finding& f);
// The command line that repeats a finding of check: its own (a random
// sequence's), else its test's.
const std::string& repeatOf(const check::TestResult& test, const Finding& f);

// ---- the reports of the commands ---------------------------------------------------

// What plughost.toml's [[accept]] entries came to in a run, each naming
// its entry: those no longer seen, and those whose date has passed.
struct AcceptOutcome {
    std::vector<std::string> fixed, expired;
};
// lint: Text (findings, and a closing summary line), Json, Sarif or Github.
std::string renderLint(const std::vector<LintReport>& reports, Format format, const AcceptOutcome& accepts = {});
// docs/lint-rules.md, from the rule table.
std::string lintRulesMarkdown();

// call: Text or Json.
std::string renderCall(const CallResult& result, Format format);

// check: Text, Json, Junit, Sarif or Github.
std::string renderCheck(const std::vector<check::LibraryResult>& results, const check::Summary& summary,
                        const check::Options& options, Format format);
// docs/check-tests.md, from the test table.
std::string checkTestsMarkdown();

// ---- the forms CI reads (printer_ci.cpp) --------------------------------------------

// SARIF: the rules of lint's table, or every test of check's, and a result
// for each finding (an accepted one suppressed), crash and time-out.
nlohmann::ordered_json lintSarif(const std::vector<LintReport>& reports);
nlohmann::ordered_json checkSarif(const std::vector<check::LibraryResult>& libraries);
// Workflow commands: an error for each finding that fails, a warning for
// each warning, a notice for each rule not checked, capped as GitHub keeps them.
std::string lintGithub(const std::vector<LintReport>& reports);
std::string checkGithub(const std::vector<check::LibraryResult>& libraries, const check::Summary& summary);

}  // namespace plughost
