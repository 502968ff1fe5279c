// plughost's supervisor, inside: the parent's side, which watches a child
// (supervisor.h): what the child and plug-in code write, how the child
// ended, the limits over it, and that ending explained as an outcome.
#pragma once

#include <cstdint>
#include <string>

#include "supervisor_channel.h"

namespace plughost::supervision {

// ---- what plug-in code wrote ---------------------------------------------------

// One stream of the child's output: the first kRelayedOutputBytes kept, the
// rest counted.
class OutputRelay {
public:
    explicit OutputRelay(const char* stream) : stream_(stream) {}
    void feed(const char* data, std::size_t size) {
        total_ += size;
        const std::size_t room = kRelayedOutputBytes - std::min(kept_.size(), kRelayedOutputBytes);
        kept_.append(data, std::min(room, size));
    }
    // Forgets the lines that start with `mark`: what the verdict already says.
    void drop(std::string_view mark) {
        std::string kept;
        for (std::size_t start = 0; start < kept_.size();) {
            std::size_t end = kept_.find('\n', start);
            end = end == std::string::npos ? kept_.size() : end + 1;
            const std::string_view line = std::string_view(kept_).substr(start, end - start);
            if (line.substr(0, mark.size()) == mark)
                total_ -= line.size();
            else
                kept.append(line);
            start = end;
        }
        kept_ = std::move(kept);
    }
    // One line each, escaped and marked; then how much was not shown.
    void relay() const;

private:
    const char* stream_;
    std::string kept_;
    std::uint64_t total_ = 0;
};

// The child's stderr as the parent keeps it, to read a sanitizer's or the
// system loader's report and to show when the fault is plughost's own: its
// start and its end.
class ErrorText {
public:
    void feed(const char* data, std::size_t size) {
        const std::size_t toHead = std::min(kHead - std::min(head_.size(), kHead), size);
        head_.append(data, toHead);
        data += toHead;
        size -= toHead;
        if (size == 0) return;
        beyondHead_ += size;
        tail_.append(data, size);
        if (tail_.size() > 2 * kTail) tail_.erase(0, tail_.size() - kTail);
    }
    std::string text() const {
        const std::size_t tail = std::min(tail_.size(), kTail);
        const std::uint64_t dropped = beyondHead_ - tail;
        return head_ + (dropped > 0 ? "\n[" + std::to_string(dropped) + " bytes not shown]\n" : "") +
               tail_.substr(tail_.size() - tail);
    }

private:
    static constexpr std::size_t kHead = 64 * 1024, kTail = 16 * 1024;
    std::string head_, tail_;
    std::uint64_t beyondHead_ = 0;
};

// How a child ended, as the parent saw it.
struct ChildEnd {
    Limit expired = Limit::None;
    bool exited = false;  // else killed by a signal (Linux) or ended by an exception (Windows)
    int exitStatus = 0;
    std::string signal;  // what ended it otherwise, in words
};

// What a child process may take to come to its units.  Starting a Windows
// program under wine on a machine of two busy cores has taken more than 30 s;
// a child that never comes is rare enough to wait for.
constexpr double kStartSeconds = 120;

// The limits over one child, by the page's counters and the parent's clock.
class Watchdog {
public:
    Watchdog(const RunLimits& limits, Clock::time_point runStart) : limits_(limits), runStart_(runStart) {}

    // Which limit has run out, if any, seen at `now`.
    Limit check(const Page& page, Clock::time_point now) {
        const std::uint32_t progress = page.progress.load(std::memory_order_acquire);
        const std::uint32_t unit = page.unit.load(std::memory_order_acquire);
        if (!started_ || progress != progress_) progress_ = progress, progressAt_ = now;
        if (!started_ || unit != unit_) unit_ = unit, unitAt_ = now, progressAt_ = now;
        if (!started_) childStart_ = now;
        started_ = true;
        const auto over = [&](Clock::time_point since, double seconds) {
            return seconds > 0 && std::chrono::duration<double>(now - since).count() > seconds;
        };
        if (over(runStart_, limits_.runSeconds)) return Limit::Run;
        // Until the child comes to its units, what it does is starting a
        // process, however slowly the machine does that: no call is due yet,
        // and the first unit's time has not begun.
        if (page.phase.load(std::memory_order_acquire) == kStarting) {
            progressAt_ = unitAt_ = now;
            if (over(childStart_, kStartSeconds)) return Limit::Start;
        }
        if (over(unitAt_, limits_.unitSeconds)) return Limit::Unit;
        if (over(progressAt_, limits_.callSeconds)) return Limit::Call;
        return Limit::None;
    }
    Clock::time_point unitStart() const { return started_ ? unitAt_ : runStart_; }
    Clock::time_point childStart() const { return started_ ? childStart_ : runStart_; }

private:
    const RunLimits& limits_;
    Clock::time_point runStart_;
    bool started_ = false;
    std::uint32_t progress_ = 0, unit_ = 0;
    Clock::time_point progressAt_{}, unitAt_{}, childStart_{};
};

// What the parent gathered of one child.
struct ChildRun {
    ChildEnd end;
    ErrorText errors;
};

// How ld.so says that it gave up on a file, on stderr.
constexpr const char* kLoaderAssertion = "Inconsistency detected by ld.so: ";

// The state, the line and what the line is made of, of a child that ended
// before its unit's result came, or that failed at its exit.
// `plughostsOwn`: the fault is plughost's own, and what the child wrote to
// stderr is for its developer to see.
void explainEnding(const Page& page, const ChildRun& child, const RunLimits& limits, UnitOutcome& outcome,
                   bool& plughostsOwn);
// "1 s (--timeout)", "6 s in all (6 x --timeout)"
std::string limitText(const RunLimits& limits, Limit limit);

}  // namespace plughost::supervision
