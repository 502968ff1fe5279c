// plughost check, inside: what each call into plug-in code is checked for.
// The audit hears every native call (its effects on the caller's state, from
// the thunk in simhost/native_call) and knows which call was running; the
// memory watch copies the host's objects before a call and finds what the
// call wrote where it had no business.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check_groups.h"
#include "host_scenarios.h"
#include "native_call.h"
#include "plugin_calls.h"

namespace plughost::check {

// What a call is made with, as the sweep holds it while it calls: made a
// finding's CallWith only when a finding needs it.
struct CallMadeWith {
    Fill fill = Fill::None;
    std::vector<const std::string*> arguments;  // each as shown: "-1", "a dead object"
    CallWith data(std::string calling = {}) const;
};

class CallAudit : public simhost::PluginCallWatch, public simhost::NativeCallAudit {
public:
    // Installed for its lifetime, in front of the watch already there.
    CallAudit(GroupRun& run, std::uint16_t host, const simhost::HostScenario& scenario);
    ~CallAudit() override;
    CallAudit(const CallAudit&) = delete;
    CallAudit& operator=(const CallAudit&) = delete;

    // One call under test, of the member at `where`, made `with` what it
    // says, from making its objects to their end; both outlive the call.
    void begin(const simhost::Place& where, const CallMadeWith& with);
    void end();
    // The member itself runs now (not a constructor or destructor around it).
    void calling(bool member) { callingMember_ = member; }
    // A finding of the call under test.
    void find(Test test, const std::string& reason) const;

    void entering(const simhost::PluginCall& call) override;
    void returned() override;
    void threw(const std::string& what) override;
    void called(const simhost::NativeCallEffects& effects) override;

private:
    GroupRun& run_;
    const simhost::HostScenario& scenario_;
    simhost::PluginCallWatch* next_;
    std::vector<simhost::Place> running_;  // the calls into plug-in code under way, innermost last
    const simhost::Place* where_ = nullptr;
    const CallMadeWith* with_ = nullptr;
    std::uint16_t host_;
    bool active_ = false, callingMember_ = false;
};

// A copy of what a call may not write, among the objects made from the
// `from`-th on: every live object's header and guard bytes, the instance data
// of every object but the receiver's and the arguments', and the dead whole.
// One is kept and taken again for each call, so that its buffers stay.
struct MemorySnapshot {
    struct Region {
        simhost::Ref object;
        const std::uint8_t* at;
        std::size_t offset;  // from the object's start
        std::size_t size;
        std::size_t copy;  // where its bytes lie in `bytes`
        const char* what;  // "header", "instance data", "guard bytes after the instance data", "memory"
        bool live;         // the object was alive: when it dies during the call, the host fills it
        bool guarded;      // and when it is guarded, its pages go
    };
    std::size_t from = 0;
    std::vector<Region> regions;
    std::vector<std::uint8_t> bytes;
};
void snapshot(MemorySnapshot& into, const simhost::Host& host, std::size_t from, simhost::Ref self,
              const std::vector<simhost::Ref>& arguments);
// Each region written since, and each header whose count the host did not set, as a members-memory finding.
void checkWrites(const MemorySnapshot& before, const simhost::Host& host, const CallAudit& audit);

}  // namespace plughost::check
