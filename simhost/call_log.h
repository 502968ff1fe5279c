// The call log: what the host saw happen, in order.  Resolver requests and
// service calls ("resolve NAME", "REALLockObject(Date#2)"), constructor and
// destructor runs, and the protocol faults the host noticed.  Internal to
// simhost.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "simhost.h"

namespace simhost {

// The log keeps its first lines up to this many bytes: a plug-in that calls
// the host without end (a million resolver requests for names of 4 KB) is
// counted from there on, in one last line that says how many were not kept.
constexpr std::size_t kMaxLogBytes = std::size_t{16} << 20;

class CallLog {
public:
    void add(std::string line);
    // Whether the next line is kept, rather than counted.
    bool keeping() const { return notKept_ == 0; }
    // One more line counted, not kept: for a caller that would build it only
    // to have it dropped.
    void countOne() { ++notKept_; }
    // The lines kept, and when some were not, a last one that says how many.
    const std::vector<std::string>& lines() const;
    void clear() {
        lines_.clear();
        bytes_ = notKept_ = counted_ = 0;
    }

    void lifecycle(std::string run) { lifecycle_.push_back(std::move(run)); }
    const std::vector<std::string>& lifecycle() const { return lifecycle_; }

    void fault(std::string what, Place place, Ref object = nullptr) {
        faults_.push_back(Fault{std::move(what), std::move(place), object});
    }
    // The faults, those of other threads included.
    const std::vector<Fault>& faults();

    // A write the host's guards found where the call had no business
    // (objects.h): its words, and the call's place.
    void memoryFault(std::string what, Place place) { memoryFaults_.push_back(Fault{std::move(what), std::move(place)}); }
    const std::vector<Fault>& memoryFaults() const { return memoryFaults_; }

    // A service called from a thread other than the host's: noted under a
    // lock of its own, from any thread, and a fault once the host's thread
    // asks for the faults.  It is the library's, as a whole: no member of
    // it was running on that thread for the host.
    void strayCall(std::string what);

private:
    mutable std::vector<std::string> lines_;  // the kept, and the count's line once there is one
    std::size_t bytes_ = 0;
    std::size_t notKept_ = 0;
    mutable std::size_t counted_ = 0;  // what the count's line says
    std::vector<std::string> lifecycle_;
    std::vector<Fault> faults_;
    std::vector<Fault> memoryFaults_;
    std::mutex strayLock_;
    std::vector<std::string> strayCalls_;
};

}  // namespace simhost
