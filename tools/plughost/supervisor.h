// plughost's supervisor: plug-in code runs in a child process that the
// parent watches, so that whatever a plug-in does (crash, abort, throw, exit,
// hang, write to stdout, start processes) becomes data and at most one line,
// never the end of the tool and never a success it did not earn.
//
// Using it
// --------
// A command splits its work into units (one library to lint, one test to
// run) and makes one contained run of them:
//
//     const RunOutcome run = runUnits(paths.size(), limits, [&](std::size_t i) {
//         simhost::Host host;                       // everything of plug-in code happens in here
//         return serialise(lintLibrary(host, paths[i]));
//     });
//     for (const UnitOutcome& u : run.units) ...   // one per unit, in order
//
// unit(i) runs in the child and answers its result, any bytes (the command
// serialises what it needs); reportPartial() sends what it has so far.  The parent gets one UnitOutcome per unit:
// Finished with that result and what the unit wrote to std::cout and
// std::cerr, or Crashed, TimedOut, Ended or Failed with the one line that
// says what happened and where (library, class, member, role), or Skipped
// when the run's budget was spent before its turn.  The units run one after
// another in one child; after a crash, an exit or a time-out the run goes on
// in a fresh child from the next unit, so a command of thousands of units
// costs one process start plus one per unit that failed (and one per unit
// that asks for a fresh child: runUnits' freshChild).
// runContained(limits, command) is the whole command as one unit: it prints
// what the command printed and answers its status, or prints the one line
// and answers 2.
//
// The rules for a unit:
//  - One contained run per process, and the same one for the same command
//    line: on Windows the child is plughost.exe started again with the same
//    command line; it parses it, comes to the same runUnits call with the
//    same count and runs the units from the one the parent names.  Nothing
//    before that call may run plug-in code.
//  - Everything that runs plug-in code is made and destroyed inside unit(i)
//    (a Host and its libraries), so that unloading runs under watch too.
//  - In the child runUnits does not return: it ends the process.
//  - An exception that leaves unit(i) is plughost's own failure: Failed,
//    with the exception's text as the line.
//
// The channel between the two
// ---------------------------
//  - A shared page: on Linux an anonymous shared mapping made before fork; on
//    Windows a section of the paging file, whose handle the child takes from
//    PLUGHOST_CONTAINED, removes from its environment and makes
//    non-inheritable before any plug-in code runs.  The host side writes
//    into it, without a system call, each call into plug-in code begun or
//    ended (a sequence counter, and the calls under way: library, class,
//    member, role), the unit running, and from its signal handlers or
//    exception filters the crash.  The parent reads it every 20 ms and after
//    the child ended.
//  - A result pipe: one message per unit, bound to the run by a token of 16
//    random bytes that the parent made before the child started, with the
//    lengths and a checksum of what it carries.  A unit is Finished only
//    with its complete, vouched message; bytes without the token are
//    discarded.  The pipe is close-on-exec at a descriptor of no fixed
//    number (on Windows a non-inheritable handle), so nothing that plug-in
//    code starts has it.
//  - The child's stdout and stderr belong to plug-in code: plughost's own
//    output there goes to std::cout and std::cerr, which the child captures
//    and sends in the unit's message.  What plug-in code wrote is relayed by
//    the parent on stderr, escaped, one line each, marked "plughost: plug-in
//    code wrote to stdout: ...", at most kRelayedOutputBytes a stream; the
//    rest is counted and dropped, in one line that says how much.  A plug-in
//    that opens the terminal itself is out of reach.
//  - Processes that plug-in code starts end with the child: it leads a
//    process group of its own on Linux, which the parent kills; on Windows it
//    runs in a job object that kills every process in it when it closes.
//
// Limits
// ------
// RunLimits: a call into plug-in code, or any stretch of host work between
// two calls, may take callSeconds (--timeout); one unit in all unitSeconds;
// the whole run runSeconds.  Progress is counted from the host side's own
// events only (a call begun or ended, a unit begun), never from bytes the
// child writes, so no plug-in can extend a limit.  A limit of 0 is none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugin_calls.h"

namespace plughost {

constexpr double kDefaultTimeoutSeconds = 10.0;
// The most --timeout (or any limit in seconds) may be: beyond it a clock's
// arithmetic would overflow long before, and no run needs more.
constexpr double kMaxTimeoutSeconds = 1e6;
// A run of an ordinary command may take this many times --timeout in all.
constexpr double kRunBudgetTimeouts = 6;
// What is relayed of what plug-in code wrote to each of stdout and stderr.
constexpr std::size_t kRelayedOutputBytes = 4096;
constexpr std::size_t kRelayedOutputLines = 20;

// Why TEXT is not a number of seconds that a limit can be, in one short
// line ("must be a number of seconds above 0 and at most 1000000"), or ""
// when it is one.  For CLI::Validator: .check(CLI::Validator(secondsProblem, "SECONDS")).
std::string secondsProblem(const std::string& text);

struct RunLimits {
    double callSeconds = kDefaultTimeoutSeconds;
    double unitSeconds = 0;
    double runSeconds = 0;
    // How the messages name where each limit comes from.
    std::string callOption = "--timeout";
    std::string unitOption;  // e.g. "--test-timeout", or "6 x --timeout"
    std::string runOption;
};

// The limits of an ordinary command: --timeout a call, 6 times that a run.
RunLimits commandLimits(double timeoutSeconds);

enum class UnitState {
    Finished,  // ran to its end: result, out and err hold what it answered and printed
    Crashed,   // a signal, an exception or a sanitizer's report ended the child
    TimedOut,  // a limit ran out (which: `limit`)
    Ended,     // the child ended on its own before the unit's result came
    Failed,    // plughost's own code threw out of the unit
    Skipped    // not run: the run's budget was spent before its turn
};

enum class Limit {
    None,
    Call,
    Unit,
    Run,
    Start  // the child process did not come to its units within kStartSeconds
};

struct UnitOutcome {
    UnitState state = UnitState::Skipped;
    std::string result;    // Finished: what unit(i) answered
    std::string out, err;  // Finished: what it wrote to std::cout and std::cerr
    std::string partial;   // otherwise: what it had established by reportPartial, if anything
    // Otherwise the one line, without "plughost: ": "Mine.dll: REALPluginMain
    // crashed (SIGSEGV writing 0x00000000)", "Mine.dll: HostileVKZ.Boom did
    // not return within 1 s (--timeout)"; composed of the library, the
    // function and `what` it did ("crashed (SIGSEGV writing 0x00000000)"),
    // which stay apart beside it.
    std::string line;
    std::string what;
    // Whose code was running, when it was plug-in code (inCall): the
    // library, what kind of its code, and for a class's code the class and
    // member; else empty.
    std::string library, className, member;
    bool inCall = false;
    simhost::CallKind kind = simhost::CallKind::StartUp;
    simhost::PluginCall call() const { return {library, kind, className, member}; }
    std::string function;                                     // "REALPluginMain", "HostileVKZ.Boom", as in the line
    bool onOwnThread = false;                                 // it crashed on a thread that plug-in code started
    bool systemLoader = false;                                // it crashed inside the system loader, loading the library
    Limit limit = Limit::None;                                // TimedOut: which limit
    int exitStatus = 0;                                       // Ended: the status the process ended with
    std::uintptr_t faultAddress = 0, instructionAddress = 0;  // Crashed, when the system said
    // Crashed: the file whose image holds instructionAddress, as the system
    // names it, and where that image was mapped; empty and 0 when unknown.
    std::string crashModule;
    std::uintptr_t crashModuleBase = 0;
    // Crashed by a fault in the host's guarded memory (simhost's
    // guarded_memory.h): what the code wrote or read there, in the guards'
    // words, which `what` then is; else empty.
    std::string memoryFault;
    // The last allocation a heap running dry failed on purpose before the
    // end ("HeapAlloc", 3), which `what` then ends with ("... after HeapAlloc
    // failed (the 3rd allocation)"); empty and 0 for none.
    std::string failedAllocator;
    std::uint32_t failedAllocation = 0;
    double seconds = 0;  // how long the unit ran, as the parent saw it
};

struct RunOutcome {
    std::vector<UnitOutcome> units;  // one per unit, in order
    // After its last unit the child ends its process, which runs what is
    // left of plug-in code (the static destructors of a library that stayed
    // loaded) and of plughost's (a sanitizer's leak check); when that fails,
    // this says how.
    std::optional<UnitOutcome> exit;
};

// Runs unit(0) .. unit(count - 1) contained, as above.  In the parent it
// answers their outcomes; in the child it does not return.
// freshChild(i) true: unit i starts in a child of its own, the one before
// it ended after the unit before (for a unit that compares what two
// processes do); the units after it share its child.
RunOutcome runUnits(std::size_t count, const RunLimits& limits, const std::function<std::string(std::size_t)>& unit,
                    const std::function<bool(std::size_t)>& freshChild = {});

// From inside unit(i), in the child: what the unit has established so far,
// which the parent hands on as UnitOutcome::partial if the unit does not
// finish (lint: the findings on the records, before it calls members).
// Each call replaces the last; one message, not a call per call.  Outside a
// contained run it does nothing.
void reportPartial(const std::string& result);

// From inside unit(i), in the child: the calls of a class's code that ran
// out of time (--timeout, per call) in the units before, each with the unit
// it did it in, so that the units after it do not make it again: a member
// that hangs costs its time once, not once for every unit that would call
// it.  The library is named as the host named it.  Empty outside a
// contained run.
struct HungCall {
    std::string library, className, member;
    simhost::CallKind kind = simhost::CallKind::Member;
    std::size_t unit = 0;
};
std::vector<HungCall> callsThatHung();

// The whole command as one unit: prints what it printed and answers its
// status, or prints the one line ("plughost: ...") and answers 2, or 1 when
// plug-in code faulted in the host's guarded memory (a finding of its own).
int runContained(const RunLimits& limits, const std::function<int()>& command);

}  // namespace plughost
