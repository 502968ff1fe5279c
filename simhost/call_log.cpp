// The call log's faults, those of other threads moved in on the host's.
#include "call_log.h"

namespace simhost {

const std::vector<Fault>& CallLog::faults() {
    const std::lock_guard<std::mutex> hold(strayLock_);
    for (std::string& what : strayCalls_) fault(std::move(what));
    strayCalls_.clear();
    return faults_;
}

void CallLog::strayCall(std::string what) {
    const std::lock_guard<std::mutex> hold(strayLock_);
    strayCalls_.push_back(std::move(what));
}

}  // namespace simhost
