// The date-difference computation: ordering, subtraction and the borrows.
#include "difference.h"

#include <atomic>

namespace {

// Lengths of January .. December, in a common year and in a leap year.
extern const std::uint8_t kDaysInMonth[2][12];

// The days that k months lend when the cursor stands on month c and steps
// back through December of the year before: days[leap][c][k], k = 0..12.
// Row 0 is December's again, so that the row of the month before an end
// month in 1..12 is the end month less one, with no exception for January.
struct MonthRuns {
    std::uint16_t days[2][13][13];
};
extern const MonthRuns kMonthRuns;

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

// The multiples of 25 among 32-bit integers are 25k for k in -m..m, m the
// largest k with 25k in range.  Times the inverse of 25 modulo 2^32 they give
// k and nothing else does, so a multiplication and a comparison tell them:
// the test that the build for speed makes of year % 25 by itself, written
// out so that the build for size does not divide.
constexpr std::uint32_t kInverseOf25 = 0xC28F5C29u;
constexpr std::uint32_t kLargestMultiplier = 0x7FFFFFFFu / 25;  // m
static_assert(25u * kInverseOf25 == 1u);

constexpr bool multipleOf25(std::int32_t year) {
    return static_cast<std::uint32_t>(year) * kInverseOf25 + kLargestMultiplier <= 2 * kLargestMultiplier;
}

constexpr bool multipleOf25IsExact() {
    constexpr std::int32_t largest = 25 * static_cast<std::int32_t>(kLargestMultiplier);
    for (const std::int32_t year : {INT32_MIN, INT32_MIN + 1, -largest - 1, -largest, largest, largest + 1, INT32_MAX})
        if (multipleOf25(year) != (year % 25 == 0)) return false;
    for (std::int32_t year = -2000; year <= 2000; ++year)
        if (multipleOf25(year) != (year % 25 == 0)) return false;
    return true;
}
static_assert(multipleOf25IsExact());

// Divisible by 4 and either not by 100 or by 400.  Among multiples of 4, the
// multiples of 100 are those of 25, and among those the multiples of 400 are
// those of 16: a multiple of 25 must be one of 16, any other year one of 4,
// one bit test with a mask chosen without a branch.
[[gnu::always_inline]] inline bool leapYear(std::int32_t year) {
    const std::uint32_t mask = multipleOf25(year) ? 15 : 3;
    return (static_cast<std::uint32_t>(year) & mask) == 0;
}

// Adds `unit` to `count` and takes one from `larger` for as long as `count`
// is negative, all borrows at once: `count` ends in 0 .. unit-1.  The unit is
// a constant, so the division compiles to a multiplication.  Forced inline,
// as is the leap-year rule: the DLL's build for size would call out for a
// few instructions and move the counts through the stack on every call.
template <std::uint32_t unit>
[[gnu::always_inline]] inline void borrowCycles(std::int32_t& count, std::int32_t& larger) {
    const std::uint32_t borrows = (deficitOf(count) + (unit - 1)) / unit;
    count = wrapAdd(count, borrows * unit);
    larger = wrapSub(larger, borrows);
}

// Calendar fields never lack more than one unit: `count` takes one, and
// false when that is not enough, with nothing taken from `larger`.  The sign
// after the addition is the test, so a count that borrows costs an addition
// and a branch beyond the test that every count makes.
template <std::int32_t unit>
[[gnu::always_inline]] inline bool borrowOne(std::int32_t& count, std::int32_t& larger) {
    if (count >= 0) return true;
    count += unit;
    if (count < 0) return false;
    larger = wrapSub(larger, 1);
    return true;
}

// After a count has taken whole cycles, the next one may lack any number of
// units, or none; one lacking a single unit also comes out of the division.
template <std::uint32_t unit>
[[gnu::always_inline]] inline void borrowAny(std::int32_t& count, std::int32_t& larger) {
    if (count < 0) borrowCycles<unit>(count, larger);
}

// ceil(deficit / 31) for a deficit of 1 .. 366, as floor((deficit + 30) * 2115 / 2^16):
// one multiplication and a shift where the division would take a correction
// step as well; the range is checked whole below.
constexpr std::uint32_t monthsOf31Covering(std::uint32_t deficit) {
    return (deficit + 30) * 2115 >> 16;
}

constexpr bool monthsOf31CoveringIsExact() {
    for (std::uint32_t deficit = 1; deficit <= 366; ++deficit)
        if (monthsOf31Covering(deficit) != (deficit + 30) / 31) return false;
    return true;
}
static_assert(monthsOf31CoveringIsExact());

// The day borrow.  Each borrow steps the month cursor back, starting from the
// end month, and adds the length of the month it lands on.  Only the first
// step can land below 1 (and is brought into 1..12) or wrap from the least
// integer to the greatest; after it the cursor either counts down through
// months above 12, each lending 1000, or runs round 12..1, where every twelve
// steps lend one year of `endYear`, 365 or 366 days.  So the borrows come in
// runs, each found in one step, and a rest of at most a year, read from a
// table of month runs.  Each part answers the whole years and the months
// borrowed and leaves the day count in 0 .. the lender's length - 1.

// The months that a day borrow takes: whole years of twelve, and a rest of
// 0..12 read from the month runs.
struct DayBorrows {
    std::uint32_t years;
    std::uint32_t months;
};

// The runs from the cursor of row `row` (the month, or 0 for December), for
// a deficit of 1 .. 2^31.
[[gnu::always_inline]] inline DayBorrows calendarDayBorrows(std::int32_t& day, std::uint32_t deficit, std::uint32_t row,
                                                            std::int32_t endYear) {
    // Whole years while the deficit stays above zero after them.  The year's
    // length is not a constant, so one division answers the years and the
    // rest together, with no way for each length.
    const bool leap = leapYear(endYear);
    const std::uint16_t* runs = kMonthRuns.days[leap][row];
    const std::uint32_t yearLength = 365u + leap;
    const std::uint32_t years = (deficit - 1) / yearLength;
    deficit = (deficit - 1) % yearLength + 1;

    // The rest, 1 .. 366, takes the fewest months from the cursor back that
    // cover it; no month lends more than 31, so ceil(deficit / 31) is never
    // too many and at most one more is ever needed (both checked below).
    std::uint32_t months = monthsOf31Covering(deficit);
    months += runs[months] < deficit;
    day = static_cast<std::int32_t>(runs[months] - deficit);
    return {years, months};
}

[[gnu::always_inline]] inline bool inCalendar(std::int32_t month) {
    return static_cast<std::uint32_t>(month) - 1 < 12;
}

// The days that the typical day borrow takes, for an end month in 1..12: the
// month before lends them (December for an end in January), February by the
// leap-year rule.  The lengths of 30 and 31 come from a mask of the end
// months whose lender has 31 days: no table, so the build for a shared
// object needs no address of its data on this path.
constexpr std::uint32_t kEndMonthsAfter31 = 1u << 1 | 1u << 2 | 1u << 4 | 1u << 6 | 1u << 8 | 1u << 9 | 1u << 11;

[[gnu::always_inline]] inline std::int32_t lenderDays(std::int32_t endMonth, std::int32_t endYear) {
    if (endMonth == 3) return 28 + leapYear(endYear);
    return 30 + static_cast<std::int32_t>(kEndMonthsAfter31 >> endMonth & 1);
}

// The fence is for the compiler only (no instruction): each pair goes
// through two registers in turn, instead of all fourteen values being loaded
// first and the registers that takes being saved and restored.  Forced
// inline: the DLL's build for size would call out for each pair, at more
// than the exchange itself costs.
template <class T>
[[gnu::always_inline]] inline void exchange(T& a, T& b) {
    T t = a;
    a = b;
    b = t;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Only on a host where a lock failed do the notes differ.
[[gnu::noinline]] void exchangeNotes(DateDifferenceData& d) {
    exchange(d.StartDateNotLocked, d.EndDateNotLocked);
}

// The components, from the year down, as the ordering compares them.
enum Component {
    kYear,
    kMonth,
    kDay,
    kHour,
    kMinute,
    kSecond,
};

// Exchanges the two groups in place, with the dates and the dates' notes,
// for an end found earlier at component `from`: every component above it is
// equal in both, and exchanging them would write back the bytes already
// there, so they are left as they are.  Equal notes (both zero on every host
// that locks) are left unwritten too.  Every entry ends in the same steps,
// so the compiler keeps one copy of them and each entry runs into the next.
// The first fence has the exchange read its fields afresh, so that the
// comparisons before it keep one operand in memory.  The seconds go last,
// and their difference is taken from the two values on their way rather
// than read back.
template <Component from>
[[gnu::always_inline]] inline std::int32_t exchangeFrom(DateDifferenceData& d) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if constexpr (from <= kYear) exchange(d.StartYear, d.EndYear);
    if constexpr (from <= kMonth) exchange(d.StartMonth, d.EndMonth);
    if constexpr (from <= kDay) exchange(d.StartDay, d.EndDay);
    if constexpr (from <= kHour) exchange(d.StartHour, d.EndHour);
    if constexpr (from <= kMinute) exchange(d.StartMinute, d.EndMinute);
    d.Swap = 1;
    exchange(d.StartDate, d.EndDate);
    if (d.StartDateNotLocked != d.EndDateNotLocked) exchangeNotes(d);
    // The old start second is the new end second.
    const std::int32_t newEnd = d.StartSecond, newStart = d.EndSecond;
    d.StartSecond = newStart;
    d.EndSecond = newEnd;
    return wrapDifference(newEnd, newStart);
}

// The dates already in order: the second difference as it stands.
[[gnu::always_inline]] inline std::int32_t inOrder(DateDifferenceData& d) {
    d.Swap = 0;
    return wrapDifference(d.EndSecond, d.StartSecond);
}

// Orders the dates by the first component above the second in which they
// differ and sets the second difference, or answers false when all of those
// are equal and the seconds alone decide.  Each component is compared once
// and the flags of that comparison choose the way (exchange, in order, or
// the next component), never a flag turned into a value and tested again.
[[gnu::always_inline]] inline bool orderAboveSeconds(DateDifferenceData& d, std::int32_t& second) {
    if (d.EndYear != d.StartYear)
        second = d.EndYear < d.StartYear ? exchangeFrom<kYear>(d) : inOrder(d);
    else if (d.EndMonth != d.StartMonth)
        second = d.EndMonth < d.StartMonth ? exchangeFrom<kMonth>(d) : inOrder(d);
    else if (d.EndDay != d.StartDay)
        second = d.EndDay < d.StartDay ? exchangeFrom<kDay>(d) : inOrder(d);
    else if (d.EndHour != d.StartHour)
        second = d.EndHour < d.StartHour ? exchangeFrom<kHour>(d) : inOrder(d);
    else if (d.EndMinute != d.StartMinute)
        second = d.EndMinute < d.StartMinute ? exchangeFrom<kMinute>(d) : inOrder(d);
    else
        return false;
    return true;
}

// The seconds decide, every other component being equal.
[[gnu::always_inline]] inline std::int32_t orderBySeconds(DateDifferenceData& d) {
    return d.EndSecond < d.StartSecond ? exchangeFrom<kSecond>(d) : inOrder(d);
}

// Puts the dates in order and answers the second difference.
[[gnu::always_inline]] inline std::int32_t order(DateDifferenceData& d) {
    std::int32_t second;
    if (orderAboveSeconds(d, second)) return second;
    return orderBySeconds(d);
}

// The year and month counts once the day count is final, from the month
// count less the rest of months that the days took and the whole years they
// took besides.  A count left in -12..11 borrows at most one year more than
// those, without a division.  Any other, which only fields outside the
// calendar leave, takes the years as twelve months each and then whole
// cycles of twelve; both ways end in the same two stores.
[[gnu::always_inline]] inline bool finishFromMonths(DateDifferenceData& d, std::int32_t month, std::uint32_t years) {
    if (static_cast<std::uint32_t>(month) + 12 < 24) {
        if (month < 0) {
            month += 12;
            ++years;
        }
    } else {
        month = wrapSub(month, years * 12);
        years = 0;
        if (month < 0) {
            years = (deficitOf(month) + 11) / 12;
            month = wrapAdd(month, years * 12);
        }
    }
    d.Month = month;
    d.Year = wrapSub(wrapDifference(d.EndYear, d.StartYear), years);
    return true;
}

// The month count before the day borrow takes its months, read afresh from
// the record.
[[gnu::always_inline]] inline std::int32_t monthDifference(const DateDifferenceData& d) {
    return wrapDifference(d.EndMonth, d.StartMonth);
}

// What the far months leave of a month count, after the day runs wrote the
// year count less their whole years: those years go back to the month count
// as twelve months each, which then takes whole cycles of twelve.
[[gnu::noinline]] bool finishFromFarMonthCount(DateDifferenceData& d, std::int32_t month) {
    const std::int32_t yearCount = wrapDifference(d.EndYear, d.StartYear);
    const std::uint32_t years = static_cast<std::uint32_t>(wrapDifference(yearCount, d.Year));
    return finishFromMonths(d, wrapSub(month, years * 12), 0);
}

// The day runs from row `row` for `deficit`, after `monthsBefore` months that
// lent 1000 days each; finishes the record.  The year count less the whole
// years is written as soon as they are known and the month count is read
// from the record after the runs (the fence, no instruction, keeps the
// compiler from reading it earlier), so that neither takes a register while
// the runs are read.
[[gnu::always_inline]] inline bool finishFromRuns(DateDifferenceData& d, std::uint32_t deficit, std::uint32_t row,
                                                  std::uint32_t monthsBefore) {
    std::int32_t day;
    const DayBorrows borrows = calendarDayBorrows(day, deficit, row, d.EndYear);
    d.Year = wrapSub(wrapDifference(d.EndYear, d.StartYear), borrows.years);
    d.Day = day;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::int32_t month = wrapSub(monthDifference(d), borrows.months + monthsBefore);
    if (static_cast<std::uint32_t>(month) + 12 >= 24) return finishFromFarMonthCount(d, month);
    if (month < 0) {
        month += 12;
        d.Year = wrapSub(d.Year, 1);
    }
    d.Month = month;
    return true;
}

// A day borrow that one month does not cover, from an end month of 13 or
// less: its first step lands on row `cursor` = the end month less one (0 is
// December's row), or below, brought into 0..11 by steps of twelve, one
// step without a division for the months just below the calendar.  Out of
// line, so that the typical path keeps its registers and needs no address of
// the table.
[[gnu::noinline]] bool finishFromDays(DateDifferenceData& d, std::int32_t day) {
    std::int32_t cursor = wrapSub(d.EndMonth, 1);
    if (cursor < 0) {
        cursor += 12;
        if (cursor < 0) cursor = wrapAdd(cursor, 12 * ((deficitOf(cursor) + 11) / 12));
    }
    return finishFromRuns(d, deficitOf(day), static_cast<std::uint32_t>(cursor), 0);
}

// The runs from December after `above12` months above 12 that lent 1000 days
// each and did not cover the borrow.
[[gnu::noinline]] bool finishFromDecember(DateDifferenceData& d, std::uint32_t deficit, std::uint32_t above12) {
    return finishFromRuns(d, deficit, 12, above12);
}

// A day borrow from an end month above 13, whose first step lands on a month
// above 12: such months lend 1000 each down to 12, and finish the borrow
// where they cover it, or else lend theirs before the runs from December.
// The runs are out of line, so that months that cover the borrow need no
// address of the table.
[[gnu::noinline]] bool finishFromMonthsAbove12(DateDifferenceData& d, std::int32_t day) {
    const std::uint32_t above12 = static_cast<std::uint32_t>(wrapSub(d.EndMonth, 1)) - 12;
    const std::uint32_t deficit = deficitOf(day);
    const std::uint32_t needed = (deficit + 999) / 1000;
    if (needed > above12) return finishFromDecember(d, deficit - above12 * 1000, above12);
    // No whole years: with a constant 0 the finish leaves them out.
    d.Day = wrapAdd(day, needed * 1000);
    return finishFromMonths(d, wrapSub(monthDifference(d), needed), 0);
}

// A day count below zero once the time counts are final, by the month that
// the first step lands on: above 12 (the least integer steps to the greatest)
// or not.
[[gnu::always_inline]] inline bool finishFromDayDeficit(DateDifferenceData& d, std::int32_t day) {
    if (wrapSub(d.EndMonth, 1) > 12) return finishFromMonthsAbove12(d, day);
    return finishFromDays(d, day);
}

// The whole record from the ordered fields and the second and minute counts
// taken from them, every count taking whole cycles at once: the path of a
// second, minute or hour count that one unit does not cover.
[[gnu::noinline]] bool borrowWholeCycles(DateDifferenceData& d, std::int32_t second, std::int32_t minute) {
    borrowAny<60>(second, minute);
    d.Second = second;
    std::int32_t hour = wrapDifference(d.EndHour, d.StartHour);
    borrowAny<60>(minute, hour);
    d.Minute = minute;
    std::int32_t day = wrapDifference(d.EndDay, d.StartDay);
    borrowAny<24>(hour, day);
    d.Hour = hour;
    if (day >= 0) {
        d.Day = day;
        return finishFromMonths(d, monthDifference(d), 0);
    }
    return finishFromDayDeficit(d, day);
}

// The same from the fields alone, for a minute or hour count that one unit
// does not cover: the counts above it are taken again.
[[gnu::noinline]] bool borrowWholeCyclesFromFields(DateDifferenceData& d) {
    return borrowWholeCycles(d, wrapDifference(d.EndSecond, d.StartSecond), wrapDifference(d.EndMinute, d.StartMinute));
}

// ---- dates that differ in the second alone ------------------------------
// Every count above the second is zero then, and a second count below zero
// comes only from a difference that passed the greatest integer and wrapped:
// it lacks 1 .. 2^31.  Each of its borrows leaves the next count below zero,
// so the three of them come to ceil(deficit / 86400) whole days at once, and
// what the last day leaves over, 0 .. 86399 seconds, is read off as hours,
// minutes and seconds, each in range: one division by a constant where the
// borrows one count at a time take three, and none of the counts above it
// computed from the fields.
constexpr std::uint32_t kSecondsPerDay = 24 * 60 * 60;

// left / 3600 for left in 0..86399 and left / 60 for left in 0..3599, as a
// multiplication and a shift each.  Both sides only grow with `left`, so
// agreeing at the two ends of every step of the quotient they agree between.
constexpr std::uint32_t hoursIn(std::uint32_t left) {
    return left * 37283 >> 27;
}

constexpr std::uint32_t minutesIn(std::uint32_t left) {
    return left * 2185 >> 17;
}

template <std::uint32_t unit, std::uint32_t steps>
constexpr bool agreesWithDivision(std::uint32_t (*quotient)(std::uint32_t)) {
    for (std::uint32_t q = 0; q < steps; ++q)
        if (quotient(q * unit) != q || quotient(q * unit + unit - 1) != q) return false;
    return true;
}
static_assert(agreesWithDivision<3600, 24>(hoursIn) && agreesWithDivision<60, 60>(minutesIn));

// An end month of -10..13 steps first to -11..12, a calendar month once
// those below 1 take twelve; its row in the month runs (0 for December).
[[gnu::always_inline]] inline bool firstStepInCalendar(std::int32_t endMonth) {
    return static_cast<std::uint32_t>(endMonth) + 10 < 24;
}

[[gnu::always_inline]] inline std::uint32_t rowOfFirstStep(std::int32_t endMonth) {
    std::int32_t cursor = endMonth - 1;
    if (cursor < 0) cursor += 12;
    return static_cast<std::uint32_t>(cursor);
}

// The whole record after the ordering, for a second count that lacks
// `deficit`.  The day runs are read here for the end months near the
// calendar, with the month and year counts known to be zero before them.
[[gnu::noinline]] bool finishFromSecondDeficit(DateDifferenceData& d, std::uint32_t deficit) {
    const std::uint32_t days = (deficit - 1) / kSecondsPerDay + 1;
    const std::uint32_t left = kSecondsPerDay - 1 - (deficit - 1) % kSecondsPerDay;
    const std::uint32_t hour = hoursIn(left);
    const std::uint32_t belowHour = left - hour * 3600;
    const std::uint32_t minute = minutesIn(belowHour);
    d.Second = static_cast<std::int32_t>(belowHour - minute * 60);
    d.Minute = static_cast<std::int32_t>(minute);
    d.Hour = static_cast<std::int32_t>(hour);
    if (!firstStepInCalendar(d.EndMonth)) return finishFromDayDeficit(d, -static_cast<std::int32_t>(days));
    // The runs take 1..12 months: 12 less them are left of a month count of
    // zero, which borrows one year besides the whole years.
    std::int32_t day;
    const DayBorrows borrows = calendarDayBorrows(day, days, rowOfFirstStep(d.EndMonth), d.EndYear);
    d.Day = day;
    d.Month = static_cast<std::int32_t>(12 - borrows.months);
    d.Year = -static_cast<std::int32_t>(borrows.years + 1);
    return true;
}

}  // namespace

bool isLeapYear(std::int32_t year) {
    return leapYear(year);
}

std::int32_t monthLength(std::int32_t month, std::int32_t year) {
    if (month < 1 || month > 12) return 1000;
    return kDaysInMonth[isLeapYear(year)][month - 1];
}

void orderDates(DateDifferenceData& d) {
    order(d);
}

// The calendar path, in the one frame of this function: each count is taken,
// borrows one unit from the next larger when it is negative and is written
// as soon as it is final, so that few values are live at once.  A time count
// that one unit does not cover sends the record to the path of whole cycles,
// a day count that one month does not cover to the day runs, each out of
// line; a month count that one year does not cover takes whole years here.
// One frame rather than an ordering that hands on to a calendar function:
// the hand-off and the second frame cost more instructions than the
// calendar arithmetic of a typical pair.  Dates equal above the second
// leave every count above it zero and never enter the calendar path.
bool computeDifference(DateDifferenceData& d) {
    std::int32_t second;
    if (!orderAboveSeconds(d, second)) {
        second = orderBySeconds(d);
        if (second < 0) return finishFromSecondDeficit(d, deficitOf(second));
        d.Second = second;
        d.Day = d.Month = d.Year = d.Minute = d.Hour = 0;
        return true;
    }
    std::int32_t minute = wrapDifference(d.EndMinute, d.StartMinute);
    // On failure borrowOne has added one unit, taken back for the whole cycles.
    if (!borrowOne<60>(second, minute)) return borrowWholeCycles(d, second - 60, minute);
    d.Second = second;
    std::int32_t hour = wrapDifference(d.EndHour, d.StartHour);
    if (!borrowOne<60>(minute, hour)) return borrowWholeCyclesFromFields(d);
    d.Minute = minute;
    std::int32_t day = wrapDifference(d.EndDay, d.StartDay);
    if (!borrowOne<24>(hour, day)) return borrowWholeCyclesFromFields(d);
    d.Hour = hour;
    std::int32_t month = wrapDifference(d.EndMonth, d.StartMonth);
    if (day < 0) {
        if (!inCalendar(d.EndMonth)) return finishFromDayDeficit(d, day);
        const std::int32_t lent = lenderDays(d.EndMonth, d.EndYear);
        day += lent;
        if (day < 0) return finishFromDays(d, day - lent);
        month = wrapSub(month, 1);
    }
    d.Day = day;
    std::int32_t year = wrapDifference(d.EndYear, d.StartYear);
    if (!borrowOne<12>(month, year)) {
        year = wrapSub(year, 1);
        borrowCycles<12>(month, year);
    }
    d.Month = month;
    d.Year = year;
    return true;
}

// ---- tables -----------------------------------------------------------------

namespace {

constexpr std::uint8_t kDaysInMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

constexpr MonthRuns monthRuns() {
    MonthRuns runs{};
    for (int leap = 0; leap < 2; ++leap)
        for (int c = 1; c <= 12; ++c)
            for (int k = 1, month = c; k <= 12; ++k, month = month == 1 ? 12 : month - 1)
                runs.days[leap][c][k] = static_cast<std::uint16_t>(runs.days[leap][c][k - 1] + kDaysInMonth[leap][month - 1]);
    for (auto& year : runs.days)
        for (int k = 0; k <= 12; ++k) year[0][k] = year[12][k];
    return runs;
}

// Built by the compiler: no code runs at load time.
constinit const MonthRuns kMonthRuns = monthRuns();

// The day borrow takes ceil(deficit / 31) months and one more at most.
constexpr bool oneMonthMoreAtMost() {
    const MonthRuns all = monthRuns();
    for (const auto& year : all.days)
        for (int c = 1; c <= 12; ++c)
            for (std::uint32_t deficit = 1; deficit <= year[c][12]; ++deficit) {
                const std::uint16_t* runs = year[c];
                const std::uint32_t months = monthsOf31Covering(deficit);
                if (months > 12 || (runs[months] < deficit && (months == 12 || runs[months + 1] < deficit))) return false;
            }
    return true;
}
static_assert(oneMonthMoreAtMost());

}  // namespace
