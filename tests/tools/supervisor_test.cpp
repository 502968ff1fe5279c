// The limits over a child process, as the parent's watchdog applies them to
// the shared page's counters: the start of a process on a slow machine is no
// call's or unit's time, and each limit runs out when its own clock says so.
#include <chrono>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "supervisor_parent.h"

using namespace plughost::supervision;
using plughost::Limit;
using plughost::RunLimits;

namespace {

struct Watched {
    explicit Watched(RunLimits l) : limits(std::move(l)), start(Clock::now()), watchdog(limits, start) {}
    // The watchdog's answer `seconds` after the run began.
    Limit at(double seconds) {
        return watchdog.check(*page, start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }
    void running() const { page->phase.store(kRunning); }
    void progress() const { page->progress.fetch_add(1); }
    void nextUnit() const { page->unit.fetch_add(1); }

    RunLimits limits;
    Clock::time_point start;
    std::unique_ptr<Page> page = std::make_unique<Page>();
    Watchdog watchdog;
};

RunLimits oneSecondEach() {
    RunLimits limits;
    limits.callSeconds = 1;
    limits.unitSeconds = 3;
    return limits;
}

TEST(Watchdog, AChildThatStartsSlowlyHasItsUnitsWholeTime) {
    Watched w(oneSecondEach());
    EXPECT_EQ(w.at(0), Limit::None);
    EXPECT_EQ(w.at(40), Limit::None) << "forty seconds of starting a process are no call's";
    w.running();
    EXPECT_EQ(w.at(40.5), Limit::None);
    w.progress();
    EXPECT_EQ(w.at(41.4), Limit::None);
    w.progress();
    EXPECT_EQ(w.at(42.3), Limit::None);
    EXPECT_EQ(w.at(43.2), Limit::Unit) << "the unit's 3 s count from its start, not the process's";
}

TEST(Watchdog, EachLimitRunsOutOnItsOwnClock) {
    {
        Watched w(oneSecondEach());
        EXPECT_EQ(w.at(0), Limit::None);
        EXPECT_EQ(w.at(kStartSeconds - 1), Limit::None);
        EXPECT_EQ(w.at(kStartSeconds + 1), Limit::Start);
    }
    {
        Watched w(oneSecondEach());
        w.running();
        EXPECT_EQ(w.at(0), Limit::None);
        EXPECT_EQ(w.at(1.5), Limit::Call) << "no progress for more than a call's second";
    }
    {
        Watched w(oneSecondEach());
        w.running();
        EXPECT_EQ(w.at(0), Limit::None);
        for (double t = 0.8; t < 3; t += 0.8) {
            w.progress();
            EXPECT_EQ(w.at(t), Limit::None) << t;
        }
        w.nextUnit();
        EXPECT_EQ(w.at(3.1), Limit::None) << "the next unit starts its own time";
        w.progress();
        EXPECT_EQ(w.at(3.9), Limit::None);
    }
    {
        RunLimits limits = oneSecondEach();
        limits.runSeconds = 5;
        Watched w(limits);
        EXPECT_EQ(w.at(0), Limit::None);
        EXPECT_EQ(w.at(5.5), Limit::Run) << "the run's budget counts its start as well";
    }
}

}  // namespace
