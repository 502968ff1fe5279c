// plughost check: every host a plug-in may meet, tried on any plug-in.  The
// table of tests (checks.h) gives each an id, a group, a level and a
// one-line purpose (docs/check-tests.md is generated from it); a run takes
// the tests of its level on each library and reports each as passed,
// failed, crashed, timed out or skipped (printer.h).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "finding.h"
#include "simhost.h"

namespace plughost::check {

enum class State {
    Passed,
    Failed,
    Crashed,
    TimedOut,
    Skipped,
};
const char* stateName(State state);

struct TestResult {
    const TestDefinition* test = nullptr;
    State state = State::Passed;
    double seconds = 0.0;
    std::vector<Finding> findings;      // each with its own check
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
    simhost::MemoryGuard memoryGuard = simhost::MemoryGuard::After;  // where each host places its objects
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
