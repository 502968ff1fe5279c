// plughost check: every host a plug-in may meet, tried on any plug-in.  The
// table of tests (checks.h) gives each an id, a group, a level and a
// one-line purpose (docs/check-tests.md is generated from it); a run takes
// the tests of its level on each library and reports each as passed,
// failed, crashed, timed out or skipped (printer.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "finding.h"
#include "reports.h"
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
    std::vector<Finding> findings;  // each with its own check
    std::string skipped;            // why the whole test could not apply
    // Skipped: the whole test, or (with skipped empty) the parts in notTried.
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
    // Before the command: libraries loaded first into every host (--with),
    // and DLLs the plug-in may import besides the system's (--allow-import).
    std::vector<std::string> with, allowedImports;
    std::uint32_t seed = 1;
    int repeat = 1;
    double testTimeout = 5.0;
    double timeout = 600.0;
    std::string baseline, writeBaseline, junit, sarif;
    std::string reason;                // with writeBaseline: the reason every entry gives
    std::vector<std::string> require;  // "all" or group names
    std::vector<std::string> exclude;  // tests and groups left out
    bool json = false;
    bool github = false;                   // workflow commands after the text
    std::vector<std::string> runAs;        // the words that ran plughost, for the repeat lines
    std::vector<reports::Accept> accepts;  // plughost.toml's [[accept]] entries
    std::string config;                    // the configuration file read, if any
    // Where each host places its objects (--memory-guard).
    simhost::MemoryGuard memoryGuard = simhost::MemoryGuard::After;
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
    std::vector<std::string> fixed;       // accepted findings no longer seen
    std::vector<std::string> expired;     // accepted until a date that has passed, and still seen
    std::vector<std::string> unmetRequirements;
    std::string nothingTested;  // why the run tried nothing at all; empty when it tried something
    bool failedRun() const {
        return failed + crashed + timedOut > 0 || !unmetRequirements.empty() || !expired.empty() ||
               !nothingTested.empty();
    }
};
struct Acceptance {
    std::vector<std::string> fixed, expired;  // each naming its entry
};
Summary summarise(const std::vector<LibraryResult>& results, const Options& options, const Acceptance& acceptance);

// ---- the baseline ----------------------------------------------------------

// The entries of a --baseline file: plughost.toml's [[accept]] entries, or
// the JSON list "accepted" of earlier versions (library, test and where
// each).  Throws Failure.
std::vector<reports::Accept> readBaseline(const std::string& path);
// Every finding of the run that is no warning, as [[accept]] entries that
// give `reason`.
std::string baselineText(const std::vector<LibraryResult>& results, const std::string& reason);
// Marks the findings the entries accept (an entry whose date has passed
// accepts nothing), settles each test's state again, and answers the
// entries no longer seen and those expired.
Acceptance applyAccepts(std::vector<LibraryResult>& results, const std::vector<reports::Accept>& accepts,
                        const reports::Date& today);

// A test's state from its findings: failed when one is neither a warning nor
// accepted.
void settle(TestResult& result);

// The command line that repeats one test of one library: the words that
// ran plughost (--run-as) or "plughost" first, then every option that
// changes what the test does (those before the command as given), each
// quoted for the shell of the platform.  With `sequence`, the line repeats
// that one random sequence: its own seed, and no --repeat.
std::vector<std::string> repeatArguments(const TestDefinition& test, const std::string& file, const Options& options,
                                         std::optional<std::uint32_t> sequence = std::nullopt);
std::string repeatLine(const TestDefinition& test, const std::string& file, const Options& options,
                       std::optional<std::uint32_t> sequence = std::nullopt);

}  // namespace plughost::check
