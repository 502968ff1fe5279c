// plughost check, inside: the audit of each native call and the watch of the
// host's memory around it (see check_calls.h).
#include "check_calls.h"

#include <algorithm>
#include <cstring>

#include "printer.h"

namespace plughost::check {

CallAudit::CallAudit(GroupRun& run, std::uint16_t host, const simhost::HostScenario& scenario)
    : run_(run), scenario_(scenario), next_(simhost::pluginCallWatch()), host_(host) {
    simhost::setPluginCallWatch(this);
    simhost::setNativeCallAudit(this);
}

// Puts back the watch the constructor found, so nested audits must end in the reverse of the order
// they were made. The native audit goes to null, not to an earlier one.
CallAudit::~CallAudit() {
    simhost::setNativeCallAudit(nullptr);
    simhost::setPluginCallWatch(next_);
}

CallWith CallMadeWith::data(std::string calling) const {
    CallWith out;
    out.fill = fill;
    out.arguments.reserve(arguments.size());
    for (const std::string* a : arguments) out.arguments.push_back(*a);
    out.calling = std::move(calling);
    return out;
}

void CallAudit::begin(const simhost::Place& where, const CallMadeWith& with) {
    where_ = &where;
    with_ = &with;
    active_ = true;
}

void CallAudit::end() { active_ = false; }

void CallAudit::find(Test test, const std::string& reason) const { run_.find(test, *where_, host_, reason, with_->data()); }

void CallAudit::entering(const simhost::PluginCall& call) {
    running_.push_back(call.place());
    if (next_ != nullptr) next_->entering(call);
}

void CallAudit::returned() {
    // pop_back on an empty vector is undefined, so a return whose entry was not heard is only
    // passed on.
    if (!running_.empty()) running_.pop_back();
    if (next_ != nullptr) next_->returned();
}

void CallAudit::threw(const std::string& what) {
    if (next_ != nullptr) next_->threw(what);
}

void CallAudit::called(const simhost::NativeCallEffects& effects) {
    if (!active_) return;
    // The member under test by its declaration; a constructor or destructor
    // around it, or a call nested in it, by what the host calls it.
    if (effects.stackKept() && effects.registersKept() && effects.x87Kept()) return;
    const bool member = callingMember_ && running_.size() == 1;
    const simhost::Place& where = member || running_.empty() ? *where_ : running_.back();
    const auto find = [&](Test test, const std::string& breach) {
        run_.find(test, where, host_, breach, with_->data(member ? std::string() : findingPlace(*where_)));
    };
    if (!effects.stackKept()) find(Test::MembersStack, effects.stackBreach());
    if (!effects.registersKept()) find(Test::MembersRegisters, effects.registerBreach());
    if (!effects.x87Kept()) find(Test::MembersX87, effects.x87Breach());
}

// ---- the memory watch -----------------------------------------------------------

namespace {

void copyRegion(MemorySnapshot& s, const simhost::ObjectMemory& m, std::size_t from, std::size_t to, const char* what) {
    if (to <= from) return;
    s.regions.push_back({m.ref, m.bytes + from, from, to - from, s.bytes.size(), what, !m.dead, m.guarded});
    s.bytes.insert(s.bytes.end(), m.bytes + from, m.bytes + to);
}

}  // namespace

void snapshot(MemorySnapshot& into, const simhost::Host& host, std::size_t from, simhost::Ref self,
              const std::vector<simhost::Ref>& arguments) {
    MemorySnapshot& s = into;
    s.from = from;
    s.regions.clear();
    s.bytes.clear();
    for (const simhost::ObjectMemory& m : host.objectMemory(from)) {
        if (m.dead) {
            if (m.bytes != nullptr) copyRegion(s, m, 0, m.size + m.guard, "memory");
            continue;
        }
        constexpr std::size_t refs = simhost::ObjectMemory::kReferencesAt;
        copyRegion(s, m, 0, refs, "header");
        copyRegion(s, m, refs + 4, m.dataStart, "header");
        // The library may write its own instance data: the receiver's, and an
        // argument's of one of the library's classes.
        const simhost::Class* cls = host.classOf(m.ref);
        const bool own = m.ref == self || (std::find(arguments.begin(), arguments.end(), m.ref) != arguments.end() &&
                                           cls != nullptr && cls->library != nullptr);
        if (!own) copyRegion(s, m, m.dataStart, m.size, "instance data");
        copyRegion(s, m, m.size, m.size + m.guard, "guard bytes after the instance data");
    }
}

void checkWrites(const MemorySnapshot& before, const simhost::Host& host, const CallAudit& audit) {
    for (const MemorySnapshot::Region& r : before.regions) {
        // A guarded object that died during the call took its pages with it:
        // a write after its death faulted there.
        if (r.live && r.guarded && !host.alive(r.object)) continue;
        const std::uint8_t* copy = before.bytes.data() + r.copy;
        if (std::memcmp(r.at, copy, r.size) == 0) continue;
        // An object that died during the call was filled by the host; its
        // guard bytes are still watched.
        if (r.live && !host.alive(r.object) && std::strcmp(r.what, "guard bytes after the instance data") != 0) continue;
        std::size_t first = 0;
        while (first < r.size && r.at[first] == copy[first]) ++first;
        audit.find(Test::MembersMemory, "wrote the " + std::string(r.what) + " of " + host.label(r.object) +
                                            " at byte " + std::to_string(r.offset + first) +
                                            ", which belongs to the host or to another object");
    }
    for (const simhost::ObjectMemory& m : host.objectMemory(before.from)) {
        if (m.dead) continue;
        std::int32_t inHeader;
        std::memcpy(&inHeader, m.bytes + simhost::ObjectMemory::kReferencesAt, sizeof inHeader);
        if (inHeader != m.references)
            audit.find(Test::MembersMemory, "wrote the reference count in the header of " + host.label(m.ref) +
                                                ": the host counts references only through REALLockObject and "
                                                "REALUnlockObject");
    }
}

}  // namespace plughost::check
