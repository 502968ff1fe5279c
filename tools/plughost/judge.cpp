// plughost's one road into plug-in code: the Judge of every call a command
// makes (see judge.h).
#include "judge.h"

#include <algorithm>
#include <cstring>

#include "host_scenarios.h"
#include "printer.h"

namespace plughost {

using simhost::Place;
using simhost::PlaceKind;
using simhost::Ref;

CallWith CallMadeWith::data(std::string calling) const {
    CallWith out;
    out.fill = fill;
    out.arguments.reserve(arguments.size());
    for (const std::string* a : arguments) out.arguments.push_back(*a);
    out.calling = std::move(calling);
    return out;
}

Judge::Judge(simhost::Host& host, std::optional<std::uint16_t> hostIndex, Sink sink)
    : host_(host), hostIndex_(hostIndex), sink_(std::move(sink)), takesBack_(simhost::HostScenario{{}, host.config()}.answersAtOnce("REALUnlockObject")), next_(simhost::pluginCallWatch()) {
    simhost::setPluginCallWatch(this);
    simhost::setNativeCallAudit(this);
}

Judge::~Judge() {
    simhost::setNativeCallAudit(nullptr);
    simhost::setPluginCallWatch(next_);
}

// ---- what runs ------------------------------------------------------------------

void Judge::entering(const simhost::PluginCall& call) {
    // A constructor or destructor the life runs outside the member's call
    // may take locks too.
    if (active_ && !callingMember_ && running_.empty()) {
        outerCall_ = call.describe();
        takeCounts();
    }
    running_.push_back(call.place());
    if (next_ != nullptr) next_->entering(call);
}

void Judge::returned() {
    if (active_ && !callingMember_ && running_.size() == 1) noteLocks(outerCall_);
    if (!running_.empty()) running_.pop_back();
    if (next_ != nullptr) next_->returned();
}

void Judge::threw(const std::string& what) {
    if (next_ != nullptr) next_->threw(what);
}

void Judge::mapped(std::string_view library, std::uintptr_t code) {
    if (next_ != nullptr) next_->mapped(library, code);
}

// ---- findings ---------------------------------------------------------------------

void Judge::findAt(Check check, const Place& place, std::string reason, std::string calling) const {
    Finding f;
    f.check = check;
    f.place = place;
    if (hostIndex_) f.hosts.push_back(*hostIndex_);
    if (with_ != nullptr) f.with = with_->data(std::move(calling));
    f.reason = std::move(reason);
    sink_(std::move(f));
}

void Judge::find(Check check, std::string reason) const { findAt(check, *where_, std::move(reason)); }

void Judge::called(const simhost::NativeCallEffects& effects) {
    if (!active_) return;
    if (effects.stackKept() && effects.registersKept() && effects.x87Kept()) return;
    // The member under test by its declaration; a constructor or destructor
    // around it, or a call nested in it, by what the host calls it, with the
    // member whose life it was part of.
    const bool member = callingMember_ && running_.size() == 1;
    const Place& where = member ? *calling_ : running_.empty() ? *where_
                                                               : running_.back();
    const bool ofMember = where_->kind != PlaceKind::Class && where_->kind != PlaceKind::Library;
    const std::string calling = member || !ofMember ? std::string() : findingPlace(*where_);
    if (!effects.stackKept()) findAt(Test::MembersStack, where, effects.stackBreach(), calling);
    if (!effects.registersKept()) findAt(Test::MembersRegisters, where, effects.registerBreach(), calling);
    if (!effects.x87Kept()) findAt(Test::MembersX87, where, effects.x87Breach(), calling);
}

// ---- a life -----------------------------------------------------------------------

void Judge::begin(const Place& where, const CallMadeWith& with) {
    where_ = &where;
    with_ = &with;
    active_ = true;
    faultsJudged_ = host_.faults().size();
    memoryFaultsJudged_ = host_.memoryFaults().size();
    // Every object older than the life has been taken back by now (each
    // life's are released at its end), so what it leaves alive is among these.
    watchedFrom();
    firstObject_ = made_;
    lockedIn_.clear();
    owned_.clear();
    ownedCounts_.clear();
    excused_.clear();
    passed_.clear();
}

void Judge::own(Ref object) {
    if (object == nullptr) return;
    owned_.push_back(object);
    ownedCounts_.push_back(host_.refCount(object));
}

void Judge::excuse(Ref object) { excused_.push_back(object); }

std::size_t Judge::watchedFrom() {
    made_ = host_.objectsMade();
    constexpr std::size_t kRecent = 64;
    return made_ > kRecent ? made_ - kRecent : 0;
}

void Judge::copyRegion(const simhost::ObjectMemory& m, std::size_t from, std::size_t to, const char* what) {
    if (to <= from) return;
    regions_.push_back({m.ref, m.bytes + from, from, to - from, bytes_.size(), what, !m.dead});
    bytes_.insert(bytes_.end(), m.bytes + from, m.bytes + to);
}

void Judge::beforeCall(const Place& member, Ref self) {
    calling_ = &member;
    takeCounts();
    regionsFrom_ = watchedFrom();
    regions_.clear();
    bytes_.clear();
    for (const simhost::ObjectMemory& m : host_.objectMemory(regionsFrom_)) {
        if (m.dead) {
            if (m.bytes != nullptr) copyRegion(m, 0, m.size + m.guard, "memory");
            continue;
        }
        // The header, the bytes before the data and the fill after it the
        // host checks itself after every call (Host::memoryFaults).  The
        // library may write its own instance data: the receiver's, and an
        // argument's of one of the library's classes.
        const simhost::Class* cls = host_.classOf(m.ref);
        const bool given = std::find(owned_.begin(), owned_.end(), m.ref) != owned_.end() ||
                           std::find(passed_.begin(), passed_.end(), m.ref) != passed_.end();
        const bool own = m.ref == self || (given && cls != nullptr && cls->library != nullptr);
        if (!own) copyRegion(m, m.dataStart, m.size, "instance data");
    }
    findFaults(*where_, false);  // those of making the receiver and the arguments
}

void Judge::afterCall() {
    passed_.clear();
    noteLocks(calling_->className + (calling_->member.empty() ? "" : "." + calling_->member));
    findFaults(*calling_, true);
    for (const Region& r : regions_) {
        // An object that died during the call was filled by the host, or
        // when guarded took its pages with it (a write after its death
        // faulted there).
        if (r.live && !host_.alive(r.object)) continue;
        const std::uint8_t* copy = bytes_.data() + r.copy;
        if (std::memcmp(r.at, copy, r.size) == 0) continue;
        std::size_t first = 0;
        while (first < r.size && r.at[first] == copy[first]) ++first;
        findAt(Test::MembersMemory, *calling_, "wrote byte " + std::to_string(r.offset + first) + " of the " + std::string(r.what) + " of " + host_.label(r.object) + ", which belongs to the host or to another object");
    }
}

void Judge::takeCounts() {
    countsBefore_.clear();
    for (const simhost::ObjectMemory& m : host_.objectMemory(firstObject_)) countsBefore_.push_back(m.references);
}

void Judge::noteLocks(const std::string& by) {
    const std::vector<simhost::ObjectMemory> objects = host_.objectMemory(firstObject_);
    lockedIn_.resize(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::int32_t before = i < countsBefore_.size() ? countsBefore_[i] : 0;
        if (!objects[i].dead && objects[i].references > before)
            lockedIn_[i] = (i < countsBefore_.size() ? "locked by " : "made by ") + by;
    }
}

void Judge::end() {
    // Each argument's count is back where it was once the call's objects are gone.
    for (std::size_t i = 0; i < owned_.size(); ++i) {
        const int now = host_.refCount(owned_[i]);
        if (now < ownedCounts_[i])
            find(Test::MembersReferences, host_.label(owned_[i]) + " lost " + std::to_string(ownedCounts_[i] - now) +
                                              " of the references its owner holds: the library released what it "
                                              "never took");
        else if (now > ownedCounts_[i] && takesBack_)
            find(Test::MembersReferences, host_.label(owned_[i]) + " keeps " + std::to_string(now - ownedCounts_[i]) +
                                              " more references once the library's objects are gone: a lock never "
                                              "released");
    }
    active_ = false;
    for (Ref o : owned_)
        if (host_.alive(o)) host_.unlock(o);
    // The faults of taking the objects back, and of the code that ran.
    findFaults(*where_, false);
    // Anything the life left alive is a leak, where the host could take it
    // back, named with the code whose call made it or last locked it.
    std::string leaked;
    std::size_t leaks = 0;
    std::vector<std::pair<std::string, std::size_t>> lockers;
    const std::vector<simhost::ObjectMemory> objects = host_.objectMemory(firstObject_);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i].dead) continue;
        Ref o = objects[i].ref;
        ++leaks;
        if (leaks <= 3) leaked += (leaked.empty() ? "" : ", ") + host_.label(o);
        while (host_.alive(o)) host_.unlock(o);
        const std::string& by = i < lockedIn_.size() ? lockedIn_[i] : std::string();
        if (by.empty()) continue;
        const auto seen = std::find_if(lockers.begin(), lockers.end(), [&](const auto& l) { return l.first == by; });
        if (seen == lockers.end())
            lockers.emplace_back(by, 1);
        else
            ++seen->second;
    }
    std::string lockedBy;
    for (const auto& [member, count] : lockers)
        lockedBy += ", " + member +
                    (lockers.size() > 1 || count < leaks ? " (" + std::to_string(count) + ")" : "");
    if (leaks > 0 && takesBack_)
        find(Test::MembersReferences, "left " + std::to_string(leaks) + (leaks == 1 ? " object" : " objects") +
                                          " alive (" + leaked + (leaks > 3 ? ", ..." : "") +
                                          ") once the call's objects were gone" + lockedBy);
    findDeadWritten(firstObject_, *where_);
    with_ = nullptr;
}

void Judge::findFaults(const Place& at, bool ofCall) {
    const std::vector<simhost::Fault>& faults = host_.faults();
    for (; faultsJudged_ < faults.size(); ++faultsJudged_) {
        const simhost::Fault& f = faults[faultsJudged_];
        if (f.object != nullptr && std::find(excused_.begin(), excused_.end(), f.object) != excused_.end()) continue;
        findAt(Test::MembersHostFaults, ofCall || f.place.className.empty() ? at : f.place, f.what);
    }
    // What the host found written before an object's data or just past it,
    // after a call.
    const std::vector<simhost::Fault>& writes = host_.memoryFaults();
    for (; memoryFaultsJudged_ < writes.size(); ++memoryFaultsJudged_) {
        const simhost::Fault& f = writes[memoryFaultsJudged_];
        findAt(Test::MembersMemory, ofCall || f.place.className.empty() ? at : f.place, f.what);
    }
}

void Judge::findDeadWritten(std::size_t from, const Place& at) {
    std::size_t written = 0;
    std::string named;
    for (const simhost::ObjectMemory& m : host_.objectMemory(from)) {
        // A guarded object's pages go when it dies: a write there faulted.
        if (!m.dead || m.bytes == nullptr) continue;
        if (std::find(deadWritten_.begin(), deadWritten_.end(), m.ref) != deadWritten_.end()) continue;
        bool intact = true;
        for (std::size_t i = m.dataStart; i < m.size && intact; ++i) intact = m.bytes[i] == 0xDD;
        if (intact) continue;
        deadWritten_.push_back(m.ref);
        if (++written <= 3) named += (named.empty() ? "" : ", ") + host_.label(m.ref);
    }
    if (written > 0)
        findAt(Test::MembersMemory, at,
               "the data of " + std::to_string(written) + (written == 1 ? " object" : " objects") + " (" + named +
                   (written > 3 ? ", ..." : "") + ") was written after it died: the library kept a reference it had released");
}

}  // namespace plughost
