// plughost's one table of what it judges: every rule of lint and every test
// of check, as handles.  A finding, a test's result and a report name what
// they belong to by a Check, made from a simhost::Rule or a Test, so that an
// id no table holds does not compile; the strings ("members-stack") are for
// people and files only.  The groups of check's tests and its levels are
// stated here once: --help, docs/check-tests.md and the kit's CMake read
// them from this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "simhost.h"

namespace plughost {

// check's groups, in the order a run takes them.
enum class Group : std::uint8_t {
    Binary,        // lint's rules on the file's headers
    Registration,  // lint's rules on what start-up registers
    Hosts,         // start-up on every host the fault matrix knows
    Members,       // every member called on each of those hosts
    Lifecycle,     // objects made and destroyed, data moved, start-up repeated
    Random,        // seeded random sequences of all of the above
};

// check's own tests, one per row of its table (checks.cpp), in its order.
enum class Test : std::uint8_t {
    HostsStart,
    HostsRegistration,
    HostsVersion,
    MembersReturn,
    MembersStack,
    MembersRegisters,
    MembersX87,
    MembersMemory,
    MembersHostFaults,
    MembersReferences,
    MembersNeutral,
    LifecycleObjects,
    LifecycleCalls,
    LifecycleDataMoved,
    LifecycleRestart,
    RandomSequences,
};

// A rule of lint or a test of check: what a finding belongs to.
class Check {
public:
    constexpr Check(simhost::Rule rule) : own_(false), index_(static_cast<std::uint8_t>(rule)) {}  // NOLINT(google-explicit-constructor)
    constexpr Check(Test test) : own_(true), index_(static_cast<std::uint8_t>(test)) {}            // NOLINT(google-explicit-constructor)

    constexpr bool isRule() const { return !own_; }
    constexpr simhost::Rule rule() const { return static_cast<simhost::Rule>(index_); }  // isRule() only
    constexpr Test test() const { return static_cast<Test>(index_); }                    // !isRule() only

    const char* id() const;  // "record-table", "members-stack"
    simhost::Severity severity() const;
    // The group of check that holds it; a rule that is no test of check (probe)
    // answers nullopt.
    std::optional<Group> group() const;

    // One number per handle, for the channel between processes.
    std::uint32_t code() const { return own_ ? 0x100u + index_ : index_; }
    static std::optional<Check> fromCode(std::uint32_t code);

    friend constexpr bool operator==(Check a, Check b) { return a.own_ == b.own_ && a.index_ == b.index_; }

private:
    bool own_;
    std::uint8_t index_;
};

// ---- check's tests, groups and levels ---------------------------------------------

struct TestDefinition {
    Check check;
    const char* id;
    Group group;
    int level;                                            // the lowest --level that runs it
    const char* purpose;                                  // one line
    simhost::Platform platform = simhost::Platform::Any;  // the files it is a test of (a rule's)
};

// Whether `test` is a test of a file of `format` at all: a rule of one
// format's headers is none of a file of the other, neither passed nor
// skipped there.  A file of neither format takes every test (and fails the
// first, binary-machine).
bool testsFormat(const TestDefinition& test, simhost::ImageFormat format);

// Every test, in the order a run takes them: lint's rules first (the binary
// ones before the others, as lint applies them), then check's own.
std::span<const TestDefinition> testTable();
const TestDefinition* testOf(Check check);  // null for a rule that is no test of check
const TestDefinition* findTest(std::string_view id);

// What the command line that repeats a test of a group carries besides
// --test and the file: the options that change what the test does.
struct RepeatOptions {
    bool expectNeutral;  // --expect-neutral and its classes
    bool seed;           // --seed and --level
};

namespace check {
struct Options;
// The seed of the random sequence that part `part` of the random group runs.
std::uint32_t sequenceSeed(const Options& options, std::size_t part);
}  // namespace check

// How a group's tests run on a library: one sweep over the groups from its
// own to `last` (lint's one run serves both of its groups, and the second
// has no sweep of its own), split into parts that run contained one by
// one: the hosts and members groups one part per host, the random group one
// per sequence.  A crash or a time-out in a part is a state of the sweep's
// first test (`primary`).  What a part runs, and what the parent concludes
// from what the parts handed over, is the group's own code (check.cpp
// dispatches to check_groups.h by the group).
struct Sweep {
    Group first, last;
    Check primary;
    std::size_t (*parts)(const check::Options&);
    // Whether a part starts in a child process of its own; null: none does.
    bool (*freshPart)(std::size_t part) = nullptr;
    // The test that a fault of a part in the host's guarded memory is a
    // finding of; null: the primary one.
    Check (*memory)(std::size_t part) = nullptr;
    // The seed of the one random sequence a part runs; null when its parts
    // are no sequences.
    std::uint32_t (*sequenceSeed)(const check::Options&, std::size_t part) = nullptr;
};
// The parts of a sweep with one part for each host of the shared table
// (host_scenarios.h): a part's number is its host's.
std::size_t partPerHost(const check::Options&);

struct GroupDefinition {
    Group group;
    const char* name;  // "members", as --require and the reports name it
    int level;         // the level that adds it
    RepeatOptions repeat;
    std::optional<Sweep> sweep;  // none: the sweep of a group before it runs its tests
};
std::span<const GroupDefinition> groupTable();  // in the order of Group
const GroupDefinition& groupOf(Group group);
const char* groupName(Group group);
std::optional<Group> groupNamed(std::string_view name);

// The levels of check: each adds the groups of its number.  The kit's CMake
// reads these three lines as they stand (cmake/Plugins.cmake).
constexpr int kLowestLevel = 1;
constexpr int kDefaultLevel = 3;
constexpr int kHighestLevel = 5;
// What `level` adds, in words, for --help and the generated page.
const char* levelAdds(int level);

}  // namespace plughost
