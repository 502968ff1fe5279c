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
#include "codec.h"
#include "host_scenarios.h"
#include "plughost.h"
#include "printer.h"
#include "supervisor.h"

namespace plughost::check {

using json = nlohmann::ordered_json;
using simhost::Rule;
using simhost::Severity;
using Clock = std::chrono::steady_clock;

namespace {

// The runs over a library, in order, each with the groups it serves (lint's
// one run serves both of its groups), split into parts that run contained
// one by one: the hosts and members groups one part per host.  A crash or a
// time-out in a part is a state of the sweep's first test (`primary`).
struct Sweep {
    void (*run)(GroupRun&, std::size_t part);
    std::size_t (*parts)();
    Group first, last;
    Check primary;
    // In the parent, with what each part handed over (GroupRun::data; empty
    // for a part that did not finish); null when the parts find alone.
    void (*conclude)(GroupRun&, const std::vector<std::string>& data) = nullptr;
    // Whether a part starts in a child process of its own; null: none does.
    bool (*freshPart)(std::size_t part) = nullptr;
    // The test that a fault of a part in the host's guarded memory is a
    // finding of; null: the primary one.
    Check (*memory)(std::size_t part) = nullptr;
};
std::size_t onePart() { return 1; }
std::size_t perHost() { return simhost::hostScenarios().size(); }
// lifecycle: objects, data moved and start-up twice in one child; a start-up
// alone in a fresh one; then many calls of each member, with a time of
// their own.
std::size_t lifecycleParts() { return 3; }
bool secondPart(std::size_t part) { return part == 1; }
Check membersMemory(std::size_t) { return Test::MembersMemory; }
Check lifecycleMemory(std::size_t part) { return part == 2 ? Test::LifecycleCalls : Test::LifecycleObjects; }
const Sweep kSweeps[] = {
    {runLintGroup, onePart, Group::Binary, Group::Registration, Rule::Load},
    {runHostGroup, perHost, Group::Hosts, Group::Hosts, Test::HostsStart, judgeHosts},
    {runMemberGroup, perHost, Group::Members, Group::Members, Test::MembersReturn, nullptr, nullptr, membersMemory},
    {runLifecycleGroup, lifecycleParts, Group::Lifecycle, Group::Lifecycle, Test::LifecycleObjects, judgeRestarts, secondPart,
     lifecycleMemory},
    {runRandomGroup, onePart, Group::Random, Group::Random, Test::RandomSequences},
};

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool selected(const TestDefinition& test, const Options& options) {
    if (test.check == Test::MembersNeutral && !options.expectNeutral) return false;
    if (!options.tests.empty())
        return std::find(options.tests.begin(), options.tests.end(), test.id) != options.tests.end();
    return test.level <= options.level;
}

// ---- one group's run ---------------------------------------------------------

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

void GroupRun::skipAll(const std::string& why) {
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
}

std::string repeatLine(const TestDefinition& test, const std::string& file, const Options& options) {
    std::string line = std::string("plughost check --test ") + test.id;
    const RepeatOptions& carried = groupOf(test.group).repeat;
    if (carried.expectNeutral) {
        if (options.expectNeutral) {
            line += " --expect-neutral";
            for (const std::string& c : options.neutralClasses) line += " " + c;
            if (!options.neutralClasses.empty()) line += " --";
        }
    }
    if (carried.seed)
        line += " --seed " + std::to_string(options.seed) + " --level " + std::to_string(options.level);
    return line + " " + file;
}

namespace {

// One contained unit of a run: one part of one sweep over one library.
struct Unit {
    std::size_t library;
    const Sweep* sweep;
    std::size_t part;
};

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

std::string runUnit(const std::string& path, const Options& options, const Unit& unit) {
    std::vector<TestResult> tests;
    for (const TestDefinition& t : testTable())
        if (selected(t, options) && inSweep(t, *unit.sweep)) {
            tests.emplace_back();
            tests.back().test = &t;
        }
    std::vector<TestResult*> pointers;
    pointers.reserve(tests.size());
    for (TestResult& t : tests) pointers.push_back(&t);
    GroupRun run(path, options, pointers);
    unit.sweep->run(run, unit.part);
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
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Where a crash struck: "Mine.dll!fixtureCrash+0x12" by the checked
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
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(offset));
    return (module.empty() ? std::string("an image") : module) + (name.empty() ? "+" + std::string(hex) : "!" + name);
}

// A unit that ended at a fault in the host's guarded memory: a write or read
// where plug-in code had no business, at the instruction that did it, is a
// finding of the call in its sweep's memory test; the rest of the part is
// lost to every test of the sweep.
bool faultedInGuardedMemory(LibraryResult& library, const Unit& unit, const UnitOutcome& outcome) {
    if (outcome.state != UnitState::Crashed || outcome.memoryFault.empty() || !outcome.inCall) return false;
    TestResult* holder = resultOf(library, unit.sweep->memory != nullptr ? unit.sweep->memory(unit.part) : unit.sweep->primary);
    if (holder == nullptr) holder = resultOf(library, unit.sweep->primary);
    if (holder == nullptr) return false;
    const std::string place = crashPlace(library, outcome);
    Finding f;
    f.check = holder->test->check;
    f.place = outcome.call().place();
    if (unit.sweep->parts == perHost) f.hosts.push_back(static_cast<std::uint16_t>(unit.part));
    f.reason = outcome.memoryFault + (place.empty() ? "" : " at " + place);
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
void unfinished(LibraryResult& library, const Unit& unit, const UnitOutcome& outcome) {
    if (faultedInGuardedMemory(library, unit, outcome)) return;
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
    const bool onHost = unit.sweep->parts == perHost;
    const std::string part = onHost ? " (on " + simhost::hostScenarios()[unit.part].describe() + ")" : std::string();
    TestResult* primary = resultOf(library, unit.sweep->primary);
    const std::string what = outcome.function.empty() ? std::string("plughost") : outcome.function;
    for (TestResult& t : library.tests) {
        if (!inSweep(*t.test, *unit.sweep)) continue;
        if (primary == nullptr || &t == primary) {
            if (t.state != State::Crashed && t.state != State::TimedOut) {
                t.state = state;
                t.crash = line + part;
                t.crashAt = place;
                continue;
            }
            // Each further crash of the same code counts as one more of the first.
            Finding f;
            f.check = t.test->check;
            f.place = outcome.inCall ? outcome.call().place() : simhost::Place{};
            if (onHost) f.hosts.push_back(static_cast<std::uint16_t>(unit.part));
            f.reason = line;
            addFinding(t.findings, std::move(f));
        } else {
            const std::string lost = std::string("what was left of a part after ") + what + " " + stateName(state);
            if (std::find(t.notTried.begin(), t.notTried.end(), lost) == t.notTried.end()) t.notTried.push_back(lost);
        }
    }
}

}  // namespace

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
        for (const Sweep& sweep : kSweeps) {
            const bool wanted = std::any_of(library.tests.begin(), library.tests.end(),
                                            [&](const TestResult& t) { return inSweep(*t.test, sweep); });
            if (!wanted) continue;
            for (std::size_t part = 0; part < sweep.parts(); ++part) units.push_back({l, &sweep, part});
        }
        results.push_back(std::move(library));
    }
    RunLimits limits;
    limits.callSeconds = options.testTimeout;
    limits.unitSeconds = options.testTimeout;
    limits.runSeconds = options.timeout;
    limits.callOption = limits.unitOption = "--test-timeout";
    limits.runOption = "--timeout";
    const RunOutcome run = runUnits(
        units.size(), limits, [&](std::size_t i) { return runUnit(paths[units[i].library], options, units[i]); },
        [&](std::size_t i) { return units[i].sweep->freshPart != nullptr && units[i].sweep->freshPart(units[i].part); });
    std::vector<std::string> handed(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UnitOutcome& outcome = run.units[i];
        LibraryResult& library = results[units[i].library];
        for (TestResult& t : library.tests)
            if (inSweep(*t.test, *units[i].sweep)) t.seconds += outcome.seconds;
        if (outcome.state == UnitState::Finished)
            handed[i] = merge(library, outcome.result);
        else
            unfinished(library, units[i], outcome);
        // A crash with no plug-in code running, and not in the system's
        // loader, is plughost's own.
        const bool ownCrash = outcome.state == UnitState::Crashed && outcome.function.empty() && !outcome.systemLoader;
        plughostFailed = plughostFailed || outcome.state == UnitState::Failed || ownCrash;
    }
    // The conclusions, over each sweep's parts of each library.
    for (std::size_t first = 0; first < units.size();) {
        std::size_t end = first;
        std::vector<std::string> data;
        while (end < units.size() && units[end].library == units[first].library && units[end].sweep == units[first].sweep)
            data.push_back(handed[end++]);
        const Sweep& sweep = *units[first].sweep;
        if (sweep.conclude != nullptr) {
            std::vector<TestResult*> tests;
            for (TestResult& t : results[units[first].library].tests)
                if (inSweep(*t.test, sweep)) tests.push_back(&t);
            GroupRun concluding(paths[units[first].library], options, tests);
            sweep.conclude(concluding, data);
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

Summary summarise(const std::vector<LibraryResult>& results, const Options& options,
                  const std::vector<std::string>& fixed) {
    Summary s;
    s.fixed = fixed;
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
            if (t.state == State::Skipped) note(t.skipped, t.test->id);
            for (const std::string& part : t.notTried) note("not tried: " + part, t.test->id);
        }
        for (const auto& [why, ids] : reasons) {
            std::string line = l.library;
            line.append(" ").append(ids).append(": ").append(why);
            s.skippedWhy.push_back(std::move(line));
        }
    }
    return s;
}

// ---- the baseline ---------------------------------------------------------------

std::string baselineKey(const std::string& library, const std::string& test, const std::string& where) {
    return library + "\t" + test + "\t" + where;
}

Baseline readBaseline(const std::string& path) {
    std::FILE* f = simhost::openFile(path, "rb");
    if (f == nullptr) throw Failure(path + ": no such baseline file");
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        text.append(buffer, n);
        if (text.size() > (16u << 20)) {
            std::fclose(f);
            throw Failure(path + ": larger than any baseline");
        }
    }
    std::fclose(f);
    Baseline baseline;
    try {
        const json j = json::parse(text);
        if (!j.is_object() || !j.contains("accepted") || !j["accepted"].is_array())
            throw Failure(path + ": not a baseline: no list \"accepted\"");
        for (const json& e : j["accepted"]) {
            if (!e.is_object() || !e.value("library", json()).is_string() || !e.value("test", json()).is_string() ||
                !e.value("where", json()).is_string())
                throw Failure(path + ": a baseline entry needs the strings library, test and where");
            baseline.entries.insert(baselineKey(e["library"], e["test"], e["where"]));
        }
    } catch (const json::exception&) {
        throw Failure(path + ": not a baseline: not JSON");
    }
    return baseline;
}

std::string baselineText(const std::vector<LibraryResult>& results) {
    json accepted = json::array();
    for (const LibraryResult& l : results)
        for (const TestResult& t : l.tests)
            for (const Finding& f : t.findings)
                if (f.severity() != Severity::Warning)
                    accepted.push_back({{"library", l.library}, {"test", t.test->id}, {"where", findingPlace(f.place)}});
    return jsonText(json{{"schemaVersion", 1}, {"accepted", accepted}}) + "\n";
}

std::vector<std::string> applyBaseline(std::vector<LibraryResult>& results, const Baseline& baseline) {
    std::set<std::string> seen;
    for (LibraryResult& l : results)
        for (TestResult& t : l.tests) {
            for (Finding& f : t.findings) {
                const std::string key = baselineKey(l.library, t.test->id, findingPlace(f.place));
                f.accepted = baseline.entries.contains(key);
                seen.insert(key);
            }
            settle(t);
        }
    std::vector<std::string> fixed;
    for (const std::string& key : baseline.entries)
        if (!seen.contains(key)) {
            std::string shown = key;
            std::replace(shown.begin(), shown.end(), '\t', ' ');
            fixed.push_back(shown);
        }
    return fixed;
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
    // A file that cannot be read stops the run before it starts, as bad input.
    for (const std::string& path : paths) {
        std::FILE* f = simhost::openFile(path, "rb");
        if (f == nullptr) throw Failure(path + ": no such file");
        std::fclose(f);
    }
    const Baseline baseline = options.baseline.empty() ? Baseline{} : readBaseline(options.baseline);
    bool plughostFailed = false;
    std::vector<LibraryResult> results = checkLibraries(paths, options, plughostFailed);
    const std::vector<std::string> fixed = applyBaseline(results, baseline);
    if (!options.writeBaseline.empty()) {
        std::FILE* f = simhost::openFile(options.writeBaseline, "wb");
        const std::string text = baselineText(results);
        const bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f == nullptr || std::fclose(f) != 0 || !written) throw Failure(options.writeBaseline + ": cannot write");
    }
    const Summary summary = summarise(results, options, fixed);
    if (!options.junit.empty()) {
        std::FILE* f = simhost::openFile(options.junit, "wb");
        const std::string text = renderCheck(results, summary, options, Format::Junit);
        const bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f == nullptr || std::fclose(f) != 0 || !written) throw Failure(options.junit + ": cannot write");
    }
    std::cout << renderCheck(results, summary, options, options.json ? Format::Json : Format::Text);
    if (plughostFailed) return 2;
    return summary.failedRun() ? 1 : 0;
}

}  // namespace plughost::check
