// plughost's supervisor: the parent's side (supervisor_parent.h) and the
// run of units, platform-neutral (supervisor.h).
#include "supervisor_parent.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dry_heap.h"
#include "plugin_calls.h"
#include "simhost.h"
#include "supervisor_child.h"
#include "supervisor_platform.h"

namespace plughost {

namespace supervision {

void OutputRelay::relay() const {
    std::size_t shown = 0, lines = 0;
    for (std::size_t start = 0; start < kept_.size() && lines < kRelayedOutputLines; ++lines) {
        std::size_t end = kept_.find('\n', start);
        if (end == std::string::npos) end = kept_.size();
        std::cerr << "plughost: plug-in code wrote to " << stream_ << ": "
                  << simhost::printable(std::string_view(kept_).substr(start, end - start)) << "\n";
        start = end + 1;
        shown = std::min(start, kept_.size());
    }
    if (shown < total_)
        std::cerr << "plughost: plug-in code wrote " << total_ << " bytes to " << stream_ << " in all; "
                  << total_ - shown << " of them not shown\n";
}

std::string secondsText(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g s", s);
    return buffer;
}

std::string limitText(const RunLimits& limits, Limit limit) {
    switch (limit) {
    case Limit::Call: return secondsText(limits.callSeconds) + " (" + limits.callOption + ")";
    case Limit::Unit: return secondsText(limits.unitSeconds) + " in all (" + limits.unitOption + ")";
    case Limit::Run: return secondsText(limits.runSeconds) + " for the whole run (" + limits.runOption + ")";
    case Limit::Start: return secondsText(kStartSeconds);
    case Limit::None: break;
    }
    return {};
}

// The state and the one line of a child that ended before its unit's result
// came, or that failed at its exit.  `plughostsOwn`: the fault is plughost's
// own, and what the child wrote to stderr is for its developer to see.
void explainEndingOf(const Page& page, const ChildRun& child, const RunLimits& limits, UnitOutcome& outcome,
                     bool& plughostsOwn) {
    const ChildEnd& end = child.end;
    const std::uint32_t ending = page.ending.load(std::memory_order_acquire);
    const std::string endingText = simhost::printable(textOf(page.endingText));
    const auto libraryName = [&](std::uint32_t index) -> std::string {
        if (index >= kKnownLibraries) return {};
        return simhost::printable(textOf(page.libraries[index].path));
    };
    outcome.exitStatus = end.exitStatus;
    outcome.faultAddress = static_cast<std::uintptr_t>(page.faultAddress);
    outcome.instructionAddress = static_cast<std::uintptr_t>(page.instructionAddress);
    // A library the host loaded goes by the host's name for it: the system's
    // may be its descriptor's.
    outcome.crashModule = page.crashLibrary != kNoLibrary ? libraryName(page.crashLibrary)
                                                          : simhost::printable(textOf(page.crashModule));
    outcome.crashModuleBase = static_cast<std::uintptr_t>(page.crashModuleBase);
    outcome.memoryFault = simhost::printable(textOf(page.memoryFault));
    outcome.failedAllocator = simhost::printable(textOf(page.failedAllocator));
    outcome.failedAllocation = page.failedAllocation;

    // A crash on a thread that plug-in code started is that code's, whatever
    // the host's thread was doing.
    if (ending == kCrash && page.onOwnThread != 0) {
        outcome.state = UnitState::Crashed;
        outcome.onOwnThread = true;
        outcome.library = libraryName(page.crashLibrary);
        outcome.function = "a thread it started";
        outcome.what = "crashed (" + endingText + ")";
        outcome.line = (outcome.library.empty() ? std::string("plug-in code") : outcome.library) + ": " +
                       outcome.function + " " + outcome.what;
        return;
    }

    const std::int32_t depth = page.depth.load(std::memory_order_acquire);
    const bool exiting = page.phase.load(std::memory_order_acquire) == kExiting;
    std::string where;
    if (depth > 0) {
        const CallSlot& slot = page.calls[std::min<std::size_t>(static_cast<std::size_t>(depth), kCallSlots) - 1];
        outcome.library = libraryName(slot.library);
        outcome.inCall = true;
        outcome.kind = slot.kind <= static_cast<std::uint32_t>(simhost::CallKind::Setter)
                           ? static_cast<simhost::CallKind>(slot.kind)
                           : simhost::CallKind::StartUp;
        outcome.className = simhost::printable(textOf(slot.className));
        outcome.member = simhost::printable(textOf(slot.member));
        outcome.function = outcome.call().describe();
        where = (outcome.library.empty() ? std::string("plug-in code") : outcome.library) + ": " + outcome.function;
    } else if (exiting && page.residentCount > 0) {
        outcome.library = libraryName(page.resident[0]);
        outcome.inCall = true;
        outcome.kind = simhost::CallKind::Unload;
        outcome.function = outcome.call().describe();
        where = outcome.library + ": " + outcome.function;
    }

    if (end.expired != Limit::None) {
        outcome.state = UnitState::TimedOut;
        outcome.limit = end.expired;
        if (end.expired == Limit::Start) {
            outcome.what = "its child process did not come to its work within " + limitText(limits, end.expired);
        } else if (where.empty()) {
            outcome.what = end.expired == Limit::Call
                               ? "no progress within " + limitText(limits, end.expired) + ", outside plug-in code"
                               : "the limit of " + limitText(limits, end.expired) + " ran out outside plug-in code";
        } else if (end.expired == Limit::Call) {
            outcome.what = "did not return within " + limitText(limits, end.expired);
        } else {
            outcome.what = "was running when the limit of " + limitText(limits, end.expired) + " ran out";
        }
        outcome.line = where.empty() ? outcome.what : where + " " + outcome.what;
        return;
    }

    // A sanitizer that caught the process, or the system loader that gave
    // up on a file, ends it with a report on stderr.
    const std::string errors = child.errors.text();
    const auto reportLine = [&](const std::string& mark) -> std::optional<std::string> {
        const auto at = errors.find(mark);
        if (at == std::string::npos) return std::nullopt;
        const auto from = at + mark.size();
        return simhost::printable(errors.substr(from, errors.find('\n', from) - from));
    };
    if (!where.empty()) {
        // What the code did, and the line that says it after whose code it was.
        const auto say = [&](std::string what) {
            outcome.what = std::move(what);
            outcome.line = where + " " + outcome.what;
        };
        // The system loader's own code, loading the library: said as its.
        const auto sayOfLoader = [&](std::string what) {
            outcome.systemLoader = true;
            outcome.function = "the system loader";
            where = outcome.library + ": " + outcome.function;
            say(std::move(what));
        };
        outcome.state = UnitState::Crashed;
        if (ending == kThrew && endingText.rfind("std::bad_alloc", 0) == 0)
            return say("ran out of memory (" + endingText + ")");  // the plug-in's own allocation, or one made for it
        if (ending == kThrew) return say("threw a C++ exception it did not catch (" + endingText + ")");
        if (ending == kCrash && page.systemLoader != 0 && outcome.kind == simhost::CallKind::Load)
            return sayOfLoader("crashed while mapping or relocating it (" + endingText + ")");
        // Plug-in code that ran off an object, or used one after it died,
        // faulted at the instruction in the host's guarded memory: that
        // write or read is what it did.
        if (ending == kCrash && !outcome.memoryFault.empty()) return say(outcome.memoryFault);
        if (ending == kCrash) return say("crashed (" + endingText + ")");
        if (outcome.kind == simhost::CallKind::Load)
            if (const auto text = reportLine(kLoaderAssertion)) return sayOfLoader("refused it (" + *text + ")");
        if (const auto text = reportLine("SUMMARY: ")) return say("crashed (" + *text + ")");
        if (const auto text = reportLine("runtime error: ")) return say("crashed (undefined behaviour: " + *text + ")");
        if (!end.exited) return say("crashed (" + end.signal + ")");
        outcome.state = UnitState::Ended;
        const bool aCall = depth > 0 && outcome.kind != simhost::CallKind::Load && outcome.kind != simhost::CallKind::Unload;
        return say("ended the process (exit status " + std::to_string(end.exitStatus) + ")" +
                   (aCall ? " instead of returning" : ""));
    }

    // Outside plug-in code, but after a library's code ran in this child:
    // the last call of its class code broke what plughost's own code relies
    // on (or, of none, the library's own code).
    const std::string last = libraryName(page.lastLibrary);
    if (!last.empty() && !exiting && (ending == kResultLost || ending == kCrash)) {
        const CallSlot& slot = page.lastClassCall;
        outcome.library = libraryName(slot.library).empty() ? last : libraryName(slot.library);
        outcome.inCall = slot.library != kNoLibrary;
        outcome.kind = slot.kind <= static_cast<std::uint32_t>(simhost::CallKind::Setter)
                           ? static_cast<simhost::CallKind>(slot.kind)
                           : simhost::CallKind::StartUp;
        outcome.className = simhost::printable(textOf(slot.className));
        outcome.member = simhost::printable(textOf(slot.member));
        outcome.function = outcome.inCall ? outcome.call().describe() : std::string();
        if (ending == kResultLost) {
            // A plug-in that closes plughost's channel cannot make a run look
            // finished: it is reported as ending the process.
            outcome.state = UnitState::Ended;
            outcome.what = "ended the process: it closed or broke plughost's channel, so no result could be sent";
        } else {
            outcome.state = UnitState::Crashed;
            outcome.what = "crashed the host after it returned (" + endingText +
                           "): it broke the host's memory, as a write outside what the host gave it does";
        }
        outcome.line = outcome.library + ": " + (outcome.inCall ? outcome.function + " " : std::string()) + outcome.what;
        return;
    }
    if (ending == kResultLost || ending == kMismatch) {
        outcome.state = UnitState::Failed;
        outcome.line = endingText;
        plughostsOwn = ending == kMismatch;
        return;
    }
    if (ending == kThrew || ending == kCrash || !end.exited) {
        outcome.state = UnitState::Crashed;
        plughostsOwn = true;
        outcome.line = ending == kThrew   ? "a C++ exception outside plug-in code (" + endingText + ")"
                       : ending == kCrash ? "crashed outside plug-in code (" + endingText + ")"
                                          : "crashed outside plug-in code (" + end.signal + ")";
        return;
    }
    outcome.state = UnitState::Ended;
    // No call into plug-in code was under way, but a library's code had run:
    // a thread it started, or code it left behind, ended the process.
    const std::string library = libraryName(page.lastLibrary);
    if (!library.empty() && !exiting) {
        outcome.library = library;
        outcome.what = "ended the process before plughost finished (exit status " + std::to_string(end.exitStatus) + ")";
        outcome.line = library + ": " + outcome.what;
        return;
    }
    plughostsOwn = true;
    outcome.line = exiting ? "failed at its exit, after finishing (exit status " + std::to_string(end.exitStatus) + ")"
                           : "ended without finishing its command (exit status " + std::to_string(end.exitStatus) +
                                 ")";
}

void explainEnding(const Page& page, const ChildRun& child, const RunLimits& limits, UnitOutcome& outcome,
                   bool& plughostsOwn) {
    explainEndingOf(page, child, limits, outcome, plughostsOwn);
    // What plug-in code did once an allocation failed on purpose may be how
    // it met the failure: said after it.
    const bool endedItself = outcome.state == UnitState::Crashed || outcome.state == UnitState::Ended;
    if (outcome.inCall && endedItself && !outcome.failedAllocator.empty() && outcome.memoryFault.empty()) {
        const std::string after = " after " + outcome.failedAllocator + " failed (the " +
                                  simhost::ordinal(outcome.failedAllocation) + " allocation)";
        outcome.what += after;
        outcome.line += after;
    }
    if (outcome.what.empty()) outcome.what = outcome.line;  // no code of a library's: the line says it all
}

}  // namespace supervision

using namespace supervision;

std::string secondsProblem(const std::string& text) {
    std::string complaint =
        "must be a number of seconds above 0 and at most " + std::to_string(static_cast<long>(kMaxTimeoutSeconds));
    if (text.empty() || text.size() > 32) return complaint;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) || !(value > 0) ||
        value > kMaxTimeoutSeconds)
        return complaint;
    return {};
}

RunLimits commandLimits(double timeoutSeconds) {
    RunLimits limits;
    limits.callSeconds = timeoutSeconds;
    limits.unitSeconds = kRunBudgetTimeouts * timeoutSeconds;
    limits.unitOption = std::to_string(static_cast<int>(kRunBudgetTimeouts)) + " x --timeout";
    return limits;
}

RunOutcome runUnits(std::size_t count, const RunLimits& limits, const std::function<std::string(std::size_t)>& unit,
                    const std::function<bool(std::size_t)>& freshChild) {
    static bool ran = false;
    if (ran) throw std::logic_error("plughost: one contained run per process");
    ran = true;
    if (childMode()) runChild(count, unit);

    RunOutcome run;
    run.units.resize(count);
    OutputRelay stdoutRelay("stdout"), stderrRelay("stderr");
    std::vector<HungSlot> hung;  // of class code, with the unit
    const Clock::time_point runStart = Clock::now();
    for (std::size_t first = 0; first < count;) {
        Page* page = makePage();
        if (page == nullptr) throw std::runtime_error("cannot make the memory it shares with its child process");
        page->magic = kPageMagic;
        page->size = sizeof(Page);
        randomToken(page->token);
        std::memcpy(g_token, page->token, sizeof g_token);
        page->firstUnit = static_cast<std::uint32_t>(first);
        page->unitCount = static_cast<std::uint32_t>(count);
        std::size_t end = first + 1;
        while (end < count && !(freshChild && freshChild(end))) ++end;
        page->endUnit = static_cast<std::uint32_t>(end);
        page->unit.store(static_cast<std::uint32_t>(first));
        page->lastLibrary = kNoLibrary;
        page->crashLibrary = kNoLibrary;
        page->lastClassCall.library = kNoLibrary;
        for (CallSlot& slot : page->calls) slot.library = kNoLibrary;
        for (const HungSlot& h : hung) page->hung[page->hungCount++] = h;
        ResultReader results(page->token);
        Watchdog watchdog(limits, runStart);
        bool started = false;
        const ChildRun child = superviseChild(*page, count, unit, watchdog, stdoutRelay, stderrRelay, results, started);
        if (!started) {
            releasePage(page);
            throw std::runtime_error(child.end.signal);
        }
        // The units this child finished, in order, and what the one it did
        // not finish had established.
        std::size_t next = first;
        std::string partial;
        Clock::time_point lastResult = watchdog.childStart();
        for (Received& r : results.received) {
            if (r.kind == kPartial) {
                if (r.unit == next) partial = std::move(r.result);
                continue;
            }
            if (r.unit != next || next >= end) break;
            partial.clear();
            UnitOutcome& u = run.units[next];
            u.state = r.kind == kFinished ? UnitState::Finished : UnitState::Failed;
            if (u.state == UnitState::Failed)
                u.line = simhost::printable(r.result);
            else
                u.result = std::move(r.result);
            u.out = std::move(r.out);
            u.err = std::move(r.err);
            u.seconds = std::max(0.0, std::chrono::duration<double>(r.at - lastResult).count());
            lastResult = r.at;
            ++next;
        }
        bool plughostsOwn = false;
        if (next >= end) {
            const bool clean = child.end.expired == Limit::None && child.end.exited && child.end.exitStatus == 0 &&
                               page->ending.load() == kNoEnding;
            if (!clean && !run.exit) {
                run.exit.emplace();
                explainEnding(*page, child, limits, *run.exit, plughostsOwn);
            }
        } else {
            UnitOutcome& u = run.units[next];
            explainEnding(*page, child, limits, u, plughostsOwn);
            u.partial = std::move(partial);
            // The call that ran out of time is not made again by the units after it.
            const std::int32_t depth = page->depth.load(std::memory_order_acquire);
            if (u.state == UnitState::TimedOut && (u.limit == Limit::Call || u.limit == Limit::Unit) && u.inCall &&
                !u.call().ofLibrary() &&
                depth > 0 && hung.size() < kHungCalls) {
                const CallSlot& slot = page->calls[std::min<std::size_t>(static_cast<std::size_t>(depth), kCallSlots) - 1];
                HungSlot& h = hung.emplace_back();
                if (slot.library < kKnownLibraries) copyInto(h.library, textOf(page->libraries[slot.library].path));
                h.kind = slot.kind;
                std::memcpy(h.className, slot.className, sizeof h.className);
                std::memcpy(h.member, slot.member, sizeof h.member);
                h.unit = static_cast<std::uint32_t>(next);
            }
            if (u.systemLoader) stderrRelay.drop(kLoaderAssertion);
            u.seconds = std::max(0.0, std::chrono::duration<double>(Clock::now() - watchdog.unitStart()).count());
            ++next;
            if (u.limit == Limit::Run) {
                for (std::size_t i = next; i < count; ++i)
                    run.units[i].line = "not run: the limit of " + limitText(limits, Limit::Run) + " was spent";
                next = count;
            }
        }
        // Outside plug-in code the fault is plughost's own: all it said, as it said it.
        if (plughostsOwn) {
            std::cout.flush();
            std::cerr << child.errors.text();
        }
        releasePage(page);
        first = next;
    }
    std::cout.flush();
    stdoutRelay.relay();
    stderrRelay.relay();
    std::cerr.flush();
    return run;
}

int runContained(const RunLimits& limits, const std::function<int()>& command) {
    const RunOutcome run = runUnits(1, limits, [&](std::size_t) { return std::to_string(command()); });
    const UnitOutcome& u = run.units[0];
    const auto say = [](const std::string& line) {
        std::cout.flush();
        std::cerr << "plughost: " << line << "\n";
        std::cerr.flush();
        return kFailed;
    };
    // A fault in the host's guarded memory is the plug-in's, found where it
    // happened: plughost ran as asked.
    if (u.state == UnitState::Crashed && !u.memoryFault.empty()) {
        say(u.line);
        return 1;
    }
    // So is a call of a class's code that crashed, ended the process or ran
    // out of time, there or in plughost's code after it returned: that
    // call's failure, as check counts it, not plughost's.
    if ((u.state == UnitState::Crashed || u.state == UnitState::Ended || u.state == UnitState::TimedOut) && u.inCall &&
        !u.call().ofLibrary()) {
        say(u.line);
        return 1;
    }
    if (u.state != UnitState::Finished) return say(u.line);
    // A library's code that ran at the exit failed there: the run did not
    // end as the command said.
    if (run.exit && !run.exit->library.empty()) return say(run.exit->line);
    std::cout << u.out;
    std::cout.flush();
    std::cerr << u.err;
    std::cerr.flush();
    // Finished, then failed on the way out (a leak report, a fault at exit).
    if (run.exit) return run.exit->exitStatus != 0 ? run.exit->exitStatus : kFailed;
    return std::atoi(u.result.c_str());
}

}  // namespace plughost
