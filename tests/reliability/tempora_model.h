// What Tempora's members should do to a simulated host, worked out apart
// from the plug-in: which wrapper calls reach the host (a slot binds at first
// use, a null answer is asked again), how every reference count moves, and
// the instance data each DateDifferenceVKZ must hold afterwards, its results
// taken from the step-by-step reference of the borrow loops.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "difference_input.h"
#include "reference_difference.h"
#include "resolver_rules.h"
#include "simhost.h"

namespace reliability {

using simhost::Ref;

// The plug-in's view of the resolver: an entry is bound once it was answered,
// and until then every call asks again and may be answered null.
class ModelledServices {
public:
    explicit ModelledServices(const simhost::HostConfig& config) : config_(config) {}

    bool reaches(const std::string& entry) {
        if (bound_.count(entry) != 0) return true;
        const simhost::ResolverRules rules{config_.absent, config_.nullFirst, config_.version.has_value()};
        if (!answers_.answers(entry, rules)) return false;
        bound_.insert(entry);
        return true;
    }

private:
    const simhost::HostConfig& config_;
    std::set<std::string> bound_;
    simhost::ResolverAnswers answers_;
};

// One DateDifferenceVKZ as the model expects it.
struct ModelledDifference {
    DateDifferenceData data{};  // the expected instance data, byte for byte
    bool resultsKnown = true;   // false: the reference gave up, results unchecked
    int references = 0;
};

class TemporaModel {
public:
    // Borrow steps the reference may take before the model stops checking the
    // six results of that computation (the inputs and the order still are).
    static constexpr std::uint64_t kReferenceBudget = 1u << 16;

    TemporaModel(const simhost::HostConfig& config, ModelledServices& services) : config_(config), services_(services) {}

    // ---- what the test does itself, unlogged ----
    void hold(Ref object, int references = 1) { counts_[object] += references; }
    void newObject(Ref object) { objects_[object].references = 1; }
    // The test drops one reference; at the last one the host destroys it.
    void release(Ref object) { unlockReached(object); }

    // ---- the plug-in's members ----
    bool calc(Ref self, Ref start, Ref end) {
        ModelledDifference& o = objects_.at(self);
        clear(o);
        if (start == nullptr || end == nullptr) return false;
        o.data.StartDate = start;
        o.data.EndDate = end;
        if (!lock(start)) o.data.StartDateNotLocked = 1;
        if (!lock(end)) o.data.EndDateNotLocked = 1;
        const Fields startFields = fieldsOf(start);
        const Fields endFields = fieldsOf(end);
        const auto into = inputFields(o.data);
        for (int i = 0; i < 12; ++i) {
            if (!read()) return false;
            *into[i] = i < 6 ? startFields.value[i] : endFields.value[i - 6];
        }
        DateDifferenceData computed = o.data;
        o.resultsKnown = reference::difference(computed, kReferenceBudget);
        if (!o.resultsKnown) {
            // The order and the inputs are settled before any borrow.
            computed.Year = computed.Month = computed.Day = 0;
            computed.Hour = computed.Minute = computed.Second = 0;
        }
        o.data = computed;
        return true;
    }

    // Answers the object that the host will make, or nil.
    Ref difference(Ref receiver, Ref end, Ref madeByHost) {
        if (!services_.reaches("PluginNewInstance") || config_.newInstanceAnswersNil || madeByHost == nullptr)
            return nullptr;
        newObject(madeByHost);
        if (calc(madeByHost, receiver, end)) return madeByHost;
        unlock(madeByHost);
        return nullptr;
    }

    void noteDate(Ref date, std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                  std::int32_t minute, std::int32_t second) {
        dates_[date] = Fields{{year, month, day, hour, minute, second}};
    }

    // ---- what the host should show ----
    int references(Ref object) const {
        const auto o = objects_.find(object);
        if (o != objects_.end()) return o->second.references;
        const auto c = counts_.find(object);
        return c != counts_.end() ? c->second : 0;
    }
    const ModelledDifference* object(Ref self) const {
        const auto o = objects_.find(self);
        return o != objects_.end() ? &o->second : nullptr;
    }
    bool alive(Ref object) const { return references(object) > 0; }
    const std::map<Ref, ModelledDifference>& objects() const { return objects_; }
    const std::map<Ref, int>& counts() const { return counts_; }
    std::uint64_t hostReads() const { return hostReads_; }

private:
    struct Fields {
        std::int32_t value[6];  // year, month, day, hour, minute, second
    };

    Fields fieldsOf(Ref date) const {
        const auto d = dates_.find(date);
        return d != dates_.end() ? d->second : Fields{};
    }

    bool read() {
        if (!services_.reaches("REALGetPropValueInt")) return false;
        ++hostReads_;
        return static_cast<std::int64_t>(hostReads_) != config_.failPropertyReadAt;
    }

    bool lock(Ref object) {
        if (!services_.reaches("REALLockObject")) return false;
        auto o = objects_.find(object);
        if (o != objects_.end())
            ++o->second.references;
        else
            ++counts_[object];
        return true;
    }

    void unlock(Ref object) {
        if (services_.reaches("REALUnlockObject")) unlockReached(object);
    }

    void unlockReached(Ref object) {
        auto o = objects_.find(object);
        if (o == objects_.end()) {
            if (--counts_[object] == 0) counts_.erase(object);
            return;
        }
        if (--o->second.references > 0) return;
        clear(o->second);  // the destructor
        objects_.erase(o);
    }

    void clear(ModelledDifference& o) {
        Ref start = o.data.StartDate;
        Ref end = o.data.EndDate;
        const bool startLocked = o.data.StartDateNotLocked == 0;
        const bool endLocked = o.data.EndDateNotLocked == 0;
        o.data = DateDifferenceData{};
        o.resultsKnown = true;
        if (start != nullptr && startLocked) unlock(start);
        if (end != nullptr && endLocked) unlock(end);
    }

    const simhost::HostConfig& config_;
    ModelledServices& services_;
    std::map<Ref, Fields> dates_;
    std::map<Ref, int> counts_;                  // dates: references the model expects
    std::map<Ref, ModelledDifference> objects_;  // live DateDifferenceVKZ objects
    std::uint64_t hostReads_ = 0;
};

// The instance data that the host holds for `self`, against the model.
// Answers an empty string when they agree, else the first field that differs.
inline std::string compareDifference(const DateDifferenceData& got, const ModelledDifference& want) {
    const auto field = [](const char* name, std::int64_t g, std::int64_t w) {
        return g == w ? std::string() : std::string(name) + " is " + std::to_string(g) + ", expected " + std::to_string(w);
    };
    std::string d;
    const auto check = [&](const char* name, std::int64_t g, std::int64_t w) {
        if (d.empty()) d = field(name, g, w);
    };
    const DateDifferenceData& w = want.data;
    check("Swap", got.Swap, w.Swap);
    check("StartDateNotLocked", got.StartDateNotLocked, w.StartDateNotLocked);
    check("EndDateNotLocked", got.EndDateNotLocked, w.EndDateNotLocked);
    check("byte 3", got.unused, 0);
    check("StartDate", reinterpret_cast<std::intptr_t>(got.StartDate), reinterpret_cast<std::intptr_t>(w.StartDate));
    check("EndDate", reinterpret_cast<std::intptr_t>(got.EndDate), reinterpret_cast<std::intptr_t>(w.EndDate));
    check("StartYear", got.StartYear, w.StartYear);
    check("StartMonth", got.StartMonth, w.StartMonth);
    check("StartDay", got.StartDay, w.StartDay);
    check("StartHour", got.StartHour, w.StartHour);
    check("StartMinute", got.StartMinute, w.StartMinute);
    check("StartSecond", got.StartSecond, w.StartSecond);
    check("EndYear", got.EndYear, w.EndYear);
    check("EndMonth", got.EndMonth, w.EndMonth);
    check("EndDay", got.EndDay, w.EndDay);
    check("EndHour", got.EndHour, w.EndHour);
    check("EndMinute", got.EndMinute, w.EndMinute);
    check("EndSecond", got.EndSecond, w.EndSecond);
    if (want.resultsKnown) {
        check("Year", got.Year, w.Year);
        check("Month", got.Month, w.Month);
        check("Day", got.Day, w.Day);
        check("Hour", got.Hour, w.Hour);
        check("Minute", got.Minute, w.Minute);
        check("Second", got.Second, w.Second);
    }
    return d;
}

// Empty, Computed or Partial, as the object's fields show it.
inline const char* stateOf(const DateDifferenceData& d, bool computed) {
    if (d.StartDate == nullptr && d.EndDate == nullptr) return "Empty";
    return computed ? "Computed" : "Partial";
}

}  // namespace reliability
