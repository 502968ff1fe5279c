// plughost check: every host a plug-in may meet, tried on any plug-in.  One
// table of tests, each with an id, a group, a level and a one-line purpose
// (docs/check-tests.md is generated from it); a run takes the tests of its
// level on each library and reports each as passed, failed, crashed, timed
// out or skipped, as text, JSON and JUnit XML.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "simhost.h"

namespace plughost::check {

enum class Group {
    Binary,        // lint's rules on the file's headers
    Registration,  // lint's rules on what start-up registers
    Hosts,         // start-up on every host the fault matrix knows
    Members,       // every member called on each of those hosts
    Lifecycle,     // objects made and destroyed, data moved, start-up repeated
    Random,        // seeded random sequences of all of the above
};
const char* groupName(Group group);

struct TestDefinition {
    std::string id;
    Group group;
    int level;            // the lowest --level that runs it
    std::string purpose;  // one line
};

// Every test, in the order a run takes them: lint's rules first, then
// check's own.
const std::vector<TestDefinition>& testTable();
const TestDefinition* findTest(std::string_view id);

constexpr int kLowestLevel = 1;
constexpr int kDefaultLevel = 3;
constexpr int kHighestLevel = 5;
// What each level adds, for --help, the README and the generated page.
const char* levelAdds(int level);

enum class State {
    Passed,
    Failed,
    Crashed,
    TimedOut,
    Skipped,
};
const char* stateName(State state);

struct Finding {
    std::string where;      // "CounterVKZ.Count as integer", "CounterVKZ destructor"; empty: the library
    std::string host;       // the host it was seen on; empty: the host of today's version with every service
    std::string reason;     // one line
    bool warning = false;   // a lint warning: shown, never fails a test
    bool accepted = false;  // listed in the --baseline file
    std::size_t more = 0;   // further calls of the same member with the same kind of finding
};

struct TestResult {
    const TestDefinition* test = nullptr;
    State state = State::Passed;
    double seconds = 0.0;
    std::vector<Finding> findings;
    std::string skipped;                // why the whole test could not apply
    std::vector<std::string> notTried;  // parts that could not apply, each with the reason
    std::string crash;                  // Crashed, TimedOut: what happened, and where
    std::string crashAt;                // Crashed: "Mine.dll!fixtureCrash+0x12", "Mine.dll+0x1234", or ""
    std::string repeat;                 // the command line that repeats the test
};

struct LibraryResult {
    std::string library;  // the file name
    std::string file;     // as given
    std::vector<TestResult> tests;
};

struct Options {
    int level = kDefaultLevel;
    bool expectNeutral = false;
    std::set<std::string> neutralClasses;  // with expectNeutral: empty for every class
    std::vector<std::string> tests;        // --test: only these ids
    std::uint32_t seed = 1;
    int repeat = 1;
    double testTimeout = 5.0;
    double timeout = 600.0;
    std::string baseline, writeBaseline, junit;
    std::vector<std::string> require;  // "all" or group names
    bool json = false;
};

// Whether `test` runs under `options`.
bool selected(const TestDefinition& test, const Options& options);

// Checks each library (paths as given), every part of every test contained
// on its own; `plughostFailed` set when plughost's own code failed in one.
std::vector<LibraryResult> checkLibraries(const std::vector<std::string>& paths, const Options& options,
                                          bool& plughostFailed);

// The command: every library, the baseline applied, the reports written.
// Runs plug-in code only in contained children (supervisor.h), so it is
// called outside any other contained run.
// Answers the exit status: 0 all passed, 1 a test failed, crashed or timed
// out (or a required group was skipped), 2 it could not run.
int runCheck(const std::vector<std::string>& paths, const Options& options);

// ---- reports ---------------------------------------------------------------

struct Summary {
    std::size_t tests = 0, passed = 0, failed = 0, crashed = 0, timedOut = 0, skipped = 0;
    std::vector<std::string> skippedWhy;  // "Mine.dll members-stack: ..." for each skip and part not tried
    std::vector<std::string> fixed;       // baseline entries no longer seen
    std::vector<std::string> unmetRequirements;
    bool failedRun() const { return failed + crashed + timedOut > 0 || !unmetRequirements.empty(); }
};
Summary summarise(const std::vector<LibraryResult>& results, const Options& options,
                  const std::vector<std::string>& fixed);

// "members-stack" findings of one library as lines for people.
std::string checkText(const std::vector<LibraryResult>& results, const Summary& summary);
nlohmann::ordered_json checkJson(const std::vector<LibraryResult>& results, const Summary& summary,
                                 const Options& options);
std::string checkJunit(const std::vector<LibraryResult>& results);
std::string checkTestsMarkdown();  // docs/check-tests.md

// ---- the baseline ----------------------------------------------------------

// Accepted findings, one per library, test and place.
struct Baseline {
    std::set<std::string> entries;
};
std::string baselineKey(const std::string& library, const std::string& test, const std::string& where);
Baseline readBaseline(const std::string& path);  // throws Failure
std::string baselineText(const std::vector<LibraryResult>& results);
// Marks accepted findings, settles each test's state again, and answers the
// entries no longer seen.
std::vector<std::string> applyBaseline(std::vector<LibraryResult>& results, const Baseline& baseline);

// A test's state from its findings: failed when one is neither a warning nor
// accepted.
void settle(TestResult& result);

// The command line that repeats one test of one library.
std::string repeatLine(const TestDefinition& test, const std::string& file, const Options& options);

}  // namespace plughost::check
