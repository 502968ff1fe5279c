// The date-difference computation: ordering, subtraction and the borrows.
#include "difference.h"

namespace {

// The counts are 32-bit two's-complement and wrap as the host's integers do.
// The arithmetic runs in uint32_t, where wrapping is defined, and converts back.
std::int32_t wrapAdd(std::int32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}

std::int32_t wrapSub(std::int32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - b);
}

std::int32_t wrapDifference(std::int32_t end, std::int32_t start) {
    return wrapSub(end, static_cast<std::uint32_t>(start));
}

// How far a negative count lies below zero: 1 .. 2^31.
std::uint32_t deficitOf(std::int32_t count) {
    return 0u - static_cast<std::uint32_t>(count);
}

// Adds `unit` to `count` and takes one from `larger` for as long as `count`
// is negative, all borrows at once: `count` ends in 0 .. unit-1.
void borrow(std::int32_t& count, std::int32_t& larger, std::uint32_t unit) {
    if (count >= 0) return;
    const std::uint32_t borrows = (deficitOf(count) + (unit - 1)) / unit;
    count = wrapAdd(count, borrows * unit);
    larger = wrapSub(larger, borrows);
}

// The day borrow.  Each borrow steps the month cursor back, starting from the
// end month, and adds the length of the month it lands on.  Only the first
// step can land below 1 (and is brought into 1..12) or wrap from the least
// integer to the greatest; after it the cursor either counts down through
// months above 12, each lending 1000, or runs round 12..1, where every twelve
// steps lend one year of `endYear`, 365 or 366 days.  So the borrows come in
// three runs, each found in one step, and at most twelve single months.
void borrowDays(std::int32_t& day, std::int32_t& month, std::int32_t endMonth, std::int32_t endYear) {
    if (day >= 0) return;
    std::uint32_t deficit = deficitOf(day);
    std::uint32_t borrows = 0;

    std::int32_t cursor = wrapSub(endMonth, 1);
    if (cursor < 1) cursor = static_cast<std::int32_t>(((static_cast<std::int64_t>(cursor) - 1) % 12 + 12) % 12 + 1);

    if (cursor > 12) {
        const std::uint32_t stepsAbove12 = static_cast<std::uint32_t>(cursor) - 12;
        const std::uint32_t needed = (deficit + 999) / 1000;
        if (needed <= stepsAbove12) {
            day = wrapAdd(day, needed * 1000);
            month = wrapSub(month, needed);
            return;
        }
        deficit -= stepsAbove12 * 1000;
        borrows = stepsAbove12;
        cursor = 12;
    }

    // Whole years while the deficit stays above zero after them.
    const std::uint32_t daysInYear = isLeapYear(endYear) ? 366 : 365;
    const std::uint32_t years = (deficit - 1) / daysInYear;
    deficit -= years * daysInYear;
    borrows += years * 12;

    for (;;) {
        const std::uint32_t length = static_cast<std::uint32_t>(monthLength(cursor, endYear));
        ++borrows;
        if (length >= deficit) {
            day = static_cast<std::int32_t>(length - deficit);
            break;
        }
        deficit -= length;
        cursor = cursor == 1 ? 12 : cursor - 1;
    }
    month = wrapSub(month, borrows);
}

template <class T>
void exchange(T& a, T& b) {
    T t = a;
    a = b;
    b = t;
}

}  // namespace

bool isLeapYear(std::int32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::int32_t monthLength(std::int32_t month, std::int32_t year) {
    switch (month) {
        case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
        case 4: case 6: case 9: case 11: return 30;
        case 2: return isLeapYear(year) ? 29 : 28;
        default: return 1000;
    }
}

void orderDates(DateDifferenceData& d) {
    const std::int32_t ends[] = {d.EndYear, d.EndMonth, d.EndDay, d.EndHour, d.EndMinute, d.EndSecond};
    const std::int32_t starts[] = {d.StartYear, d.StartMonth, d.StartDay, d.StartHour, d.StartMinute, d.StartSecond};
    bool endIsEarlier = false;
    for (int i = 0; i < 6; ++i) {
        if (ends[i] != starts[i]) {
            endIsEarlier = ends[i] < starts[i];
            break;
        }
    }
    d.Swap = endIsEarlier ? 1 : 0;
    if (!endIsEarlier) return;
    exchange(d.StartDate, d.EndDate);
    exchange(d.StartDay, d.EndDay);
    exchange(d.StartMonth, d.EndMonth);
    exchange(d.StartYear, d.EndYear);
    exchange(d.StartMinute, d.EndMinute);
    exchange(d.StartSecond, d.EndSecond);
    exchange(d.StartHour, d.EndHour);
}

bool computeDifference(DateDifferenceData& d) {
    orderDates(d);
    std::int32_t year = wrapDifference(d.EndYear, d.StartYear);
    std::int32_t month = wrapDifference(d.EndMonth, d.StartMonth);
    std::int32_t day = wrapDifference(d.EndDay, d.StartDay);
    std::int32_t hour = wrapDifference(d.EndHour, d.StartHour);
    std::int32_t minute = wrapDifference(d.EndMinute, d.StartMinute);
    std::int32_t second = wrapDifference(d.EndSecond, d.StartSecond);

    borrow(second, minute, 60);
    borrow(minute, hour, 60);
    borrow(hour, day, 24);
    borrowDays(day, month, d.EndMonth, d.EndYear);
    borrow(month, year, 12);

    d.Year = year;
    d.Month = month;
    d.Day = day;
    d.Hour = hour;
    d.Minute = minute;
    d.Second = second;
    return true;
}
