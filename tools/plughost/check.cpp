// plughost check: the table of tests, which of them a run takes, the run on
// each library, and the baseline of accepted findings.
#include "check.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>

#include "check_groups.h"
#include "host_scenarios.h"
#include "plughost.h"
#include "supervisor.h"

namespace plughost::check {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// Turns a list of library paths into one result per selected test. runCheck validates its input,
// then checkLibraries builds the results and cuts the work into units of one library, one sweep
// and one part. runUnits runs each unit through runUnit, whose findings come back as JSON text;
// merge folds in those of finished units, while unfinished records crashes and time-outs.
// Conclusions over a sweep's parts come next, and settle then derives each state from what was
// gathered. applyBaseline marks accepted findings and settles again, so it must precede the
// summary, the reports and the exit status.
struct OwnTest {
    const char* id;
    Group group;
    int level;
    const char* purpose;
};

// check's own tests; lint's rules come before them in the table.
const OwnTest kOwnTests[] = {
    {"hosts-start", Group::Hosts, 2, "On every host the library starts without a crash, a host fault or a refused class."},
    {"hosts-registration", Group::Hosts, 2,
     "On every host it registers what that host allows, in the form that host reads: 12-byte method records below "
     "5.9, 16-byte ones from 5.9 on."},
    {"hosts-version", Group::Hosts, 2,
     "On every host that answers RegisterPluginVersion it announces interface version 9."},
    {"members-return", Group::Members, 3,
     "Every method, shared method, extension method, property accessor, constructor and destructor returns, on "
     "every host, with every argument variant of its declared types (zeros, -1, the extremes, NaN and infinities, "
     "empty and nil strings, nil, dead and unknown objects), on instance data zero-filled and pattern-filled, "
     "within --test-timeout."},
    {"members-stack", Group::Members, 3,
     "Every call returns with the stack pointer where the C convention leaves it: the caller removes the "
     "arguments."},
    {"members-registers", Group::Members, 3,
     "Every call returns EBX, ESI, EDI and EBP as it found them, and the direction flag clear."},
    {"members-x87", Group::Members, 3,
     "Every call leaves on the x87 stack exactly its floating-point result (or nothing), and its control word as "
     "it found it."},
    {"members-memory", Group::Members, 3,
     "A call writes nothing of the host's: no other object's instance data, no object header, no byte past the "
     "instance data, nothing of a dead object."},
    {"members-host-faults", Group::Members, 3,
     "A call makes no host fault: no lock or unlock of a dead or unknown object, no unlock below zero, no "
     "registration (faults that a dead or unknown argument brings on are the check's own)."},
    {"members-references", Group::Members, 3,
     "Once the call's objects are gone, every object passed in has its reference count back where it was, and "
     "nothing the call made is left alive (where the host can take references back)."},
    {"members-neutral", Group::Members, 3,
     "With --expect-neutral: every answer is the neutral value of its declared result (false, 0, 0.0, nil)."},
    {"lifecycle-objects", Group::Lifecycle, 4,
     "Up to 16 objects of each class at once, made and destroyed in an order drawn from --seed: no host fault, "
     "nothing written into an object after it died, and nothing the library made left alive once they are gone."},
    {"lifecycle-data-moved", Group::Lifecycle, 4,
     "On a host that places the instance data 16 bytes further into its objects, so that each class's dataOffset "
     "differs from the first registration's, every method and property answers as it did there (neutral arguments, "
     "a fresh object) and nothing is written into the bytes before the data: each member reaches its data through "
     "the dataOffset written at this registration."},
    {"lifecycle-restart", Group::Lifecycle, 4,
     "A second start-up in the same process, the library unloaded and loaded afresh between, and a start-up in a "
     "fresh process register the same records as the first, word for word as the host reads them."},
    {"random-sequences", Group::Random, 5,
     "--repeat sequences of 256 steps, from --seed on, each making objects, destroying them and calling methods and "
     "shared methods with arguments drawn from their declared types: every call keeps the C convention, makes no "
     "host fault, and once the objects are gone nothing is left alive or written after it died."},
};

// Indexed by the numeric value of Group, so the order here must follow the enum. runCheck also
// walks this list to validate --require.
const char* const kGroupNames[] = {"binary", "registration", "hosts", "members", "lifecycle", "random"};

// Indexed by level. Levels start at 1, so the empty entry at 0 only keeps the indexes aligned.
const char* const kLevelAdds[] = {
    "",
    "binary and registration: lint's rules on the file's headers and on what start-up registers",
    "hosts: start-up on every host the fault matrix knows",
    "members: every member called on each of those hosts with argument variants, checked call by call",
    "lifecycle: objects made and destroyed in an order from --seed, instance data moved, start-up repeated",
    "random: seeded sequences that mix making, destroying and calling (--seed, --repeat)",
};

// The runs over a library, in order, each with the groups it serves (lint's
// one run serves both of its groups), split into parts that run contained
// one by one: the hosts and members groups one part per host.  A crash or a
// time-out in a part is a state of the sweep's first test (`primary`).
struct Sweep {
    // The part number runs from 0 to parts() - 1.
    void (*run)(GroupRun&, std::size_t part);
    // This pointer also identifies the sweep's kind: unfinished compares it with perHost to learn
    // whether a part number is an index into hostScenarios().
    std::size_t (*parts)();
    // An inclusive range in enum order. Reordering Group, or putting a group between two that
    // share a sweep, changes which tests inSweep gives to it.
    Group first, last;
    // Must be the id of a test within first to last. When that test is not selected, a crash is
    // charged to each selected test of the sweep instead.
    const char* primary;
    // In the parent, with what each part handed over (GroupRun::data; empty
    // for a part that did not finish); null when the parts find alone.
    void (*conclude)(GroupRun&, const std::vector<std::string>& data) = nullptr;
    // Whether a part starts in a child process of its own; null: none does.
    bool (*freshPart)(std::size_t part) = nullptr;
};
std::size_t onePart() { return 1; }
std::size_t perHost() { return simhost::hostScenarios().size(); }
// lifecycle: everything in one child, then a start-up alone in a fresh one.
std::size_t twoProcesses() { return 2; }
// Part 0 holds the work that shares one process and part 1 the lone start-up, so only part 1 asks
// for a fresh child.
bool secondPart(std::size_t part) { return part == 1; }
// Units hold pointers to these entries and are grouped by comparing those pointers, so each sweep
// needs exactly one entry here. Their order is also the order in which a library's units are
// queued.
const Sweep kSweeps[] = {
    {runLintGroup, onePart, Group::Binary, Group::Registration, "load"},
    {runHostGroup, perHost, Group::Hosts, Group::Hosts, "hosts-start", judgeHosts},
    {runMemberGroup, perHost, Group::Members, Group::Members, "members-return"},
    {runLifecycleGroup, twoProcesses, Group::Lifecycle, Group::Lifecycle, "lifecycle-objects", judgeRestarts, secondPart},
    {runRandomGroup, onePart, Group::Random, Group::Random, "random-sequences"},
};

std::string fileNameOf(const std::string& path) {
    // Both separators count on every platform: "out/x\Mine.dll" gives "Mine.dll". A path without a
    // separator is returned whole.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* groupName(Group group) { return kGroupNames[static_cast<int>(group)]; }

// A level outside 1 to 5 gives an empty string instead of reading past the array.
const char* levelAdds(int level) {
    return level >= kLowestLevel && level <= kHighestLevel ? kLevelAdds[level] : "";
}

const char* stateName(State state) {
    switch (state) {
    case State::Passed: return "passed";
    case State::Failed: return "failed";
    case State::Crashed: return "crashed";
    case State::TimedOut: return "timed out";
    case State::Skipped: return "skipped";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new State lacks a name.
    return "";
}

const std::vector<TestDefinition>& testTable() {
    // Built once, on the first call, and not changed afterwards. TestResult::test and findTest
    // hand out pointers to its elements, which would dangle if the vector grew later.
    static const std::vector<TestDefinition> table = [] {
        std::vector<TestDefinition> t;
        for (const simhost::RuleInfo& r : simhost::rules()) {
            // What lint --probe's calls come to, the members group tries on every host.
            if (r.rule == simhost::Rule::Probe) continue;
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test: an id with "binary-" further in goes to Registration.
            const bool binary = std::string_view(r.id).rfind("binary-", 0) == 0;
            t.push_back({r.id, binary ? Group::Binary : Group::Registration, 1, r.checks});
        }
        // The binary rules first, as lint applies them.
        std::stable_partition(t.begin(), t.end(), [](const TestDefinition& d) { return d.group == Group::Binary; });
        for (const OwnTest& o : kOwnTests) t.push_back({o.id, o.group, o.level, o.purpose});
        return t;
    }();
    return table;
}

const TestDefinition* findTest(std::string_view id) {
    for (const TestDefinition& t : testTable())
        if (t.id == id) return &t;
    return nullptr;
}

bool selected(const TestDefinition& test, const Options& options) {
    // This comes before the --test list, so members-neutral stays out without --expect-neutral
    // even when it is asked for by name.
    if (test.id == "members-neutral" && !options.expectNeutral) return false;
    // A list of named tests replaces the level altogether: --test random-sequences runs that level
    // 5 test at the default level 3, and nothing else.
    if (!options.tests.empty())
        return std::find(options.tests.begin(), options.tests.end(), test.id) != options.tests.end();
    return test.level <= options.level;
}

// ---- one group's run ---------------------------------------------------------

TestResult* GroupRun::result(std::string_view id) const {
    // Null means the test is not part of this run. find and notTried then drop what they were
    // given, so a group can report on any test id without asking first whether it was selected.
    for (TestResult* t : tests_)
        if (t->test->id == id) return t;
    return nullptr;
}

void GroupRun::find(std::string_view id, const std::string& where, const std::string& host, const std::string& reason,
                    bool warning) const {
    TestResult* t = result(id);
    if (t == nullptr) return;
    // Findings are keyed by place alone. The first keeps its host and reason and later ones only
    // raise its count: three at one place leave one entry with more at 2.
    for (Finding& f : t->findings)
        if (f.where == where) {
            ++f.more;
            return;
        }
    t->findings.push_back(Finding{where, host, reason, warning, false, 0});
}

void GroupRun::notTried(std::string_view id, const std::string& what) const {
    TestResult* t = result(id);
    if (t == nullptr) return;
    // Each distinct text is kept once, however many calls or hosts report it.
    if (std::find(t->notTried.begin(), t->notTried.end(), what) == t->notTried.end()) t->notTried.push_back(what);
}

void GroupRun::skipAll(const std::string& why) {
    // Only stores the reason; the state follows in settle, where a non-empty reason outranks any
    // findings.
    for (TestResult* t : tests_) t->skipped = why;
}

// ---- a run --------------------------------------------------------------------

void settle(TestResult& result) {
    // Crashed and TimedOut are set by unfinished and cannot be derived from findings, so they
    // stay. The other states are worked out afresh, which makes it correct to call this again
    // after accepted flags change.
    if (result.state == State::Crashed || result.state == State::TimedOut) return;
    if (!result.skipped.empty()) {
        result.state = State::Skipped;
        return;
    }
    // A test passes unless a finding speaks against it, so one with no findings, or only warnings
    // and accepted ones, passes.
    result.state = State::Passed;
    for (const Finding& f : result.findings)
        if (!f.warning && !f.accepted) result.state = State::Failed;
}

// Adds only the options that bear on the test's group. With seed 7 and level 5, random-sequences
// gives "plughost check --test random-sequences --seed 7 --level 5 Mine.dll", while hosts-start
// gives just the test and the file.
std::string repeatLine(const TestDefinition& test, const std::string& file, const Options& options) {
    std::string line = "plughost check --test " + test.id;
    if (test.group == Group::Members || test.group == Group::Random || test.group == Group::Lifecycle) {
        if (options.expectNeutral) {
            line += " --expect-neutral";
            for (const std::string& c : options.neutralClasses) line += " " + c;
            if (!options.neutralClasses.empty()) line += " --";
        }
    }
    if (test.group == Group::Random || test.group == Group::Lifecycle)
        line += " --seed " + std::to_string(options.seed) + " --level " + std::to_string(options.level);
    return line + " " + file;
}

namespace {

// One contained unit of a run: one part of one sweep over one library.
struct Unit {
    // Index into both the paths and the results, which checkLibraries fills in the same order.
    std::size_t library;
    const Sweep* sweep;
    std::size_t part;
};

// Relies on the enum's order: the lint sweep spans Binary to Registration and so takes both, while
// a sweep whose first and last are equal takes one group.
bool inSweep(const TestDefinition& t, const Sweep& sweep) { return t.group >= sweep.first && t.group <= sweep.last; }

// What a unit found, as the child sends it: per test its findings, the parts
// not tried and why it was skipped.
std::string unitResult(const std::vector<TestResult>& tests, const std::string& data) {
    // The id stands in for the test pointer, and merge looks it up again on the other side. State,
    // time and accepted flags are left out because the parent works those out itself.
    json out = json::array();
    for (const TestResult& t : tests) {
        json findings = json::array();
        for (const Finding& f : t.findings)
            findings.push_back({{"where", f.where}, {"host", f.host}, {"reason", f.reason}, {"warning", f.warning}, {"more", f.more}});
        out.push_back({{"id", t.test->id}, {"findings", findings}, {"notTried", t.notTried}, {"skipped", t.skipped}});
    }
    // By default dump throws on a string that is not valid UTF-8. With replace, a bad byte in a
    // name or reason becomes a replacement character and the unit's other findings still arrive.
    // The -1 keeps the text on one line.
    return json{{"tests", out}, {"data", data}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Works on its own list of results, chosen by the same two conditions as the parent's, and returns
// them only as text. Nothing it changes in memory is needed afterwards.
std::string runUnit(const std::string& path, const Options& options, const Unit& unit) {
    std::vector<TestResult> tests;
    for (const TestDefinition& t : testTable())
        if (selected(t, options) && inSweep(t, *unit.sweep)) {
            tests.emplace_back();
            tests.back().test = &t;
        }
    // Addresses are taken only once the tests vector is complete, because growing it could move
    // its elements and leave these pointers dangling.
    std::vector<TestResult*> pointers;
    pointers.reserve(tests.size());
    for (TestResult& t : tests) pointers.push_back(&t);
    GroupRun run(path, options, pointers);
    unit.sweep->run(run, unit.part);
    return unitResult(tests, run.data);
}

// Null when the test was not selected for this run; merge and unfinished both depend on that
// answer.
TestResult* resultOf(LibraryResult& library, std::string_view id) {
    for (TestResult& t : library.tests)
        if (t.test->id == id) return &t;
    return nullptr;
}

// Merges a unit's findings into the library's results; answers what it
// handed to its group's conclusion.
std::string merge(LibraryResult& library, const std::string& result) {
    // Called in unit order, so when several hosts show a finding at the same place, the first
    // host's entry is the one kept.
    const json unit = json::parse(result);
    for (const json& t : unit["tests"]) {
        TestResult* r = resultOf(library, t["id"].get<std::string>());
        if (r == nullptr) continue;
        for (const json& f : t["findings"]) {
            const std::string where = f["where"];
            const auto same = std::find_if(r->findings.begin(), r->findings.end(), [&](const Finding& x) { return x.where == where; });
            if (same != r->findings.end()) {
                // The incoming finding itself counts as one, besides its own repeats. An entry
                // with more at 2 (three sightings) that meets one with more at 3 (four) ends at 6,
                // seven in all.
                same->more += 1 + f["more"].get<std::size_t>();
                continue;
            }
            r->findings.push_back(Finding{where, f["host"], f["reason"], f["warning"], false, f["more"]});
        }
        for (const json& n : t["notTried"]) {
            const std::string part = n;
            if (std::find(r->notTried.begin(), r->notTried.end(), part) == r->notTried.end()) r->notTried.push_back(part);
        }
        // The first reason given by any part stays; later parts do not overwrite it.
        if (r->skipped.empty()) r->skipped = t["skipped"];
    }
    return unit["data"];
}

std::string lowerCase(std::string text) {
    // tolower is undefined for negative values other than EOF, and char may be signed, so each
    // byte goes through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Where a crash struck: "Mine.dll!fixtureCrash+0x12" by the checked
// library's exported functions and symbols, "Mine.dll+0x1234" where it has
// no name below the address, "libc.so.6+0x..." in another image; "" when the
// system did not say.  The file is read again here, in
// the parent, through the one image reader: nothing of the child's memory.
std::string crashPlace(const LibraryResult& library, const UnitOutcome& outcome) {
    // The last comparison keeps the unsigned subtraction below from wrapping to a huge offset when
    // the address lies under the module's base.
    if (outcome.state != UnitState::Crashed || outcome.instructionAddress == 0 || outcome.crashModuleBase == 0 ||
        outcome.instructionAddress < outcome.crashModuleBase)
        return {};
    // The load address differs between runs, the offset does not: 0x10001234 in a module loaded at
    // 0x10000000 gives 0x1234.
    const std::uint64_t offset = outcome.instructionAddress - outcome.crashModuleBase;
    const std::string module = fileNameOf(outcome.crashModule);
    std::string name;
    // The system may keep the name in another case (Windows) or form.
    if (lowerCase(module) == lowerCase(library.library)) {
        try {
            const simhost::PluginFile file = simhost::PluginFile::open(library.file);
            // PE: an RVA as it stands; ELF: an address of the file's first segment at 0.
            name = simhost::nearestName(file.image(), offset);
        } catch (const simhost::LoadError&) {
            // Gone or replaced since the run: the offset alone.
        }
    }
    char hex[24];
    // "0x", at most 16 digits and the terminator take 19 bytes, so the buffer holds any 64-bit
    // offset.
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
    return (module.empty() ? std::string("an image") : module) + (name.empty() ? "+" + std::string(hex) : "!" + name);
}

// A unit that did not finish: its sweep's first test (or, when that is not
// run, each of the sweep's tests) takes the state, the others note the part
// they lost.
void unfinished(LibraryResult& library, const Unit& unit, const UnitOutcome& outcome) {
    // The starting value also serves UnitState::Failed, so a failure of plughost itself shows as
    // Crashed, with its own prefix in the text.
    State state = State::Crashed;
    std::string line = outcome.line;
    if (outcome.state == UnitState::TimedOut) state = State::TimedOut;
    // A unit that never started counts as timed out, not as skipped, so a run that exhausts its
    // budget cannot end as a success.
    if (outcome.state == UnitState::Skipped) {
        state = State::TimedOut;
        line = "not started: the run's budget (--timeout) was spent";
    }
    if (outcome.state == UnitState::Failed) line = "plughost failed: " + line;
    const std::string place = crashPlace(library, outcome);
    if (!place.empty()) line += " at " + place;
    // Only for per-host sweeps is the part number an index into hostScenarios(); for the others
    // the text stays empty.
    const std::string part =
        unit.sweep->parts == perHost ? " (on " + simhost::hostScenarios()[unit.part].describe() + ")" : std::string();
    TestResult* primary = resultOf(library, unit.sweep->primary);
    const std::string what = outcome.function.empty() ? std::string("plughost") : outcome.function;
    for (TestResult& t : library.tests) {
        if (!inSweep(*t.test, *unit.sweep)) continue;
        // With --test the primary may be absent. Each selected test of the sweep then takes the
        // state, so the crash cannot vanish from the results.
        if (primary == nullptr || &t == primary) {
            // Only the first incident fills state, crash and crashAt. Later ones become findings
            // keyed by function: if one function crashes on three hosts, the first is the crash,
            // the second a finding, and the third raises that finding's count to 1.
            if (t.state != State::Crashed && t.state != State::TimedOut) {
                t.state = state;
                t.crash = line + part;
                t.crashAt = place;
                continue;
            }
            // Each further crash of the same function counts as one more of the first.
            const auto same = std::find_if(t.findings.begin(), t.findings.end(), [&](const Finding& f) { return f.where == what; });
            // The new finding's host is cut out of the part text: " (on " is 5 characters and ")"
            // is 1, so for a description of n characters the length n + 6, less 6, leaves exactly
            // the description.
            if (same != t.findings.end())
                ++same->more;
            else
                t.findings.push_back(Finding{what, part.empty() ? "" : part.substr(5, part.size() - 6), line, false, false, 0});
        } else {
            // These tests keep the findings merged from parts that finished. The note tells the
            // reader that a pass does not cover the lost part.
            const std::string lost = std::string("what was left of a part after ") + what + " " + stateName(state);
            if (std::find(t.notTried.begin(), t.notTried.end(), lost) == t.notTried.end()) t.notTried.push_back(lost);
        }
    }
}

}  // namespace

// plughostFailed is only ever raised here, never cleared, so the caller must set it to false
// first.
std::vector<LibraryResult> checkLibraries(const std::vector<std::string>& paths, const Options& options,
                                          bool& plughostFailed) {
    std::vector<LibraryResult> results;
    std::vector<Unit> units;
    for (std::size_t l = 0; l < paths.size(); ++l) {
        LibraryResult library;
        library.file = paths[l];
        library.library = fileNameOf(paths[l]);
        for (const TestDefinition& t : testTable()) {
            if (!selected(t, options)) continue;
            TestResult r;
            r.test = &t;
            r.repeat = repeatLine(t, paths[l], options);
            library.tests.push_back(std::move(r));
        }
        // Units are queued library by library, then sweep by sweep, with parts ascending. The
        // conclusion loop further down depends on this adjacency.
        for (const Sweep& sweep : kSweeps) {
            const bool wanted = std::any_of(library.tests.begin(), library.tests.end(),
                                            [&](const TestResult& t) { return inSweep(*t.test, sweep); });
            // A sweep with no selected test gets no units, so no plug-in code is run for it.
            if (!wanted) continue;
            for (std::size_t part = 0; part < sweep.parts(); ++part) units.push_back({l, &sweep, part});
        }
        results.push_back(std::move(library));
    }
    RunLimits limits;
    // --test-timeout bounds a single call and also a whole unit; only the run as a whole has a
    // limit of its own.
    limits.callSeconds = options.testTimeout;
    limits.unitSeconds = options.testTimeout;
    limits.runSeconds = options.timeout;
    limits.callOption = limits.unitOption = "--test-timeout";
    limits.runOption = "--timeout";
    // The first function does a unit's work and its string comes back as that unit's result. The
    // second says which units must start in a process of their own; a sweep without freshPart
    // never asks for one.
    const RunOutcome run = runUnits(
        units.size(), limits, [&](std::size_t i) { return runUnit(paths[units[i].library], options, units[i]); },
        [&](std::size_t i) { return units[i].sweep->freshPart != nullptr && units[i].sweep->freshPart(units[i].part); });
    // One slot per unit, finished or not, so that a conclusion finds each part's data at that
    // part's index.
    std::vector<std::string> handed(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UnitOutcome& outcome = run.units[i];
        LibraryResult& library = results[units[i].library];
        // A unit's time is not split among its tests but added in full to each one, so the seconds
        // of a library's tests can add up to more than the time that passed.
        for (TestResult& t : library.tests)
            if (inSweep(*t.test, *units[i].sweep)) t.seconds += outcome.seconds;
        if (outcome.state == UnitState::Finished)
            handed[i] = merge(library, outcome.result);
        else
            unfinished(library, units[i], outcome);
        // A crash with no plug-in code running, and not in the system's
        // loader, is plughost's own.
        const bool ownCrash = outcome.state == UnitState::Crashed && outcome.function.empty() && !outcome.systemLoader;
        // Once raised by any unit this stays raised for the whole run. A time-out does not raise
        // it.
        plughostFailed = plughostFailed || outcome.state == UnitState::Failed || ownCrash;
    }
    // The conclusions, over each sweep's parts of each library.
    for (std::size_t first = 0; first < units.size();) {
        // Finds the run of units that share a library and a sweep. Units of lint, hosts 0, hosts
        // 1, members 0 and members 1 give the ranges [0,1), [1,3) and [3,5). The first unit always
        // matches itself, so the loop advances each time.
        std::size_t end = first;
        std::vector<std::string> data;
        while (end < units.size() && units[end].library == units[first].library && units[end].sweep == units[first].sweep)
            data.push_back(handed[end++]);
        const Sweep& sweep = *units[first].sweep;
        if (sweep.conclude != nullptr) {
            std::vector<TestResult*> tests;
            for (TestResult& t : results[units[first].library].tests)
                if (inSweep(*t.test, sweep)) tests.push_back(&t);
            // It holds pointers straight into the library's results, so findings made by the
            // conclusion need no merging. They must be in place before settle runs below.
            GroupRun concluding(paths[units[first].library], options, tests);
            sweep.conclude(concluding, data);
        }
        first = end;
    }
    // Settling waits until every unit and every conclusion is in, since any of them may add the
    // finding that fails a test.
    for (LibraryResult& library : results)
        for (TestResult& t : library.tests) settle(t);
    return results;
}

// ---- the baseline ---------------------------------------------------------------

std::string baselineKey(const std::string& library, const std::string& test, const std::string& where) {
    // The three parts are joined by tabs: "Mine.dll", "members-stack" and "CounterVKZ destructor"
    // make one key. Reading and applying a baseline both build keys here, so a change of form
    // stays consistent between them.
    return library + "\t" + test + "\t" + where;
}

Baseline readBaseline(const std::string& path) {
    std::FILE* f = simhost::openFile(path, "rb");
    if (f == nullptr) throw Failure(path + ": no such baseline file");
    std::string text;
    char buffer[65536];
    // The size is tested after each block of up to 64 KiB, so an oversized file is given up just
    // past 16 MiB instead of being read into memory whole.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        text.append(buffer, n);
        if (text.size() > (16u << 20)) {
            std::fclose(f);
            throw Failure(path + ": larger than any baseline");
        }
    }
    // Closed before parsing, so the exceptions thrown below leave no open handle behind.
    std::fclose(f);
    Baseline baseline;
    try {
        const json j = json::parse(text);
        if (!j.is_object() || !j.contains("accepted") || !j["accepted"].is_array())
            throw Failure(path + ": not a baseline: no list \"accepted\"");
        for (const json& e : j["accepted"]) {
            // value() with a null default turns a missing key into a non-string, which is refused
            // here. Indexing a const object with a missing key, as done after this check, would be
            // undefined.
            if (!e.is_object() || !e.value("library", json()).is_string() || !e.value("test", json()).is_string() ||
                !e.value("where", json()).is_string())
                throw Failure(path + ": a baseline entry needs the strings library, test and where");
            // The set folds duplicate entries into one, and the order in the file does not matter.
            baseline.entries.insert(baselineKey(e["library"], e["test"], e["where"]));
        }
    } catch (const json::exception&) {
        throw Failure(path + ": not a baseline: not JSON");
    }
    return baseline;
}

std::string baselineText(const std::vector<LibraryResult>& results) {
    // Findings already accepted are written too, so rewriting a baseline keeps entries still seen
    // and drops the others. A test's first crash is held in its crash text, not in its findings,
    // and so is never written.
    json accepted = json::array();
    for (const LibraryResult& l : results)
        for (const TestResult& t : l.tests)
            for (const Finding& f : t.findings)
                if (!f.warning) accepted.push_back({{"library", l.library}, {"test", t.test->id}, {"where", f.where}});
    return jsonText(json{{"schemaVersion", 1}, {"accepted", accepted}}) + "\n";
}

std::vector<std::string> applyBaseline(std::vector<LibraryResult>& results, const Baseline& baseline) {
    std::set<std::string> seen;
    for (LibraryResult& l : results)
        for (TestResult& t : l.tests) {
            for (Finding& f : t.findings) {
                const std::string key = baselineKey(l.library, t.test->id, f.where);
                // Assigned, not merely raised, so the flag reflects this baseline alone.
                f.accepted = baseline.entries.contains(key);
                // Every finding is recorded, warnings included, so an entry whose place still
                // gives a warning is not listed as fixed.
                seen.insert(key);
            }
            // The flags have just changed, so the earlier state may be out of date: a test whose
            // only failing finding is now accepted goes from failed to passed.
            settle(t);
        }
    std::vector<std::string> fixed;
    for (const std::string& key : baseline.entries)
        if (!seen.contains(key)) {
            std::string shown = key;
            // The tabs serve only to keep the key's parts apart; the reader gets spaces.
            std::replace(shown.begin(), shown.end(), '\t', ' ');
            fixed.push_back(shown);
        }
    return fixed;
}

// ---- the command ------------------------------------------------------------------

int runCheck(const std::vector<std::string>& paths, const Options& options) {
    // An unknown id would otherwise select nothing, and the run would end well without having
    // tested anything.
    for (const std::string& id : options.tests)
        if (findTest(id) == nullptr) throw Failure("no check test " + id + " (plughost check --list shows them)");
    for (const std::string& g : options.require) {
        bool known = g == "all";
        for (const char* name : kGroupNames) known = known || g == name;
        if (!known) throw Failure("--require " + g + ": not a group (all, binary, registration, hosts, members, lifecycle, random)");
    }
    // A file that cannot be read stops the run before it starts, as bad input.
    for (const std::string& path : paths) {
        std::FILE* f = simhost::openFile(path, "rb");
        if (f == nullptr) throw Failure(path + ": no such file");
        std::fclose(f);
    }
    // Read before the libraries are checked, so a broken baseline is reported at once and not
    // after a long run.
    const Baseline baseline = options.baseline.empty() ? Baseline{} : readBaseline(options.baseline);
    bool plughostFailed = false;
    std::vector<LibraryResult> results = checkLibraries(paths, options, plughostFailed);
    // Applied before the new baseline, the summary and the reports, all of which read the results
    // it updates.
    const std::vector<std::string> fixed = applyBaseline(results, baseline);
    if (!options.writeBaseline.empty()) {
        std::FILE* f = simhost::openFile(options.writeBaseline, "wb");
        const std::string text = baselineText(results);
        const bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose comes before the test of written, so the handle is closed even after a short
        // write. Its own result counts because buffered data may fail to reach the disk only at
        // that point.
        if (f == nullptr || std::fclose(f) != 0 || !written) throw Failure(options.writeBaseline + ": cannot write");
    }
    const Summary summary = summarise(results, options, fixed);
    if (!options.junit.empty()) {
        std::FILE* f = simhost::openFile(options.junit, "wb");
        const std::string text = checkJunit(results);
        const bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f == nullptr || std::fclose(f) != 0 || !written) throw Failure(options.junit + ": cannot write");
    }
    if (options.json)
        std::cout << jsonText(checkJson(results, summary, options)) << "\n";
    else
        std::cout << checkText(results, summary);
    // Takes precedence over failed tests, since their results cannot be relied on when plughost
    // itself failed. The reports have been written by now either way.
    if (plughostFailed) return 2;
    return summary.failedRun() ? 1 : 0;
}

}  // namespace plughost::check
