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

class CallLog {
public:
    void add(std::string line) { lines_.push_back(std::move(line)); }
    const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

    void lifecycle(std::string run) { lifecycle_.push_back(std::move(run)); }
    const std::vector<std::string>& lifecycle() const { return lifecycle_; }

    void fault(std::string what) { faults_.push_back(Fault{std::move(what)}); }
    // The faults, those of other threads included.
    const std::vector<Fault>& faults();

    // A service called from a thread other than the host's: noted under a
    // lock of its own, from any thread, and a fault once the host's thread
    // asks for the faults.
    void strayCall(std::string what);

private:
    std::vector<std::string> lines_;
    std::vector<std::string> lifecycle_;
    std::vector<Fault> faults_;
    std::mutex strayLock_;
    std::vector<std::string> strayCalls_;
};

}  // namespace simhost
