// The call log's faults, those of other threads moved in on the host's.
#include "call_log.h"

namespace simhost {

// Keeps the log within its byte limit and hands out its lines and faults. Once one line is turned
// away, every later one is only counted, even one short enough to fit, so the kept lines stay an
// unbroken beginning.
void CallLog::add(std::string line) {
    if (notKept_ == 0 && bytes_ + line.size() <= kMaxLogBytes) {
        bytes_ += line.size();
        lines_.push_back(std::move(line));
        return;
    }
    ++notKept_;
}

const std::vector<std::string>& CallLog::lines() const {
    if (counted_ != notKept_) {
        std::string count = "... and " + std::to_string(notKept_) + " more not kept: the host keeps the first " +
                            std::to_string(kMaxLogBytes >> 20) + " MiB of its log";
        // The first count appends a line; later counts overwrite it.
        if (counted_ == 0)
            lines_.push_back(std::move(count));
        else
            lines_.back() = std::move(count);
        counted_ = notKept_;
    }
    return lines_;
}

const std::vector<Fault>& CallLog::faults() {
    const std::lock_guard<std::mutex> hold(strayLock_);
    // Moved and then cleared, so asking twice does not duplicate a fault.
    for (std::string& what : strayCalls_) fault(std::move(what), Place{});
    strayCalls_.clear();
    return faults_;
}

void CallLog::strayCall(std::string what) {
    const std::lock_guard<std::mutex> hold(strayLock_);
    strayCalls_.push_back(std::move(what));
}

}  // namespace simhost
