// plughost check: the table of tests, which of them a run takes, the run on
// each library, and the baseline of accepted findings.
#include "check.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

#include "check_groups.h"
#include "codec.h"
#include "host_scenarios.h"
#include "plughost.h"
#include "printer.h"
#include "reports.h"
#include "supervisor.h"

namespace plughost::check {

using json = nlohmann::ordered_json;
using simhost::Rule;
using simhost::Severity;
using Clock = std::chrono::steady_clock;

namespace {

// What a part of a group's sweep runs, in the child, and what the parent
// concludes from what the parts handed over (null: the parts find alone).
void runPart(const Sweep& sweep, GroupRun& run, std::size_t part) {
    switch (sweep.first) {
    case Group::Binary:
    case Group::Registration: return runLintGroup(run, part);
    case Group::Hosts: return runHostGroup(run, part);
    case Group::Members: return runMemberGroup(run, part);
    case Group::Lifecycle: return runLifecycleGroup(run, part);
    case Group::Random: return runRandomGroup(run, part);
    }
}
using Conclusion = void (*)(GroupRun&, const std::vector<std::string>& data);
Conclusion conclusionOf(const Sweep& sweep) {
    switch (sweep.first) {
    case Group::Hosts: return judgeHosts;
    case Group::Lifecycle: return judgeRestarts;
    case Group::Binary:
    case Group::Registration:
    case Group::Members:
    case Group::Random: break;
    }
    return nullptr;
}

std::string fileNameOf(const std::string& path) {
    // Both separators count on every platform: "out/x\Mine.dll" gives "Mine.dll". A path without a
    // separator is returned whole.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool selected(const TestDefinition& test, const Options& options) {
    if (test.check == Test::MembersNeutral && !options.expectNeutral) return false;
    if (std::ranges::any_of(options.exclude, [&](const std::string& e) { return e == test.id || e == groupName(test.group); }))
        return false;
    if (!options.tests.empty())
        return std::find(options.tests.begin(), options.tests.end(), test.id) != options.tests.end();
    return test.level <= options.level;
}

// ---- one group's run ---------------------------------------------------------

const simhost::Library& GroupRun::load(simhost::Host& host) const {
    for (const std::string& with : options_.with) host.load(with);
    return host.load(path_);
}

simhost::HostScenario hostOf(const GroupRun& run, std::size_t index) {
    simhost::HostScenario scenario = simhost::hostScenarios().at(index);
    scenario.config.memoryGuard = run.options().memoryGuard;
    return scenario;
}

TestResult* GroupRun::result(Check check) const {
    for (TestResult* t : tests_)
        if (t->test->check == check) return t;
    return nullptr;
}

void GroupRun::find(Finding f) const {
    TestResult* t = result(f.check);
    if (t != nullptr) addFinding(t->findings, std::move(f));
}

void GroupRun::find(Check check, simhost::Place place, std::optional<std::uint16_t> host, std::string reason,
                    CallWith with) const {
    Finding f;
    f.check = check;
    f.place = std::move(place);
    if (host) f.hosts.push_back(*host);
    f.reason = std::move(reason);
    f.with = std::move(with);
    find(std::move(f));
}

void GroupRun::notTried(Check check, const std::string& what) const {
    TestResult* t = result(check);
    if (t == nullptr) return;
    if (std::find(t->notTried.begin(), t->notTried.end(), what) == t->notTried.end()) t->notTried.push_back(what);
}

const GroupRun::Hung* GroupRun::hungBefore(const simhost::Class& cls, const simhost::Member* member,
                                           const simhost::Property* property) const {
    using simhost::CallKind;
    for (const Hung& h : hung) {
        if (h.call.library != path_ || h.call.className != cls.name) continue;
        const bool shared = member != nullptr && member->shared;
        switch (h.call.kind) {
        case CallKind::Constructor:
        case CallKind::Destructor:
            if (!shared) return &h;
            break;
        case CallKind::Member:
            if (member != nullptr && member->declaration.name == h.call.member) return &h;
            break;
        case CallKind::Getter:
        case CallKind::Setter:
            if (property != nullptr && property->name == h.call.member) return &h;
            break;
        case CallKind::StartUp:
        case CallKind::Load:
        case CallKind::Unload: break;
        }
    }
    return nullptr;
}

void GroupRun::skipAll(const std::string& why) {
    // Only stores the reason; the state follows in settle, where a non-empty reason outranks any
    // findings.
    for (TestResult* t : tests_) t->skipped = why;
}

// ---- a run --------------------------------------------------------------------

void settle(TestResult& result) {
    if (result.state == State::Crashed || result.state == State::TimedOut) return;
    if (!result.skipped.empty()) {
        result.state = State::Skipped;
        return;
    }
    result.state = State::Passed;
    for (const Finding& f : result.findings)
        if (f.severity() != Severity::Warning && !f.accepted) result.state = State::Failed;
    // A test not wholly tried has not passed: it counts as skipped, with the
    // parts it could not try as its reason.
    if (result.state == State::Passed && !result.notTried.empty()) result.state = State::Skipped;
}

std::vector<std::string> repeatArguments(const TestDefinition& test, const std::string& file, const Options& options,
                                         std::optional<std::uint32_t> sequence) {
    std::vector<std::string> a = options.runAs.empty() ? std::vector<std::string>{"plughost"} : options.runAs;
    const auto add = [&](std::initializer_list<std::string> words) { a.insert(a.end(), words); };
    const auto number = [](double value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    const Options defaults;
    // Before the command, as given: what else every host loads, what the
    // library may import, and where the objects lie, which decides whether
    // a stray write faults at once.
    for (const std::string& with : options.with) add({"--with", with});
    for (const std::string& allowed : options.allowedImports) add({"--allow-import", allowed});
    if (options.memoryGuard != defaults.memoryGuard)
        add({"--memory-guard", options.memoryGuard == simhost::MemoryGuard::Before ? "before" : "off"});
    add({"check", "--test", test.id});
    const RepeatOptions& carried = groupOf(test.group).repeat;
    if (carried.expectNeutral && options.expectNeutral) {
        std::string classes;
        for (const std::string& c : options.neutralClasses) classes += (classes.empty() ? "" : ",") + c;
        add({classes.empty() ? std::string("--expect-neutral") : "--expect-neutral=" + classes});
    }
    if (carried.seed) {
        add({"--seed", std::to_string(sequence.value_or(options.seed)), "--level", std::to_string(options.level)});
        if (!sequence && options.repeat != 1) add({"--repeat", std::to_string(options.repeat)});
    }
    // The budgets decide whether a slow test passes, times out or is not
    // started at all.
    if (options.testTimeout != defaults.testTimeout) add({"--test-timeout", number(options.testTimeout)});
    if (options.timeout != defaults.timeout) add({"--timeout", number(options.timeout)});
    add({file});
    return a;
}

std::string repeatLine(const TestDefinition& test, const std::string& file, const Options& options,
                       std::optional<std::uint32_t> sequence) {
    return reports::commandLine(repeatArguments(test, file, options, sequence), reports::nativeShell());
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
    Encoder out;
    out.number(tests.size());
    for (const TestResult& t : tests) {
        out.number(t.test->check.code());
        out.findings(t.findings);
        out.texts(t.notTried);
        out.text(t.skipped);
    }
    out.text(data);
    return out.take();
}

// The format of the file at `path` as its headers say; Neither when they
// cannot be read (the run has refused such a file, or lint's tests say why).
simhost::ImageFormat formatOf(const std::string& path) {
    try {
        return simhost::PluginFile::open(path).image().format;
    } catch (const simhost::LoadError&) {
        return simhost::ImageFormat::Neither;
    }
}

// The tests a run takes on a file of `format`: those selected that are tests
// of such a file at all.
bool takes(const TestDefinition& t, const Options& options, simhost::ImageFormat format) {
    return selected(t, options) && testsFormat(t, format);
}

std::string runUnit(const std::string& path, simhost::ImageFormat format, const Options& options, const Unit& unit,
                    std::vector<GroupRun::Hung> hung) {
    std::vector<TestResult> tests;
    for (const TestDefinition& t : testTable())
        if (takes(t, options, format) && inSweep(t, *unit.sweep)) {
            tests.emplace_back();
            tests.back().test = &t;
        }
    std::vector<TestResult*> pointers;
    pointers.reserve(tests.size());
    for (TestResult& t : tests) pointers.push_back(&t);
    GroupRun run(path, options, pointers);
    run.hung = std::move(hung);
    runPart(*unit.sweep, run, unit.part);
    return unitResult(tests, run.data);
}

TestResult* resultOf(LibraryResult& library, Check check) {
    for (TestResult& t : library.tests)
        if (t.test->check == check) return &t;
    return nullptr;
}

// Merges a unit's findings into the library's results; answers what it
// handed to its group's conclusion.  The unit ran the tests the library's
// run selected: a test it names that the run does not hold is plughost's
// own fault.
std::string merge(LibraryResult& library, const std::string& result) {
    Decoder in(result);
    for (std::uint64_t i = 0, n = in.number(); i < n; ++i) {
        TestResult* r = resultOf(library, in.check());
        if (r == nullptr) throw std::runtime_error("a unit of check answered for a test that was not run");
        for (Finding& f : in.findings()) addFinding(r->findings, std::move(f));
        for (std::string& part : in.texts())
            if (std::find(r->notTried.begin(), r->notTried.end(), part) == r->notTried.end()) r->notTried.push_back(std::move(part));
        std::string skipped = in.text();
        if (r->skipped.empty()) r->skipped = std::move(skipped);
    }
    return in.text();
}

std::string lowerCase(std::string text) {
    // tolower is undefined for negative values other than EOF, and char may be signed, so each
    // byte goes through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Where a crash struck: "Mine.dll!fixtureCrash+0x12" (a C++ name demangled) by the checked
// library's exported functions and symbols, "Mine.dll+0x1234" where it has
// no name below the address, "libc.so.6+0x..." in another image; "" when the
// system did not say.  The file is read again here, in
// the parent, through the one image reader: nothing of the child's memory.
std::string crashPlace(const LibraryResult& library, const UnitOutcome& outcome) {
    if (outcome.state != UnitState::Crashed || outcome.instructionAddress == 0 || outcome.crashModuleBase == 0 ||
        outcome.instructionAddress < outcome.crashModuleBase)
        return {};
    const std::uint64_t offset = outcome.instructionAddress - outcome.crashModuleBase;
    const std::string module = fileNameOf(outcome.crashModule);
    std::string name;
    // The address the file's own debug information uses, which addr2line
    // takes ("addr2line -f -C -i -e Mine.dll 0x62c014c3"): the preferred
    // load address plus the RVA in a DLL, the offset itself in an ELF file.
    std::uint64_t fileAddress = 0;
    // The system may keep the name in another case (Windows) or form.
    if (lowerCase(module) == lowerCase(library.library)) {
        try {
            const simhost::PluginFile file = simhost::PluginFile::open(library.file);
            // PE: an RVA as it stands; ELF: an address of the file's first segment at 0.
            const simhost::NearestName nearest = simhost::nearestName(file.image(), offset);
            fileAddress = offset + (file.image().format == simhost::ImageFormat::PE ? file.image().imageBase : 0);
            // "Foo::add(int)+0xc": the symbol as its author wrote it, the offset as it stands.
            if (!nearest.name.empty()) {
                char past[24];
                std::snprintf(past, sizeof past, "+0x%llx", static_cast<unsigned long long>(nearest.offset));
                name = reports::demangle(nearest.name) + (nearest.offset == 0 ? "" : past);
            }
        } catch (const simhost::LoadError&) {
            // Gone or replaced since the run: the offset alone.
        }
    }
    char hex[24], address[40];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
    std::snprintf(address, sizeof address, " (addr2line: 0x%llx)", static_cast<unsigned long long>(fileAddress));
    return (module.empty() ? std::string("an image") : module) + (name.empty() ? "+" + std::string(hex) : "!" + name) +
           (fileAddress != 0 ? address : "");
}

// A unit that ended at a fault in the host's guarded memory: a write or read
// where plug-in code had no business, at the instruction that did it, is a
// finding of the call in its sweep's memory test; the rest of the part is
// lost to every test of the sweep.
bool faultedInGuardedMemory(LibraryResult& library, const Unit& unit, const UnitOutcome& outcome, const Options& options) {
    if (outcome.state != UnitState::Crashed || outcome.memoryFault.empty() || !outcome.inCall) return false;
    TestResult* holder = resultOf(library, unit.sweep->memory != nullptr ? unit.sweep->memory(unit.part) : unit.sweep->primary);
    if (holder == nullptr) holder = resultOf(library, unit.sweep->primary);
    if (holder == nullptr) return false;
    const std::string place = crashPlace(library, outcome);
    Finding f;
    f.check = holder->test->check;
    f.place = outcome.call().place();
    if (unit.sweep->parts == partPerHost) f.hosts.push_back(static_cast<std::uint16_t>(unit.part));
    f.reason = outcome.memoryFault + (place.empty() ? "" : " at " + place);
    if (unit.sweep->sequenceSeed != nullptr) {
        const std::uint32_t seed = unit.sweep->sequenceSeed(options, unit.part);
        f.reason += " (in the sequence of --seed " + std::to_string(seed) + ")";
        f.repeat = repeatLine(*holder->test, library.file, options, seed);
    }
    addFinding(holder->findings, std::move(f));
    const std::string lost = "what was left of a part after " + outcome.function + " faulted in guarded memory";
    for (TestResult& t : library.tests)
        if (inSweep(*t.test, *unit.sweep) && std::find(t.notTried.begin(), t.notTried.end(), lost) == t.notTried.end())
            t.notTried.push_back(lost);
    return true;
}

// A unit that did not finish: its sweep's first test (or, when that is not
// run, each of the sweep's tests) takes the state, the others note the part
// they lost.
void unfinished(LibraryResult& library, const Unit& unit, const UnitOutcome& outcome, const Options& options) {
    if (faultedInGuardedMemory(library, unit, outcome, options)) return;
    State state = State::Crashed;
    std::string line = outcome.line;
    if (outcome.state == UnitState::TimedOut) state = State::TimedOut;
    if (outcome.state == UnitState::Skipped) {
        state = State::TimedOut;
        line = "not started: the run's budget (--timeout) was spent";
    }
    if (outcome.state == UnitState::Failed) line = "plughost failed: " + line;
    const std::string place = crashPlace(library, outcome);
    if (!place.empty()) line += " at " + place;
    const bool onHost = unit.sweep->parts == partPerHost;
    std::string part = onHost ? " (on " + simhost::hostScenarios()[unit.part].describe() + ")" : std::string();
    // A sequence's crash is repeated by that sequence alone.
    std::optional<std::uint32_t> sequence;
    if (unit.sweep->sequenceSeed != nullptr) {
        sequence = unit.sweep->sequenceSeed(options, unit.part);
        part = " (in the sequence of --seed " + std::to_string(*sequence) + ")";
    }
    TestResult* primary = resultOf(library, unit.sweep->primary);
    const std::string what = outcome.function.empty() ? std::string("plughost") : outcome.function;
    for (TestResult& t : library.tests) {
        if (!inSweep(*t.test, *unit.sweep)) continue;
        if (primary == nullptr || &t == primary) {
            if (t.state != State::Crashed && t.state != State::TimedOut) {
                t.state = state;
                t.crash = line + part;
                t.crashAt = place;
                if (sequence) t.repeat = repeatLine(*t.test, library.file, options, sequence);
                continue;
            }
            // Each further crash of the same code counts as one more of the first.
            Finding f;
            f.check = t.test->check;
            f.place = outcome.inCall ? outcome.call().place() : simhost::Place{};
            if (onHost) f.hosts.push_back(static_cast<std::uint16_t>(unit.part));
            f.reason = line + (sequence ? part : std::string());
            if (sequence) f.repeat = repeatLine(*t.test, library.file, options, sequence);
            addFinding(t.findings, std::move(f));
        } else {
            const std::string lost = std::string("what was left of a part after ") + what + " " + stateName(state);
            if (std::find(t.notTried.begin(), t.notTried.end(), lost) == t.notTried.end()) t.notTried.push_back(lost);
        }
    }
}

// What the system loader ran of a library's code as the child ended (the
// static destructors and atexit handlers of a library that stayed loaded)
// ended, crashed or hung there: a failure of loading that library, as lint
// reports it, in its load test, else in the lifecycle test that restarts
// it, else in its first test.
void failedAtExit(std::vector<LibraryResult>& results, const UnitOutcome& exit) {
    for (LibraryResult& library : results) {
        if (simhost::printable(library.file) != exit.library) continue;
        TestResult* t = resultOf(library, Rule::Load);
        if (t == nullptr) t = resultOf(library, Test::LifecycleRestart);
        if (t == nullptr && !library.tests.empty()) t = &library.tests.front();
        if (t == nullptr || t->state == State::Crashed || t->state == State::TimedOut) return;
        t->state = exit.state == UnitState::TimedOut ? State::TimedOut : State::Crashed;
        t->crash = exit.line;
        return;
    }
}

}  // namespace

std::vector<LibraryResult> checkLibraries(const std::vector<std::string>& paths, const Options& options,
                                          bool& plughostFailed) {
    std::vector<LibraryResult> results;
    std::vector<Unit> units;
    // Read here, before the units: a child that starts afresh comes to the same.
    std::vector<simhost::ImageFormat> formats;
    formats.reserve(paths.size());
    for (const std::string& path : paths) formats.push_back(formatOf(path));
    for (std::size_t l = 0; l < paths.size(); ++l) {
        LibraryResult library;
        library.file = paths[l];
        library.library = fileNameOf(paths[l]);
        for (const TestDefinition& t : testTable()) {
            if (!takes(t, options, formats[l])) continue;
            TestResult r;
            r.test = &t;
            r.repeat = repeatLine(t, paths[l], options);
            library.tests.push_back(std::move(r));
        }
        for (const GroupDefinition& group : groupTable()) {
            if (!group.sweep) continue;
            const Sweep& sweep = *group.sweep;
            const bool wanted = std::any_of(library.tests.begin(), library.tests.end(),
                                            [&](const TestResult& t) { return inSweep(*t.test, sweep); });
            if (!wanted) continue;
            for (std::size_t part = 0; part < sweep.parts(options); ++part) units.push_back({l, &sweep, part});
        }
        results.push_back(std::move(library));
    }
    RunLimits limits;
    limits.callSeconds = options.testTimeout;
    limits.unitSeconds = options.testTimeout;
    limits.runSeconds = options.timeout;
    limits.callOption = limits.unitOption = "--test-timeout";
    limits.runOption = "--timeout";
    const auto unit = [&](std::size_t i) {
        // What hung in an earlier part of this sweep over this library is not called again.
        std::vector<GroupRun::Hung> hung;
        for (HungCall& h : callsThatHung()) {
            if (h.unit >= i) continue;
            const Unit& where = units[h.unit];
            if (where.library == units[i].library && where.sweep == units[i].sweep)
                hung.push_back({std::move(h), static_cast<std::uint16_t>(where.part)});
        }
        return runUnit(paths[units[i].library], formats[units[i].library], options, units[i], std::move(hung));
    };
    const RunOutcome run = runUnits(
        units.size(), limits, unit,
        [&](std::size_t i) { return units[i].sweep->freshPart != nullptr && units[i].sweep->freshPart(units[i].part); });
    std::vector<std::string> handed(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UnitOutcome& outcome = run.units[i];
        LibraryResult& library = results[units[i].library];
        // The tests of a part run together: each is credited its share of
        // the part's time, so that the times add up to the run's.
        std::size_t together = 0;
        for (const TestResult& t : library.tests) together += inSweep(*t.test, *units[i].sweep) ? 1 : 0;
        for (TestResult& t : library.tests)
            if (inSweep(*t.test, *units[i].sweep)) t.seconds += std::max(0.0, outcome.seconds) / static_cast<double>(together);
        if (outcome.state == UnitState::Finished)
            handed[i] = merge(library, outcome.result);
        else
            unfinished(library, units[i], outcome, options);
        // A crash with no plug-in code running, and not in the system's
        // loader, is plughost's own.
        const bool ownCrash = outcome.state == UnitState::Crashed && outcome.function.empty() && !outcome.systemLoader;
        plughostFailed = plughostFailed || outcome.state == UnitState::Failed || ownCrash;
    }
    if (run.exit) {
        if (run.exit->library.empty())
            plughostFailed = true;  // plughost's own code failed as the child ended (a leak report)
        else
            failedAtExit(results, *run.exit);
    }
    // The conclusions, over each sweep's parts of each library.
    for (std::size_t first = 0; first < units.size();) {
        std::size_t end = first;
        std::vector<std::string> data;
        while (end < units.size() && units[end].library == units[first].library && units[end].sweep == units[first].sweep)
            data.push_back(handed[end++]);
        const Sweep& sweep = *units[first].sweep;
        if (const Conclusion conclude = conclusionOf(sweep); conclude != nullptr) {
            std::vector<TestResult*> tests;
            for (TestResult& t : results[units[first].library].tests)
                if (inSweep(*t.test, sweep)) tests.push_back(&t);
            GroupRun concluding(paths[units[first].library], options, tests);
            conclude(concluding, data);
        }
        first = end;
    }
    for (LibraryResult& library : results)
        for (TestResult& t : library.tests) settle(t);
    return results;
}

// ---- the summary ---------------------------------------------------------------

namespace {

bool isRequired(const Options& options, Group group) {
    return std::ranges::any_of(options.require, [&](const std::string& r) { return r == "all" || r == groupName(group); });
}

}  // namespace

Summary summarise(const std::vector<LibraryResult>& results, const Options& options, const Acceptance& acceptance) {
    Summary s;
    s.fixed = acceptance.fixed;
    s.expired = acceptance.expired;
    for (const LibraryResult& l : results)
        for (const TestResult& t : l.tests) {
            ++s.tests;
            switch (t.state) {
            case State::Passed: ++s.passed; break;
            case State::Failed: ++s.failed; break;
            case State::Crashed: ++s.crashed; break;
            case State::TimedOut: ++s.timedOut; break;
            case State::Skipped: ++s.skipped; break;
            }
            const std::string name = l.library + " " + t.test->id;
            if (isRequired(options, t.test->group) && (t.state == State::Skipped || !t.notTried.empty()))
                s.unmetRequirements.push_back(name);
        }
    // Each reason once per library, with the tests it stands for.
    for (const LibraryResult& l : results) {
        std::vector<std::pair<std::string, std::string>> reasons;  // why, tests
        const auto note = [&](const std::string& why, const std::string& id) {
            for (auto& [w, ids] : reasons)
                if (w == why) return void(ids += ", " + id);
            reasons.emplace_back(why, id);
        };
        for (const TestResult& t : l.tests) {
            if (!t.skipped.empty()) note(t.skipped, t.test->id);
            for (const std::string& part : t.notTried) note("not tried: " + part, t.test->id);
        }
        for (const auto& [why, ids] : reasons) {
            std::string line = l.library;
            line.append(" ").append(ids).append(": ").append(why);
            s.skippedWhy.push_back(std::move(line));
        }
    }
    // A run that tried nothing proves nothing: it says so, and fails.
    const bool anySelected = std::ranges::any_of(testTable(), [&](const TestDefinition& t) { return selected(t, options); });
    if (s.tests == 0 && anySelected)
        s.nothingTested = "no test selected is a test of the files given: the rules of Windows DLLs are none of an ELF file";
    else if (s.tests == 0)
        s.nothingTested = "no test was selected (members-neutral runs only with --expect-neutral)";
    else if (s.passed == 0 && s.failed + s.crashed + s.timedOut == 0)
        s.nothingTested = s.tests == 1 ? "its one test was skipped" : "every one of its " + std::to_string(s.tests) + " tests was skipped";
    return s;
}

// ---- the baseline ---------------------------------------------------------------

namespace {

std::string readBaselineFile(const std::string& path) { return readRegularFile(path, std::size_t{16} << 20, "baseline"); }

// The list "accepted" of earlier versions: each entry the exact place of a
// test's finding in a library.
std::vector<reports::Accept> readJsonBaseline(const std::string& path, const std::string& text) {
    std::vector<reports::Accept> accepts;
    try {
        const json j = json::parse(text);
        if (!j.is_object() || !j.contains("accepted") || !j["accepted"].is_array())
            throw Failure(path + ": not a baseline: no list \"accepted\"");
        for (const json& e : j["accepted"]) {
            if (!e.is_object() || !e.value("library", json()).is_string() || !e.value("test", json()).is_string() ||
                !e.value("where", json()).is_string())
                throw Failure(path + ": a baseline entry needs the strings library, test and where");
            reports::Accept a;
            a.id = e["test"];
            a.library = e["library"];
            a.where = e["where"];
            a.reason = "listed in " + path;
            a.origin = path;
            // An entry of this form always named one place: the library as a
            // whole is the place "", not every place.
            a.anyPlace = false;
            accepts.push_back(std::move(a));
        }
    } catch (const json::exception&) {
        throw Failure(path + ": not a baseline: not JSON");
    }
    return accepts;
}

}  // namespace

std::vector<reports::Accept> readBaseline(const std::string& path) {
    const std::string text = readBaselineFile(path);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') return readJsonBaseline(path, text);
    const reports::Config config = reports::readConfig(path, {});
    if (!config.options.empty())
        throw Failure(config.options.front().origin + ": a baseline holds [[accept]] entries only; options go in plughost.toml");
    return config.accepts;
}

std::string baselineText(const std::vector<LibraryResult>& results, const std::string& reason) {
    std::vector<reports::Accept> accepts;
    for (const LibraryResult& l : results)
        for (const TestResult& t : l.tests)
            for (const Finding& f : t.findings) {
                if (f.severity() == Severity::Warning) continue;
                reports::Accept a;
                a.id = t.test->id;
                a.library = f.library.empty() ? l.library : f.library;
                a.where = findingPlace(f.place);
                a.reason = reason;
                a.anyPlace = false;
                const bool listed = std::ranges::any_of(accepts, [&](const reports::Accept& b) {
                    return b.id == a.id && b.library == a.library && b.where == a.where;
                });
                if (!listed) accepts.push_back(std::move(a));
            }
    return "# Findings accepted by plughost check --write-baseline; read with --baseline.\n\n" +
           reports::acceptsToml(accepts);
}

Acceptance applyAccepts(std::vector<LibraryResult>& results, const std::vector<reports::Accept>& accepts,
                        const reports::Date& today) {
    std::vector<bool> seen(accepts.size(), false);
    for (LibraryResult& l : results)
        for (TestResult& t : l.tests) {
            for (Finding& f : t.findings) {
                f.accepted = false;
                f.acceptedBecause.clear();
                f.acceptedUntil.clear();
                const std::string library = f.library.empty() ? l.library : f.library;
                const std::string where = findingPlace(f.place);
                for (std::size_t i = 0; i < accepts.size(); ++i) {
                    const reports::Accept& a = accepts[i];
                    if (!a.matches(a.isRule ? std::string(f.check.id()) : t.test->id, library, where)) continue;
                    seen[i] = true;
                    // A warning fails nothing in check: the entry (which lint
                    // acts on, from the same file) is seen, not fixed.
                    if (f.severity() != Severity::Warning) acceptBy(f, a, today);
                }
            }
            settle(t);
        }
    // An entry no longer seen is fixed only where the run looked: its
    // library checked and, for a test's entry, that test run whole.
    const auto looked = [&](const reports::Accept& a) {
        for (const LibraryResult& l : results)
            for (const TestResult& t : l.tests)
                if (a.matches(a.id, l.library, a.where) &&
                    (a.isRule || (t.test->id == a.id && t.state != State::Skipped)))
                    return true;
        return false;
    };
    Acceptance out;
    for (std::size_t i = 0; i < accepts.size(); ++i) {
        if (!seen[i]) {
            if (looked(accepts[i])) out.fixed.push_back(accepts[i].text());
        } else if (accepts[i].expired(today)) {
            out.expired.push_back(accepts[i].text() + ", accepted until " + reports::dateText(*accepts[i].until));
        }
    }
    return out;
}

// ---- the command ------------------------------------------------------------------

int runCheck(const std::vector<std::string>& paths, const Options& options) {
    for (const std::string& id : options.tests)
        if (findTest(id) == nullptr) throw Failure("no check test " + id + " (plughost check --list shows them)");
    for (const std::string& g : options.require) {
        if (g != "all" && !groupNamed(g)) {
            std::string message = "--require " + g + ": not a group (all";
            for (const GroupDefinition& d : groupTable()) message.append(", ").append(d.name);
            throw Failure(message + ")");
        }
    }
    for (const std::string& e : options.exclude) {
        if (findTest(e) == nullptr && !groupNamed(e)) {
            std::string message = "--exclude " + e + ": neither a test nor a group (groups:";
            for (const GroupDefinition& d : groupTable()) message.append(" ").append(d.name);
            throw Failure(message + "; plughost check --list shows the tests)");
        }
    }
    if (!options.writeBaseline.empty() && options.reason.find_first_not_of(" \t") == std::string::npos)
        throw Failure("--write-baseline needs --reason TEXT: why the findings it lists are accepted");
    // A file that cannot be read, or that is no regular file (a folder, a
    // device, a FIFO), stops the run before it starts, as bad input: nothing
    // reads it, so nothing blocks on it.
    std::vector<std::string> files = paths;
    files.insert(files.end(), options.with.begin(), options.with.end());
    for (const std::string& path : files) {
        try {
            simhost::PluginFile::open(path);
        } catch (const simhost::LoadError& e) {
            throw Failure(e.what());
        }
    }
    // No report may overwrite what the run reads, and two reports never share a file.
    std::vector<std::string> inputs = paths;
    inputs.insert(inputs.end(), options.with.begin(), options.with.end());  // loaded first, into every host
    for (const std::string& file : {options.baseline, options.config})
        if (!file.empty()) inputs.push_back(file);
    std::vector<std::string> outputs;
    for (const std::string& file : {options.junit, options.sarif, options.writeBaseline})
        if (!file.empty()) outputs.push_back(file);
    reports::refuseOutputsThatAreInputs(outputs, inputs);

    std::vector<reports::Accept> accepts = options.accepts;
    if (!options.baseline.empty()) {
        std::vector<reports::Accept> listed = readBaseline(options.baseline);
        accepts.insert(accepts.end(), listed.begin(), listed.end());
    }
    bool plughostFailed = false;
    std::vector<LibraryResult> results = checkLibraries(paths, options, plughostFailed);
    const Acceptance acceptance = applyAccepts(results, accepts, reports::today());
    if (!options.writeBaseline.empty()) reports::replaceFile(options.writeBaseline, baselineText(results, options.reason));
    const Summary summary = summarise(results, options, acceptance);
    if (!options.junit.empty()) reports::replaceFile(options.junit, renderCheck(results, summary, options, Format::Junit));
    if (!options.sarif.empty()) reports::replaceFile(options.sarif, renderCheck(results, summary, options, Format::Sarif));
    std::cout << renderCheck(results, summary, options, options.json ? Format::Json : Format::Text);
    if (options.github) std::cout << renderCheck(results, summary, options, Format::Github);
    if (plughostFailed) return 2;
    return summary.failedRun() ? 1 : 0;
}

}  // namespace plughost::check
