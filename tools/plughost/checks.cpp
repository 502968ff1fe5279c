// plughost's table of what it judges: check's own tests, its groups and
// levels, and lint's rules as tests beside them (see checks.h).
#include "checks.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "check.h"
#include "host_scenarios.h"

namespace plughost {

namespace {

using simhost::RuleGroup;

struct OwnTest {
    Test test;
    const char* id;
    Group group;
    int level;
    const char* purpose;
};

// check's own tests; lint's rules come before them in the table.
constexpr OwnTest kOwnTests[] = {
    {Test::HostsStart, "hosts-start", Group::Hosts, 2,
     "On every host the library starts without a crash, a host fault or a refused class, the hosts whose heap runs "
     "dry among them: its own allocations, through the allocators it imports, failing after the first few, one or "
     "a stretch of them, or all once its start-up has returned."},
    {Test::HostsRegistration, "hosts-registration", Group::Hosts, 2,
     "On every host it registers what that host allows, in the form that host reads: 12-byte method records below "
     "5.9, 16-byte ones from 5.9 on."},
    {Test::HostsVersion, "hosts-version", Group::Hosts, 2,
     "On every host that answers RegisterPluginVersion it announces interface version 9."},
    {Test::MembersReturn, "members-return", Group::Members, 3,
     "Every method, shared method, extension method, property accessor, constructor and destructor returns, on "
     "every host, with every argument variant of its declared types (zeros, -1, the extremes, NaN and infinities, "
     "empty and nil strings, nil, dead and unknown objects), on instance data zero-filled and pattern-filled, "
     "within --test-timeout."},
    {Test::MembersStack, "members-stack", Group::Members, 3,
     "Every call returns with the stack pointer where the C convention leaves it: the caller removes the "
     "arguments."},
    {Test::MembersRegisters, "members-registers", Group::Members, 3,
     "Every call returns EBX, ESI, EDI and EBP as it found them, and the direction flag clear."},
    {Test::MembersX87, "members-x87", Group::Members, 3,
     "Every call leaves on the x87 stack exactly its floating-point result (or nothing), and its control word as "
     "it found it."},
    {Test::MembersMemory, "members-memory", Group::Members, 3,
     "A call writes nothing of the host's: no other object's instance data, no object header, no byte past the "
     "instance data, nothing of a dead object; with every object against an inaccessible page (--memory-guard), a "
     "write or read past its data, before it or into it once destroyed is caught at the instruction."},
    {Test::MembersHostFaults, "members-host-faults", Group::Members, 3,
     "A call makes no host fault: no lock or unlock of a dead or unknown object, no unlock below zero, no "
     "registration (faults that a dead or unknown argument brings on are the check's own)."},
    {Test::MembersReferences, "members-references", Group::Members, 3,
     "Once the call's objects are gone, every object passed in has its reference count back where it was, and "
     "nothing the call made is left alive (where the host can take references back)."},
    {Test::MembersNeutral, "members-neutral", Group::Members, 3,
     "With --expect-neutral: every answer is the neutral value of its declared result (false, 0, 0.0, nil)."},
    {Test::LifecycleObjects, "lifecycle-objects", Group::Lifecycle, 4,
     "Up to 16 objects of each class at once, made and destroyed in an order drawn from --seed: no host fault, "
     "nothing written into an object after it died, and nothing the library made left alive once they are gone."},
    {Test::LifecycleCalls, "lifecycle-calls", Group::Lifecycle, 4,
     "Every method, shared method and property accessor called 256 times on one object of its class, and once on "
     "each of 16 objects alive at once, with neutral arguments: each call judged as the members tests judge one "
     "(the convention, the host's memory, host faults, references), so that a member that fails only from its "
     "Nth call on, or only beside other objects, fails here."},
    {Test::LifecycleDataMoved, "lifecycle-data-moved", Group::Lifecycle, 4,
     "On a host that places the instance data 16 bytes further into its objects, so that each class's dataOffset "
     "differs from the first registration's, every method and property answers as it did there (neutral arguments, "
     "a fresh object) and nothing is written into the bytes before the data: each member reaches its data through "
     "the dataOffset written at this registration. Each of those calls is judged as the members tests judge one."},
    {Test::LifecycleRestart, "lifecycle-restart", Group::Lifecycle, 4,
     "A second start-up in the same process, the library unloaded and loaded afresh between, and a start-up in a "
     "fresh process register the same records as the first, word for word as the host reads them."},
    {Test::RandomSequences, "random-sequences", Group::Random, 5,
     "--repeat sequences of 256 steps, from --seed on, each making objects, destroying them and calling methods and "
     "shared methods with arguments drawn from their declared types: every call keeps the C convention, makes no "
     "host fault, and once the objects are gone nothing is left alive or written after it died."},
};

constexpr bool ownTestsInOrder() {
    for (std::size_t i = 0; i < std::size(kOwnTests); ++i)
        if (static_cast<std::size_t>(kOwnTests[i].test) != i) return false;
    return true;
}
static_assert(ownTestsInOrder(), "kOwnTests must list the tests in the order of Test");
static_assert(std::size(kOwnTests) == static_cast<std::size_t>(Test::RandomSequences) + 1, "a test without a row");

std::size_t onePart(const check::Options&) { return 1; }
// lifecycle: objects, data moved and start-up twice in one child; a start-up
// alone in a fresh one; then many calls of each member, with a time of
// their own.
std::size_t lifecycleParts(const check::Options&) { return 3; }
bool secondPart(std::size_t part) { return part == 1; }
Check membersMemory(std::size_t) { return Test::MembersMemory; }
Check lifecycleMemory(std::size_t part) { return part == 2 ? Test::LifecycleCalls : Test::LifecycleObjects; }
std::size_t perSequence(const check::Options& options) { return static_cast<std::size_t>(options.repeat); }

using simhost::Rule;

constexpr GroupDefinition kGroups[] = {
    {Group::Binary, "binary", 1, {false, false}, Sweep{Group::Binary, Group::Registration, Rule::Load, onePart}},
    {Group::Registration, "registration", 1, {false, false}, std::nullopt},
    {Group::Hosts, "hosts", 2, {false, false}, Sweep{Group::Hosts, Group::Hosts, Test::HostsStart, partPerHost}},
    {Group::Members, "members", 3, {true, false}, Sweep{Group::Members, Group::Members, Test::MembersReturn, partPerHost, nullptr, membersMemory}},
    {Group::Lifecycle, "lifecycle", 4, {true, true}, Sweep{Group::Lifecycle, Group::Lifecycle, Test::LifecycleObjects, lifecycleParts, secondPart, lifecycleMemory}},
    {Group::Random, "random", 5, {true, true}, Sweep{Group::Random, Group::Random, Test::RandomSequences, perSequence, nullptr, nullptr, check::sequenceSeed}},
};
static_assert(std::size(kGroups) == static_cast<std::size_t>(Group::Random) + 1, "a group without a row");
// Every group is in one sweep, its own or the one before it, and a row's
// sweep starts at the row.
constexpr bool sweepsCoverTheGroups() {
    std::size_t covered = 0;
    for (std::size_t i = 0; i < std::size(kGroups); ++i) {
        if (static_cast<std::size_t>(kGroups[i].group) != i) return false;
        if (!kGroups[i].sweep) {
            if (covered <= i) return false;
            continue;
        }
        if (kGroups[i].sweep->first != kGroups[i].group || kGroups[i].sweep->last < kGroups[i].group) return false;
        covered = static_cast<std::size_t>(kGroups[i].sweep->last) + 1;
    }
    return covered == std::size(kGroups);
}
static_assert(sweepsCoverTheGroups(), "a group in no sweep, or a sweep that does not start at its row");

// What each level adds, by the groups it brings.
constexpr const char* kLevelAdds[] = {
    "binary and registration: lint's rules on the file's headers and on what start-up registers",
    "hosts: start-up on every host of plughost's table of hosts",
    "members: every member called on each of those hosts with argument variants, checked call by call",
    "lifecycle: objects made and destroyed in an order from --seed, instance data moved, start-up repeated",
    "random: seeded sequences that mix making, destroying and calling (--seed, --repeat)",
};
static_assert(std::size(kLevelAdds) == kHighestLevel - kLowestLevel + 1, "a level without its words");
static_assert(kLowestLevel <= kDefaultLevel && kDefaultLevel <= kHighestLevel);

static_assert(std::ranges::all_of(kGroups, [](const GroupDefinition& g) {
    return g.level >= kLowestLevel && g.level <= kHighestLevel;
}));

std::optional<Group> groupOfRule(simhost::Rule rule) {
    switch (simhost::ruleInfo(rule).group) {
    case RuleGroup::Binary: return Group::Binary;
    case RuleGroup::Registration: return Group::Registration;
    case RuleGroup::Calls: break;  // what lint --probe's calls come to, the members group tries on every host
    }
    return std::nullopt;
}

std::vector<TestDefinition> makeTable() {
    std::vector<TestDefinition> t;
    for (const simhost::RuleInfo& r : simhost::rules())
        if (const std::optional<Group> g = groupOfRule(r.rule)) t.push_back({r.rule, r.id, *g, 1, r.checks, r.platform});
    std::stable_partition(t.begin(), t.end(), [](const TestDefinition& d) { return d.group == Group::Binary; });
    for (const OwnTest& o : kOwnTests) t.push_back({o.test, o.id, o.group, o.level, o.purpose});
    return t;
}

const std::vector<TestDefinition>& table() {
    static const std::vector<TestDefinition> t = makeTable();
    return t;
}

}  // namespace

const char* Check::id() const { return isRule() ? simhost::ruleInfo(rule()).id : kOwnTests[index_].id; }

simhost::Severity Check::severity() const {
    return isRule() ? simhost::ruleInfo(rule()).severity : simhost::Severity::Error;
}

std::optional<Group> Check::group() const { return isRule() ? groupOfRule(rule()) : kOwnTests[index_].group; }

std::optional<Check> Check::fromCode(std::uint32_t code) {
    if (code < simhost::rules().size()) return Check(static_cast<simhost::Rule>(code));
    if (code >= 0x100u && code - 0x100u < std::size(kOwnTests)) return Check(static_cast<Test>(code - 0x100u));
    return std::nullopt;
}

std::span<const TestDefinition> testTable() { return table(); }

bool testsFormat(const TestDefinition& test, simhost::ImageFormat format) {
    switch (test.platform) {
    case simhost::Platform::Any: return true;
    case simhost::Platform::Windows: return format != simhost::ImageFormat::ELF;
    }
    return true;
}

const TestDefinition* testOf(Check check) {
    for (const TestDefinition& t : table())
        if (t.check == check) return &t;
    return nullptr;
}

const TestDefinition* findTest(std::string_view id) {
    for (const TestDefinition& t : table())
        if (id == t.id) return &t;
    return nullptr;
}

std::size_t partPerHost(const check::Options&) { return simhost::hostScenarios().size(); }

namespace check {

std::uint32_t sequenceSeed(const Options& options, std::size_t part) {
    // Past the largest seed the next is 0, as the seed's type counts.
    return options.seed + static_cast<std::uint32_t>(part);
}

}  // namespace check

std::span<const GroupDefinition> groupTable() { return kGroups; }
const GroupDefinition& groupOf(Group group) { return kGroups[static_cast<std::size_t>(group)]; }
const char* groupName(Group group) { return groupOf(group).name; }

std::optional<Group> groupNamed(std::string_view name) {
    for (const GroupDefinition& g : kGroups)
        if (name == g.name) return g.group;
    return std::nullopt;
}

const char* levelAdds(int level) {
    return level >= kLowestLevel && level <= kHighestLevel ? kLevelAdds[level - kLowestLevel] : "";
}

}  // namespace plughost
