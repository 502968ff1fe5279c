// plughost's one road into plug-in code.  Every call of a plug-in's class
// code that a command makes (call; lint --probe and inspect --probe; the
// members, lifecycle and random groups of check) is made through a Judge,
// which applies to each the same checks and says each finding the same way:
//  - the C convention, from the native call thunk's measure of every call
//    (simhost/native_call.h): the stack pointer back where it was, EBX, ESI,
//    EDI and EBP kept and the direction flag clear, the x87 stack holding
//    exactly the floating-point result and its control word kept;
//  - the host's memory: nothing written of another object's instance data,
//    or of a dead object, and nothing before an object's data or just past
//    it, which the host checks after every call (Host::memoryFaults); a
//    write or read that faults in the host's guarded memory ends the child
//    and is the call's finding there (supervisor.h, UnitOutcome::memoryFault);
//  - the host's faults the call brought on (a lock of a dead or unknown
//    object, an unlock below zero), but those of a dead or unknown argument
//    the caller chose to pass;
//  - references: once the call's objects are gone, each object passed in
//    has its count back where it was, and nothing the call made stays alive
//    (on a host that can take references back).
// That a call returns at all, within its time, is the supervisor's watch
// over the whole child process (supervisor.h): the same for every command.
//
// A call is judged as one life, from making what it needs to taking that
// back:
//     judge.begin(place, with);          // the member under test, what it is made with
//     Ref self = host.newInstance(...);  // its constructor runs in the life
//     judge.own(argument);               // each live argument the caller made, one reference each
//     Value answer = judge.call(self, [&] { return host.invoke(self, member, args); });
//     ... the caller releases the answer and `self` ...
//     judge.end();                       // references, faults and leaks of the life
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "finding.h"
#include "native_call.h"
#include "plugin_calls.h"
#include "simhost.h"

namespace plughost {

// What a call is made with, as a caller holds it while it calls: made a
// finding's CallWith only when a finding needs it.
struct CallMadeWith {
    Fill fill = Fill::None;
    std::vector<const std::string*> arguments;  // each as shown: "-1", "a dead object"
    CallWith data(std::string calling = {}) const;
};

class Judge final : public simhost::PluginCallWatch, public simhost::NativeCallAudit {
public:
    using Sink = std::function<void(Finding)>;

    // Judges the calls made on `host`, the host of the shared table
    // `hostIndex` (none: the command's own host), and hands each finding to
    // `sink`.  Installed for its lifetime, in front of the watch there was.
    Judge(simhost::Host& host, std::optional<std::uint16_t> hostIndex, Sink sink);
    ~Judge() override;
    Judge(const Judge&) = delete;
    Judge& operator=(const Judge&) = delete;

    // A life of the code at `where` (a member, an accessor, or a class for
    // its constructor and destructor alone), made `with` what it says; both
    // outlive the life.
    void begin(const simhost::Place& where, const CallMadeWith& with);
    // A live argument the caller made for the call, holding one reference:
    // its count must be back at the end, which releases it.
    void own(simhost::Ref object);
    // A dead or unknown object the caller passes on purpose: the faults it
    // brings on are the caller's, not the library's.
    void excuse(simhost::Ref object);
    // An object the next call is given: one of a library's own classes may
    // have its instance data written by it (owned ones are given always).
    void passes(simhost::Ref object) { passed_.push_back(object); }
    // The member's own call on `self` (nil for a shared method), which may
    // write its own instance data: the host's memory is watched around it.
    template <class F>
    simhost::Value call(simhost::Ref self, F&& invoke) {
        return call(*where_, self, std::forward<F>(invoke));
    }
    // The same for one of several members called in one life (a probe's
    // calls on one object of a class): its findings at `member`.
    template <class F>
    simhost::Value call(const simhost::Place& member, simhost::Ref self, F&& invoke) {
        beforeCall(member, self);
        const CallingMember calling(*this);
        const simhost::Value answer = invoke();
        afterCall();
        return answer;
    }
    // The end of the life: each owned argument's count back where it was,
    // then released; the faults the life brought on; what it left alive.
    void end();
    // The faults of the life so far, each a finding now: for a caller that
    // says when each came (a random sequence's step).
    void judgeFaults() { findFaults(*where_, false); }

    // A finding of the life under way, at its place: a judgement the caller
    // makes of the answer (members-neutral).
    void find(Check check, std::string reason) const;
    // Each dead object whose data was written after it died, of all the host
    // made: a write into an object long dead shows only here, where nothing
    // names whose it was.  end() looks at the life's own objects.
    void checkDeadObjects() { findDeadWritten(0, simhost::Place{}); }
    // Whether this host takes references back (REALUnlockObject answered at
    // once): on one that cannot, what a library keeps is not its fault.
    bool takesReferencesBack() const { return takesBack_; }

    void entering(const simhost::PluginCall& call) override;
    void returned() override;
    void threw(const std::string& what) override;
    void mapped(std::string_view library, std::uintptr_t code) override;
    void called(const simhost::NativeCallEffects& effects) override;

private:
    // While the member itself runs: the innermost call is the member under
    // test, not a constructor or destructor around it.
    struct CallingMember {
        explicit CallingMember(Judge& j) : judge(j) { judge.callingMember_ = true; }
        ~CallingMember() { judge.callingMember_ = false; }
        CallingMember(const CallingMember&) = delete;
        CallingMember& operator=(const CallingMember&) = delete;
        Judge& judge;
    };
    // A copy of what the member's call may not write, among the recent
    // objects: the instance data of every live object but the receiver's
    // and the library's own arguments', and the dead whole where the host
    // keeps them.  Kept and taken again for each call, so that its buffers
    // stay.
    struct Region {
        simhost::Ref object;
        const std::uint8_t* at;
        std::size_t offset;  // from the object's start
        std::size_t size;
        std::size_t copy;  // where its bytes lie in `bytes_`
        const char* what;  // "instance data", "memory"
        bool live;         // the object was alive: when it dies during the call, the host fills it or takes its pages
    };

    void beforeCall(const simhost::Place& member, simhost::Ref self);
    void afterCall();
    // Around a call into the library: the counts of the life's objects
    // before it, and after it the objects whose count it raised, each noted
    // as locked `by` it.
    void takeCounts();
    void noteLocks(const std::string& by);
    // The host faults not judged yet, each a finding at the code that made
    // it, or at `at`; `ofCall`: every one at `at`, the member's own call's.
    void findFaults(const simhost::Place& at, bool ofCall);
    // The objects the memory watch covers: the most recent ones, among them
    // every object of the life and every live one; older dead ones are
    // checked by checkDeadObjects.
    std::size_t watchedFrom();
    void copyRegion(const simhost::ObjectMemory& m, std::size_t from, std::size_t to, const char* what);
    void findAt(Check check, const simhost::Place& place, std::string reason, std::string calling = {}) const;
    void findDeadWritten(std::size_t from, const simhost::Place& at);

    simhost::Host& host_;
    std::optional<std::uint16_t> hostIndex_;
    Sink sink_;
    bool takesBack_;
    simhost::PluginCallWatch* next_;
    std::vector<simhost::Place> running_;  // the calls into plug-in code under way, innermost last

    // The life under way.
    bool active_ = false;
    bool callingMember_ = false;
    const simhost::Place* where_ = nullptr;
    const CallMadeWith* with_ = nullptr;
    const simhost::Place* calling_ = nullptr;  // the member whose call runs now
    std::size_t faultsJudged_ = 0;             // the host's faults before these are judged
    std::size_t memoryFaultsJudged_ = 0;       // and the writes its guards found
    std::size_t firstObject_ = 0;
    std::vector<simhost::Ref> owned_, excused_, passed_;
    std::vector<int> ownedCounts_;
    std::vector<simhost::Ref> deadWritten_;  // found already

    // The counts of the life's objects (from firstObject_ on) before a call
    // into the library, and for each the call that last raised its count
    // ("locked by Cls.Member") or made it ("made by Cls constructor"; "" for
    // none): who took a lock that is never released.
    std::vector<std::int32_t> countsBefore_;
    std::vector<std::string> lockedIn_;
    std::string outerCall_;  // a constructor's or destructor's run under way in the life, outside a member's call

    std::size_t made_ = 0;  // objects the host has made so far
    std::size_t regionsFrom_ = 0;
    std::vector<Region> regions_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace plughost
