// A long seeded run of random operations on Tempora through the simulated
// host: dates with in-range and extreme fields, Calc with random, nil and
// identical dates, re-Calc, DifferenceVKZ, failing property reads, and
// objects and dates let go in random order.  After every step the objects
// touched must hold exactly what the model says (Empty, Computed or Partial)
// and every reference count must agree; at the end of each round nothing of
// the host may be alive and no fault recorded.
//
//     SOAK_OPERATIONS=N  operations in all (default 1000000; 100000 under ASan)
//     SOAK_SEED=S        the seed; a failure prints the one to repeat it with
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simhost.h"
#include "tempora_model.h"

namespace {

using reliability::ModelledServices;
using reliability::TemporaModel;
using simhost::Host;
using simhost::Ref;
using simhost::Value;

// The host's log and quarantine allocate at every call, which the address
// sanitizer makes ten times dearer: a shorter default run there.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kDefaultOperations = 100000;
#else
constexpr std::uint64_t kDefaultOperations = 1000000;
#endif
constexpr std::uint64_t kDefaultSeed = 20240917;
// Each round gets a fresh host, so that its quarantine of dead objects stays small.
constexpr std::uint64_t kOperationsPerRound = 100000;
constexpr std::size_t kMaxDates = 24;
constexpr std::size_t kMaxObjects = 16;

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

const std::int32_t kExtremes[] = {
    std::numeric_limits<std::int32_t>::min(),
    std::numeric_limits<std::int32_t>::min() + 1,
    -1000000,
    -400,
    -1,
    0,
    13,
    14,
    24,
    32,
    60,
    1000,
    1000000,
    std::numeric_limits<std::int32_t>::max() - 1,
    std::numeric_limits<std::int32_t>::max(),
};

class Round {
public:
    Round(std::mt19937_64& random, std::string& where) : random_(random), where_(where) {
        host_ = std::make_unique<Host>();
        host_->load(simhost::pluginPath("Tempora"));
        services_ = std::make_unique<ModelledServices>(host_->config());
        model_ = std::make_unique<TemporaModel>(host_->config(), *services_);
        cls_ = host_->findClass("DateDifferenceVKZ");
    }

    bool ready() const { return cls_ != nullptr; }

    // One random operation, then the check of what it touched.
    void step() {
        const unsigned pick = below(100);
        if (pick < 12)
            newDate(below(8) == 0);
        else if (pick < 20)
            newObject();
        else if (pick < 55)
            calc();
        else if (pick < 72)
            difference();
        else if (pick < 80)
            releaseDate();
        else if (pick < 88)
            releaseObject();
        else if (pick < 93)
            failAReadSoon();
        else
            leapYear();
        host_->clearLog();
    }

    // Every object and date against the model.
    void checkAll() {
        for (Ref o : objects_) checkObject(o);
        for (Ref d : dates_) checkCount(d);
    }

    // Lets go of everything; the host must end with nothing alive.
    void finish() {
        std::shuffle(objects_.begin(), objects_.end(), random_);
        std::shuffle(dates_.begin(), dates_.end(), random_);
        while (!objects_.empty()) releaseObject();
        while (!dates_.empty()) releaseDate();
        EXPECT_EQ(host_->liveObjects().size(), 0u) << where_ << ": objects alive at the end";
        std::string faults;
        for (const simhost::Fault& f : host_->faults()) faults += f.what + "\n";
        EXPECT_EQ(faults, "") << where_;
    }

    bool failed() const { return testing::Test::HasFailure(); }

private:
    unsigned below(unsigned n) { return static_cast<unsigned>(random_() % n); }

    std::int32_t field(std::int32_t low, std::int32_t high, bool extreme) {
        if (extreme && below(3) == 0) return kExtremes[below(std::size(kExtremes))];
        return low + static_cast<std::int32_t>(below(static_cast<unsigned>(high - low + 1)));
    }

    void newDate(bool extreme) {
        if (dates_.size() >= kMaxDates) return releaseDate();
        // Years near one another, so that many pairs differ in the small units.
        const std::int32_t year = below(4) == 0 ? field(-3000, 3000, extreme) : field(1998, 2002, extreme);
        const std::int32_t f[6] = {year, field(1, 12, extreme), field(1, 31, extreme),
                                   field(0, 23, extreme), field(0, 59, extreme), field(0, 59, extreme)};
        Ref d = host_->newDate(f[0], f[1], f[2], f[3], f[4], f[5]);
        model_->noteDate(d, f[0], f[1], f[2], f[3], f[4], f[5]);
        model_->hold(d);
        dates_.push_back(d);
        checkCount(d);
    }

    void newObject() {
        if (objects_.size() >= kMaxObjects) return releaseObject();
        Ref o = host_->newInstance("DateDifferenceVKZ");
        ASSERT_NE(o, nullptr) << where_;
        model_->newObject(o);
        objects_.push_back(o);
        checkObject(o);
    }

    // A random date, sometimes nil.
    Ref someDate() {
        if (dates_.empty() || below(12) == 0) return nullptr;
        return dates_[below(static_cast<unsigned>(dates_.size()))];
    }

    void calc() {
        if (objects_.empty()) return newObject();
        Ref self = objects_[below(static_cast<unsigned>(objects_.size()))];
        Ref start = someDate();
        Ref end = below(10) == 0 ? start : someDate();
        const Ref old[2] = {model_->object(self)->data.StartDate, model_->object(self)->data.EndDate};
        const bool want = model_->calc(self, start, end);
        const Value got = host_->call(self, "Calc", {Value::object(start), Value::object(end)});
        EXPECT_EQ(got, Value::boolean(want)) << where_ << ": Calc";
        checkObject(self);
        for (Ref d : {start, end, old[0], old[1]})
            if (d != nullptr) checkCount(d);
    }

    void difference() {
        Ref receiver = someDate();
        if (receiver == nullptr) return;
        Ref end = below(8) == 0 ? receiver : someDate();
        const Value got = host_->call(receiver, "DifferenceVKZ", {Value::object(end)});
        // A failed call's object is gone again; the model gets a stand-in.
        static int standIn;
        Ref made = got.ref != nullptr ? got.ref : static_cast<Ref>(&standIn);
        const Ref want = model_->difference(receiver, end, made);
        EXPECT_EQ(got.ref, want) << where_ << ": DifferenceVKZ";
        if (got.ref != nullptr) {
            if (objects_.size() >= kMaxObjects) releaseObject();
            objects_.push_back(got.ref);
            checkObject(got.ref);
        }
        for (Ref d : {receiver, end})
            if (d != nullptr) checkCount(d);
    }

    void releaseDate() {
        if (dates_.empty()) return;
        const std::size_t i = below(static_cast<unsigned>(dates_.size()));
        Ref d = dates_[i];
        dates_.erase(dates_.begin() + static_cast<std::ptrdiff_t>(i));
        model_->release(d);
        host_->unlock(d);
        checkCount(d);
    }

    void releaseObject() {
        if (objects_.empty()) return;
        const std::size_t i = below(static_cast<unsigned>(objects_.size()));
        Ref o = objects_[i];
        const Ref held[2] = {model_->object(o)->data.StartDate, model_->object(o)->data.EndDate};
        objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(i));
        model_->release(o);
        host_->unlock(o);
        EXPECT_FALSE(host_->alive(o)) << where_ << ": a released object is still alive";
        for (Ref d : held)
            if (d != nullptr) checkCount(d);
    }

    // The next Calc fails at one of its twelve reads, leaving it Partial.
    void failAReadSoon() {
        host_->config().failPropertyReadAt = static_cast<int>(model_->hostReads() + 1 + below(12));
    }

    void leapYear() {
        const std::int32_t year = below(2) == 0 ? static_cast<std::int32_t>(random_()) : field(1500, 2500, false);
        EXPECT_EQ(host_->callShared("DateDifferenceVKZ", "isLeapYear", {Value::of(year)}),
                  Value::boolean(reference::leap(year)))
            << where_ << ": isLeapYear(" << year << ")";
    }

    void checkObject(Ref o) {
        const auto* data = reinterpret_cast<const DateDifferenceData*>(host_->instanceData(o, *cls_));
        ASSERT_NE(data, nullptr) << where_;
        const reliability::ModelledDifference* want = model_->object(o);
        ASSERT_NE(want, nullptr) << where_;
        const std::string d = reliability::compareDifference(*data, *want);
        EXPECT_EQ(d, "") << where_ << ": " << host_->label(o) << " in state "
                         << reliability::stateOf(*data, data->Year | data->Month | data->Day | data->Hour |
                                                            data->Minute | data->Second | data->Swap)
                         << ", inputs " << data->StartYear << "-" << data->StartMonth << "-" << data->StartDay << " "
                         << data->StartHour << ":" << data->StartMinute << ":" << data->StartSecond << " to "
                         << data->EndYear << "-" << data->EndMonth << "-" << data->EndDay << " " << data->EndHour << ":"
                         << data->EndMinute << ":" << data->EndSecond;
        EXPECT_EQ(host_->refCount(o), want->references) << where_ << ": " << host_->label(o);
    }

    void checkCount(Ref d) {
        EXPECT_EQ(host_->refCount(d), model_->references(d)) << where_ << ": " << host_->label(d);
    }

    std::mt19937_64& random_;
    std::string& where_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<ModelledServices> services_;
    std::unique_ptr<TemporaModel> model_;
    const simhost::Class* cls_ = nullptr;
    std::vector<Ref> dates_;
    std::vector<Ref> objects_;
};

TEST(Soak, RandomOperationsKeepEveryObjectAndCountAsModelled) {
    const std::uint64_t operations = fromEnvironment("SOAK_OPERATIONS", kDefaultOperations);
    const std::uint64_t seed = fromEnvironment("SOAK_SEED", kDefaultSeed);
    std::mt19937_64 random(seed);
    std::string where;
    const auto began = std::chrono::steady_clock::now();

    for (std::uint64_t done = 0; done < operations && !testing::Test::HasFailure();) {
        Round round(random, where);
        ASSERT_TRUE(round.ready()) << "Tempora registered no DateDifferenceVKZ";
        const std::uint64_t end = std::min(operations, done + kOperationsPerRound);
        for (; done < end; ++done) {
            where = "SOAK_SEED=" + std::to_string(seed) + " operation " + std::to_string(done);
            round.step();
            if (done % 1000 == 999) round.checkAll();
            if (round.failed()) break;
        }
        where = "SOAK_SEED=" + std::to_string(seed) + " end of the round before operation " + std::to_string(done);
        round.finish();
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("soak: %llu operations, seed %llu, %.1f s\n", static_cast<unsigned long long>(operations),
                static_cast<unsigned long long>(seed), seconds);
    if (testing::Test::HasFailure())
        std::printf("repeat with SOAK_SEED=%llu SOAK_OPERATIONS=%llu\n", static_cast<unsigned long long>(seed),
                    static_cast<unsigned long long>(operations));
}

}  // namespace
