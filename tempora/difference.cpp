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
    if (runs[months] < deficit) ++months;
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

// Puts the dates in order and answers the second difference.  Decided by the
// first component, from the year down, in which the two differ.  Each
// component is compared once and the flags of that comparison choose the
// way (exchange, in order, or the next component), never a flag turned into
// a value and tested again.
[[gnu::always_inline]] inline std::int32_t order(DateDifferenceData& d) {
    if (d.EndYear != d.StartYear) return d.EndYear < d.StartYear ? exchangeFrom<kYear>(d) : inOrder(d);
    if (d.EndMonth != d.StartMonth) return d.EndMonth < d.StartMonth ? exchangeFrom<kMonth>(d) : inOrder(d);
    if (d.EndDay != d.StartDay) return d.EndDay < d.StartDay ? exchangeFrom<kDay>(d) : inOrder(d);
    if (d.EndHour != d.StartHour) return d.EndHour < d.StartHour ? exchangeFrom<kHour>(d) : inOrder(d);
    if (d.EndMinute != d.StartMinute) return d.EndMinute < d.StartMinute ? exchangeFrom<kMinute>(d) : inOrder(d);
    if (d.EndSecond < d.StartSecond) return exchangeFrom<kSecond>(d);
    return inOrder(d);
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

// The day runs from row `row` for `deficit`, after `monthsBefore` months that
// lent 1000 days each; finishes the record.  The month count is read from the
// record after the runs (the fence, no instruction, keeps the compiler from
// reading it earlier), so that it takes no register while they run.
[[gnu::always_inline]] inline bool finishFromRuns(DateDifferenceData& d, std::uint32_t deficit, std::uint32_t row,
                                                  std::uint32_t monthsBefore) {
    std::int32_t day;
    const DayBorrows borrows = calendarDayBorrows(day, deficit, row, d.EndYear);
    d.Day = day;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return finishFromMonths(d, wrapSub(monthDifference(d), borrows.months + monthsBefore), borrows.years);
}

// A day borrow that one month does not cover, from an end month in 1..12,
// whose row is the end month less one.  Out of line, so that the typical
// path keeps its registers and needs no address of the table.
[[gnu::noinline]] bool finishFromDays(DateDifferenceData& d, std::int32_t day) {
    return finishFromRuns(d, deficitOf(day), static_cast<std::uint32_t>(d.EndMonth) - 1, 0);
}

// A day borrow from an end month outside 1..12.  Its first step lands on a
// month no calendar has, or wraps from the least integer to the greatest:
// brought into 1..12 by steps of twelve from below, or, above 12, months
// that lend 1000 each down to 12, which finish the borrow where they cover
// it, or else lend theirs before the runs from December.
[[gnu::noinline]] bool finishFromOtherMonths(DateDifferenceData& d, std::int32_t day) {
    std::int32_t cursor = wrapSub(d.EndMonth, 1);
    std::uint32_t deficit = deficitOf(day);
    std::uint32_t above12 = 0;
    if (cursor > 12) {
        above12 = static_cast<std::uint32_t>(cursor) - 12;
        const std::uint32_t needed = (deficit + 999) / 1000;
        if (needed <= above12) {
            // No whole years: with a constant 0 the finish leaves them out.
            d.Day = wrapAdd(day, needed * 1000);
            return finishFromMonths(d, wrapSub(monthDifference(d), needed), 0);
        }
        deficit -= above12 * 1000;
        cursor = 12;
    } else if (cursor < 1) {
        cursor = wrapAdd(cursor, 12 * ((1u - static_cast<std::uint32_t>(cursor) + 11) / 12));
    }
    return finishFromRuns(d, deficit, static_cast<std::uint32_t>(cursor), above12);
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
    // An end month of -10..13 steps first to -11..12, a calendar month once
    // those below 1 take twelve: found here, so that only the far months pay
    // for the frame of their own path.
    if (static_cast<std::uint32_t>(d.EndMonth) + 10 >= 24) return finishFromOtherMonths(d, day);
    std::int32_t cursor = d.EndMonth - 1;
    if (cursor < 0) cursor += 12;
    return finishFromRuns(d, deficitOf(day), static_cast<std::uint32_t>(cursor), 0);
}

// The same from the fields alone, for a minute or hour count that one unit
// does not cover: the counts above it are taken again.
[[gnu::noinline]] bool borrowWholeCyclesFromFields(DateDifferenceData& d) {
    return borrowWholeCycles(d, wrapDifference(d.EndSecond, d.StartSecond), wrapDifference(d.EndMinute, d.StartMinute));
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
// calendar arithmetic of a typical pair.
bool computeDifference(DateDifferenceData& d) {
    std::int32_t second = order(d);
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
        if (!inCalendar(d.EndMonth)) return finishFromOtherMonths(d, day);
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
