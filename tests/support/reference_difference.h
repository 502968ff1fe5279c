// The date difference computed the slow, obvious way: the ordering as a
// comparison of six components, and every borrow one unit at a time, exactly
// as the loops are written down, in 32-bit wrapping arithmetic.  The real
// computation must agree with it on every input.  It runs once per unit
// borrowed, so it takes a step budget and gives up beyond it.
#pragma once

#include <cstdint>

#include "difference.h"

namespace reference {

inline std::int32_t add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

inline std::int32_t sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

inline bool leap(std::int32_t year) {
    if (year % 400 == 0) return true;
    if (year % 100 == 0) return false;
    return year % 4 == 0;
}

inline std::int32_t lengthOfMonth(std::int32_t month, std::int32_t year) {
    static const std::int32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 1000;
    return month == 2 && leap(year) ? 29 : lengths[month - 1];
}

// Answers false, with the record half done, once more than `budget` loop
// steps would be needed.
inline bool difference(DateDifferenceData& d, std::uint64_t budget = UINT64_MAX) {
    const std::int32_t end[6] = {d.EndYear, d.EndMonth, d.EndDay, d.EndHour, d.EndMinute, d.EndSecond};
    const std::int32_t start[6] = {d.StartYear, d.StartMonth, d.StartDay, d.StartHour, d.StartMinute, d.StartSecond};
    bool swap = false;
    for (int i = 0; i < 6; ++i) {
        if (end[i] < start[i]) {
            swap = true;
            break;
        }
        if (end[i] > start[i]) break;
    }
    d.Swap = swap;
    if (swap) {
        void* date = d.StartDate;
        d.StartDate = d.EndDate;
        d.EndDate = date;
        const std::uint8_t note = d.StartDateNotLocked;
        d.StartDateNotLocked = d.EndDateNotLocked;
        d.EndDateNotLocked = note;
        std::int32_t t;
        t = d.StartYear;
        d.StartYear = d.EndYear;
        d.EndYear = t;
        t = d.StartMonth;
        d.StartMonth = d.EndMonth;
        d.EndMonth = t;
        t = d.StartDay;
        d.StartDay = d.EndDay;
        d.EndDay = t;
        t = d.StartHour;
        d.StartHour = d.EndHour;
        d.EndHour = t;
        t = d.StartMinute;
        d.StartMinute = d.EndMinute;
        d.EndMinute = t;
        t = d.StartSecond;
        d.StartSecond = d.EndSecond;
        d.EndSecond = t;
    }

    std::int32_t year = sub(d.EndYear, d.StartYear);
    std::int32_t month = sub(d.EndMonth, d.StartMonth);
    std::int32_t day = sub(d.EndDay, d.StartDay);
    std::int32_t hour = sub(d.EndHour, d.StartHour);
    std::int32_t minute = sub(d.EndMinute, d.StartMinute);
    std::int32_t second = sub(d.EndSecond, d.StartSecond);
    std::int32_t m = d.EndMonth;

    std::uint64_t steps = 0;
    const auto spend = [&] { return ++steps <= budget; };
    while (second < 0) {
        if (!spend()) return false;
        second = add(second, 60);
        minute = sub(minute, 1);
    }
    while (minute < 0) {
        if (!spend()) return false;
        minute = add(minute, 60);
        hour = sub(hour, 1);
    }
    while (hour < 0) {
        if (!spend()) return false;
        hour = add(hour, 24);
        day = sub(day, 1);
    }
    while (day < 0) {
        if (!spend()) return false;
        m = sub(m, 1);
        while (m < 1) {
            if (!spend()) return false;
            m = add(m, 12);
        }
        const std::int32_t len = lengthOfMonth(m, d.EndYear);
        month = sub(month, 1);
        day = add(day, len);
    }
    while (month < 0) {
        if (!spend()) return false;
        month = add(month, 12);
        year = sub(year, 1);
    }

    d.Year = year;
    d.Month = month;
    d.Day = day;
    d.Hour = hour;
    d.Minute = minute;
    d.Second = second;
    return true;
}

}  // namespace reference
