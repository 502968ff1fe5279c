// The date-difference computation: two points in time, given field by field,
// put in order and their difference read off as six separate counts, the
// way one subtracts on a calendar.  Plain data and arithmetic only; nothing
// here calls the host, so tests and the benchmark link it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The instance data of one DateDifferenceVKZ object.  The host reads every
// field in place as a direct-access property, so offsets and widths are fixed.
// Results and each group of inputs lie in the order day, month, year, minute,
// second, hour, while the computation works from the year down.
struct DateDifferenceData {
    std::uint8_t Swap;  // 1 when the last computation exchanged start and end
    // Bytes 1..3 are zero from the object's creation and, on a host whose
    // "REALLockObject" answers, never written.  Only a host whose lock did not
    // reach it gets a note here: 1 marks a date that holds no reference of the
    // object's, so that it is never unlocked.  A note goes with its date when
    // the two are exchanged.
    std::uint8_t StartDateNotLocked;
    std::uint8_t EndDateNotLocked;
    std::uint8_t unused;  // never written
    std::int32_t Day;
    std::int32_t Month;
    std::int32_t Year;
    std::int32_t Minute;
    std::int32_t Second;
    std::int32_t Hour;
    std::int32_t StartDay;
    std::int32_t StartMonth;
    std::int32_t StartYear;
    std::int32_t StartMinute;
    std::int32_t StartSecond;
    std::int32_t StartHour;
    std::int32_t EndDay;
    std::int32_t EndMonth;
    std::int32_t EndYear;
    std::int32_t EndMinute;
    std::int32_t EndSecond;
    std::int32_t EndHour;
    void* StartDate;  // the host Date that the start fields describe, or nil
    void* EndDate;
};

// Internal to the library that links them, so that its calls bind directly
// (and a call in tail position becomes a jump) without the detour that a
// symbol another module could replace would need.
#pragma GCC visibility push(hidden)
bool isLeapYear(std::int32_t year);
// Days that the day borrow takes from `month` (of `year`); 1000 for a number
// outside 1..12.
std::int32_t monthLength(std::int32_t month, std::int32_t year);
// Exchanges start and end (fields, dates and the dates' lock notes) when the
// end is the earlier one.
void orderDates(DateDifferenceData& data);
// Orders the inputs and writes the six counts.  Every field is used as it
// stands, in or out of calendar range, with 32-bit wrapping arithmetic; the
// result is that of borrowing one unit at a time, found in a bounded number
// of steps.  Always true.
bool computeDifference(DateDifferenceData& data);
#pragma GCC visibility pop

// ---- layout, as the host reads it ---------------------------------------------
#define DIFFERENCE_FIELD(field, offset) \
    static_assert(offsetof(DateDifferenceData, field) == (offset), "DateDifferenceData::" #field " must lie at byte " #offset)

static_assert(std::is_standard_layout_v<DateDifferenceData> && sizeof(DateDifferenceData) == 84);
DIFFERENCE_FIELD(Swap, 0);
DIFFERENCE_FIELD(StartDateNotLocked, 1);
DIFFERENCE_FIELD(EndDateNotLocked, 2);
DIFFERENCE_FIELD(unused, 3);
DIFFERENCE_FIELD(Day, 4);
DIFFERENCE_FIELD(Month, 8);
DIFFERENCE_FIELD(Year, 12);
DIFFERENCE_FIELD(Minute, 16);
DIFFERENCE_FIELD(Second, 20);
DIFFERENCE_FIELD(Hour, 24);
DIFFERENCE_FIELD(StartDay, 28);
DIFFERENCE_FIELD(StartMonth, 32);
DIFFERENCE_FIELD(StartYear, 36);
DIFFERENCE_FIELD(StartMinute, 40);
DIFFERENCE_FIELD(StartSecond, 44);
DIFFERENCE_FIELD(StartHour, 48);
DIFFERENCE_FIELD(EndDay, 52);
DIFFERENCE_FIELD(EndMonth, 56);
DIFFERENCE_FIELD(EndYear, 60);
DIFFERENCE_FIELD(EndMinute, 64);
DIFFERENCE_FIELD(EndSecond, 68);
DIFFERENCE_FIELD(EndHour, 72);
DIFFERENCE_FIELD(StartDate, 76);
DIFFERENCE_FIELD(EndDate, 80);

#undef DIFFERENCE_FIELD
