// The inputs of one date difference as Calc leaves them before it computes:
// the six fields of each date beside the two date references, every other
// byte 0.  The one place that says which field of DateDifferenceData holds
// which part of which date, for the tests, the fuzz target, the benchmark and
// the soak's model.
#pragma once

#include <array>
#include <cstdint>

#include "difference.h"

// One point in time, field by field.
struct DateFields {
    std::int32_t year, month, day, hour, minute, second;
};

// The twelve input fields in the order Calc reads them: the start's year,
// month, day, hour, minute and second, then the end's.
inline std::array<std::int32_t*, 12> inputFields(DateDifferenceData& d) {
    return {&d.StartYear, &d.StartMonth, &d.StartDay, &d.StartHour, &d.StartMinute, &d.StartSecond,
            &d.EndYear, &d.EndMonth, &d.EndDay, &d.EndHour, &d.EndMinute, &d.EndSecond};
}

// The instance data with both dates stored and nothing computed yet, from
// six values each, year first, as tables of inputs hold them.
inline DateDifferenceData differenceInput(const std::int32_t (&start)[6], const std::int32_t (&end)[6],
                                          void* startDate = nullptr, void* endDate = nullptr) {
    DateDifferenceData d{};
    const auto fields = inputFields(d);
    for (std::size_t i = 0; i < 6; ++i) {
        *fields[i] = start[i];
        *fields[6 + i] = end[i];
    }
    d.StartDate = startDate;
    d.EndDate = endDate;
    return d;
}

inline DateDifferenceData differenceInput(const DateFields& start, const DateFields& end, void* startDate = nullptr,
                                          void* endDate = nullptr) {
    const std::int32_t s[6] = {start.year, start.month, start.day, start.hour, start.minute, start.second};
    const std::int32_t e[6] = {end.year, end.month, end.day, end.hour, end.minute, end.second};
    return differenceInput(s, e, startDate, endDate);
}
