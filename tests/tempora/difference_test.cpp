// The computation on its own: the leap-year rule, month lengths, the ordering,
// the worked cases, and agreement with the step-by-step reference on calendar
// dates over several centuries and on extreme fields, where the counts wrap.
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>

#include <gtest/gtest.h>

#include "difference.h"
#include "difference_input.h"
#include "reference_difference.h"

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

using Moment = DateFields;

struct Counts {
    std::int32_t year, month, day, hour, minute, second;
    bool swap;
    bool operator==(const Counts&) const = default;
};

// Stand-ins for the two host dates, told apart by address.
int startDate, endDate;

DateDifferenceData recordOf(const Moment& start, const Moment& end) {
    return differenceInput(start, end, &startDate, &endDate);
}

std::string describe(const DateDifferenceData& d) {
    std::ostringstream out;
    out << "start " << d.StartYear << "-" << d.StartMonth << "-" << d.StartDay << " " << d.StartHour << ":"
        << d.StartMinute << ":" << d.StartSecond << ", end " << d.EndYear << "-" << d.EndMonth << "-" << d.EndDay
        << " " << d.EndHour << ":" << d.EndMinute << ":" << d.EndSecond << " -> " << d.Year << "y " << d.Month
        << "m " << d.Day << "d " << d.Hour << "h " << d.Minute << "min " << d.Second << "s swap "
        << int(d.Swap);
    return out.str();
}

// Runs both on the same inputs; false when the reference would run past its
// budget.  On agreement the whole records match byte for byte.
bool agreesWithReference(const DateDifferenceData& input, std::uint64_t budget = UINT64_MAX) {
    DateDifferenceData expected = input;
    if (!reference::difference(expected, budget)) return false;
    DateDifferenceData actual = input;
    EXPECT_TRUE(computeDifference(actual));
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0)
        << "\n  computed:  " << describe(actual) << "\n  reference: " << describe(expected);
    return true;
}

TEST(LeapYear, FollowsTheGregorianRuleForEveryYearIncludingZeroAndNegative) {
    struct Case {
        std::int32_t year;
        bool leap;
    };
    const Case cases[] = {
        {1600, true},
        {2000, true},
        {2400, true},
        {2800, true},
        {1700, false},
        {1800, false},
        {1900, false},
        {2100, false},
        {2200, false},
        {2300, false},
        {2500, false},
        {2600, false},
        {2700, false},
        {2900, false},
        {3000, false},
        {1999, false},
        {2001, false},
        {2004, true},
        {0, true},
        {-400, true},
        {-100, false},
        {-4, true},
        {-1, false},
        {kMin, true},
        {kMax, false},
        {kMin + 400 * 3, true},
        {kMax - 47, true},
        {kMax - 47 - 100, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLeapYear(c.year), c.leap) << c.year;
}

TEST(MonthLength, GivesCalendarLengthsFebruaryByYearAndAThousandOutsideTheYear) {
    const std::int32_t common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (std::int32_t month = 1; month <= 12; ++month) {
        EXPECT_EQ(monthLength(month, 2001), common[month - 1]) << month;
        EXPECT_EQ(monthLength(month, 2000), month == 2 ? 29 : common[month - 1]) << month;
    }
    EXPECT_EQ(monthLength(2, 1900), 28);
    for (std::int32_t month : {0, 13, 14, -1, -11, kMin, kMax}) EXPECT_EQ(monthLength(month, 2000), 1000) << month;
}

TEST(OrderDates, TheFirstDifferingComponentFromTheYearDownDecides) {
    struct Case {
        Moment start, end;
        bool swap;
    };
    const Case cases[] = {
        {{2001, 1, 1, 0, 0, 0}, {2001, 1, 1, 0, 0, 0}, false},
        {{2001, 1, 1, 0, 0, 1}, {2001, 1, 1, 0, 0, 0}, true},
        {{2002, 1, 1, 0, 0, 0}, {2001, 12, 31, 23, 59, 59}, true},  // the year outweighs all after it
        {{2001, 12, 31, 23, 59, 59}, {2002, 1, 1, 0, 0, 0}, false},
        {{2001, 5, 1, 0, 0, 0}, {2001, 4, 30, 23, 0, 0}, true},
        {{2001, 5, 1, 7, 0, 0}, {2001, 5, 1, 6, 59, 59}, true},
        {{2001, 5, 1, 7, 3, 0}, {2001, 5, 1, 7, 2, 59}, true},
        {{-1, 1, 1, 0, 0, 0}, {kMin, 1, 1, 0, 0, 0}, true},  // signed comparison
        {{kMax, 1, 1, 0, 0, 0}, {kMin, 99, 99, 99, 99, 99}, true},
    };
    for (const Case& c : cases) {
        DateDifferenceData d = recordOf(c.start, c.end);
        d.Swap = 7;  // written either way
        orderDates(d);
        const DateDifferenceData untouched = recordOf(c.start, c.end);
        const DateDifferenceData exchanged = recordOf(c.end, c.start);
        const DateDifferenceData& expected = c.swap ? exchanged : untouched;
        EXPECT_EQ(d.Swap, c.swap ? 1 : 0) << describe(d);
        EXPECT_EQ(std::memcmp(&d.Day, &expected.Day, sizeof d - offsetof(DateDifferenceData, Day) - 2 * sizeof(void*)), 0) << describe(d);
        EXPECT_EQ(d.StartDate, c.swap ? &endDate : &startDate);
        EXPECT_EQ(d.EndDate, c.swap ? &startDate : &endDate);
    }
}

// A date's note of having no reference of the object's (bytes 1 and 2) is
// exchanged with the date itself, and bytes 1..3 are otherwise left alone.
TEST(OrderDates, ALockNoteGoesWithItsDate) {
    const Moment earlier = {2001, 1, 1, 0, 0, 0}, later = {2001, 1, 1, 0, 0, 1};
    for (const bool exchanged : {false, true})
        for (const std::uint8_t startNote : {0, 1})
            for (const std::uint8_t endNote : {0, 1}) {
                DateDifferenceData d = exchanged ? recordOf(later, earlier) : recordOf(earlier, later);
                d.StartDateNotLocked = startNote;
                d.EndDateNotLocked = endNote;
                computeDifference(d);
                SCOPED_TRACE(testing::Message() << "exchanged " << exchanged << ", notes " << int(startNote) << int(endNote));
                EXPECT_EQ(d.Swap, exchanged ? 1 : 0);
                EXPECT_EQ(d.StartDate, exchanged ? &endDate : &startDate);
                EXPECT_EQ(d.StartDateNotLocked, exchanged ? endNote : startNote);
                EXPECT_EQ(d.EndDateNotLocked, exchanged ? startNote : endNote);
                EXPECT_EQ(d.unused, 0);
            }
}

struct WorkedCase {
    const char* what;
    Moment start, end;
    Counts counts;
};

std::ostream& operator<<(std::ostream& out, const WorkedCase& c) { return out << c.what; }

class WorkedCases : public testing::TestWithParam<WorkedCase> {};

// Each case is checked against both the computation and the reference, so the
// reference itself is held to the worked results.
TEST_P(WorkedCases, GiveTheStatedCounts) {
    const WorkedCase& c = GetParam();
    DateDifferenceData input = recordOf(c.start, c.end);
    DateDifferenceData viaReference = input;
    ASSERT_TRUE(reference::difference(viaReference));
    DateDifferenceData d = input;
    ASSERT_TRUE(computeDifference(d));
    for (const DateDifferenceData* r : {&d, &viaReference}) {
        const Counts got = {r->Year, r->Month, r->Day, r->Hour, r->Minute, r->Second, r->Swap == 1};
        EXPECT_TRUE(got == c.counts) << describe(*r);
        EXPECT_EQ(r->Swap, c.counts.swap ? 1 : 0);
        // The earlier date always ends up as the start, its date with it.
        const Moment& earlier = c.counts.swap ? c.end : c.start;
        EXPECT_EQ(r->StartSecond, earlier.second);
        EXPECT_EQ(r->StartYear, earlier.year);
        EXPECT_EQ(r->StartDate, c.counts.swap ? &endDate : &startDate);
    }
}

INSTANTIATE_TEST_SUITE_P(Calendar, WorkedCases, testing::Values(WorkedCase{"equal dates", {2001, 3, 4, 5, 6, 7}, {2001, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, false}}, WorkedCase{"end one second earlier", {2001, 1, 1, 0, 0, 1}, {2001, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 1, true}}, WorkedCase{"every unit borrows once", {1999, 12, 31, 23, 59, 59}, {2000, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 1, false}}, WorkedCase{"hours across midnight", {2001, 5, 10, 23, 0, 0}, {2001, 5, 11, 1, 0, 0}, {0, 0, 0, 2, 0, 0, false}}, WorkedCase{"April lends 30", {2001, 3, 15, 8, 0, 0}, {2001, 5, 10, 8, 0, 0}, {0, 1, 25, 0, 0, 0, false}}, WorkedCase{"January lends 31", {2001, 1, 31, 8, 0, 0}, {2001, 2, 1, 8, 0, 0}, {0, 0, 1, 0, 0, 0, false}}, WorkedCase{"March lends 31", {2001, 3, 31, 8, 0, 0}, {2001, 4, 1, 8, 0, 0}, {0, 0, 1, 0, 0, 0, false}}, WorkedCase{"February 2000 lends 29", {2000, 2, 20, 8, 0, 0}, {2000, 3, 10, 8, 0, 0}, {0, 0, 19, 0, 0, 0, false}}, WorkedCase{"February 2001 lends 28", {2001, 2, 20, 8, 0, 0}, {2001, 3, 10, 8, 0, 0}, {0, 0, 18, 0, 0, 0, false}}, WorkedCase{"cursor 13 lends 1000", {2001, 1, 5, 8, 0, 0}, {2001, 14, 1, 8, 0, 0}, {0, 12, 996, 0, 0, 0, false}}, WorkedCase{"December lends 31 to a January end", {2000, 12, 20, 0, 0, 0}, {2001, 1, 10, 0, 0, 0}, {0, 0, 21, 0, 0, 0, false}}, WorkedCase{"years and months", {1998, 11, 2, 0, 0, 0}, {2001, 3, 1, 0, 0, 0}, {2, 3, 27, 0, 0, 0, false}}));

// Calendar dates, years 1600 to 2800, with ends before and after the start.
TEST(AgreesWithTheStepByStepLoops, OnCalendarDatesOverCenturies) {
    std::mt19937 random(20010101);
    const auto uniform = [&](std::int32_t lo, std::int32_t hi) {
        return std::uniform_int_distribution<std::int32_t>(lo, hi)(random);
    };
    const auto moment = [&] {
        Moment m;
        m.year = uniform(1600, 2800);
        m.month = uniform(1, 12);
        m.day = uniform(1, monthLength(m.month, m.year));
        m.hour = uniform(0, 23), m.minute = uniform(0, 59), m.second = uniform(0, 59);
        return m;
    };
    for (int i = 0; i < 20000; ++i) {
        Moment start = moment(), end = moment();
        if (i % 4 == 0) end.year = start.year;  // short spans, where the borrows matter most
        if (i % 8 == 0) end.month = start.month;
        const DateDifferenceData input = recordOf(start, end);
        ASSERT_TRUE(agreesWithReference(input));
        DateDifferenceData d = input;
        computeDifference(d);
        EXPECT_TRUE(d.Year >= 0 && d.Month >= 0 && d.Month < 12 && d.Day >= 0 && d.Day < 31 && d.Hour >= 0 &&
                    d.Hour < 24 && d.Minute >= 0 && d.Minute < 60 && d.Second >= 0 && d.Second < 60)
            << describe(d);
    }
}

// Fields anywhere in the 32-bit range, built so that the counts land on the
// edges where they wrap (a difference of the least integer, a borrow from
// it) while the reference stays within its budget often enough to compare.
TEST(AgreesWithTheStepByStepLoops, OnExtremeFieldsWithinTheReferenceBudget) {
    std::mt19937 random(7);
    const auto uniform = [&](std::int64_t lo, std::int64_t hi) {
        return static_cast<std::int32_t>(std::uniform_int_distribution<std::int64_t>(lo, hi)(random));
    };
    const auto position = [&] {
        switch (uniform(0, 5)) {
        case 0: return uniform(kMin, kMin + 30);
        case 1: return uniform(kMax - 30, kMax);
        case 2: return uniform(-30, 30);
        case 3: return uniform(-3000000, 3000000);
        default: return uniform(kMin, kMax);
        }
    };
    const auto spread = [&] {
        switch (uniform(0, 3)) {
        case 0: return uniform(kMin, kMin + 2);
        case 1: return uniform(kMax - 2, kMax);
        default: return uniform(-4000, 4000);
        }
    };
    int compared = 0;
    const int trials = 20000;
    for (int i = 0; i < trials; ++i) {
        std::int32_t end[6], start[6];
        for (int f = 0; f < 6; ++f) {
            end[f] = position();
            start[f] = reference::sub(end[f], spread());
        }
        if (i % 3 == 0) end[1] = uniform(12, 16);  // cursor runs on either side of 12
        const DateDifferenceData input = recordOf({start[0], start[1], start[2], start[3], start[4], start[5]},
                                                  {end[0], end[1], end[2], end[3], end[4], end[5]});
        if (agreesWithReference(input, 200000)) ++compared;
        if (HasFailure()) return;
    }
    EXPECT_GT(compared, trials / 5);
}

// The day borrow takes its first month by the end month, on either side of
// every bound where the way to it changes: months out of range below and
// above, January lending December, 12 and 13, each with a day count that one
// month does not cover, alone and after a second count that takes whole
// cycles.
TEST(AgreesWithTheStepByStepLoops, AtEveryEndMonthWhereTheDayBorrowChangesWay) {
    for (const std::int32_t endMonth : {-13, -12, -11, -10, -9, 0, 1, 2, 3, 12, 13, 14, 15})
        for (const std::int32_t secondDeficit : {0, 100000}) {
            SCOPED_TRACE(testing::Message() << "end month " << endMonth << ", second deficit " << secondDeficit);
            const Moment start = {2003, endMonth, 20, 0, 0, secondDeficit};
            const Moment end = {2004, endMonth, 20 - 400, 0, 0, 0};
            EXPECT_TRUE(agreesWithReference(recordOf(start, end)));
        }
}

// Dates equal but for the second: every count above it is zero unless the
// second difference passed the greatest integer and wrapped below zero, when
// each count borrows and the day count does at the end month, on either side
// of every bound where the day borrow changes way; in order and exchanged.
TEST(AgreesWithTheStepByStepLoops, WhenOnlyTheSecondDiffers) {
    for (const std::int32_t endMonth : {kMin, -100, -11, -10, 0, 1, 2, 3, 12, 13, 14, 1000, kMax})
        for (const std::int32_t second : {0, 1, kMax, -1, -60, -61, -86400, -86401, -400 * 86400})
            for (const bool exchanged : {false, true}) {
                SCOPED_TRACE(testing::Message() << "end month " << endMonth << ", second difference " << second
                                                << (exchanged ? ", exchanged" : ""));
                const Moment earlier = {2000, endMonth, 1, 0, 0, kMin};
                const Moment later = {2000, endMonth, 1, 0, 0, reference::add(kMin, second)};
                EXPECT_TRUE(agreesWithReference(exchanged ? recordOf(later, earlier) : recordOf(earlier, later)));
            }
}

// The inputs that cost the loops most, each compared in full once: a day
// deficit of 2^31 lent month by month or 1000 at a time, a cursor that wraps
// from the least integer or starts far below 1, and counts that wrap at a borrow.
TEST(AgreesWithTheStepByStepLoops, OnTheCostliestInputs) {
    struct Case {
        const char* what;
        Moment start, end;
    };
    const Case cases[] = {
        {"day deficit 2^31, calendar months", {0, 1, kMax, 0, 0, 0}, {0, 3, -1, 0, 0, 0}},
        {"day deficit 2^31 across the leap year", {2000, 1, kMax, 0, 0, 0}, {2000, 7, -1, 0, 0, 0}},
        {"day deficit 2^31, cursor wraps from the least integer", {0, kMax, kMax, 0, 0, 0}, {0, kMin, -1, 0, 0, 0}},
        {"cursor above 12 runs out into the calendar", {0, 0, 5000000, 0, 0, 0}, {0, 1000, 0, 0, 0, 0}},
        {"cursor far below 1", {0, kMin, 40, 0, 0, 0}, {0, kMin + 1, 3, 0, 0, 0}},
        {"second deficit 2^31", {0, 0, 0, 0, 0, kMax}, {0, 0, 0, 0, 0, -1}},
        {"every count at the least integer", {kMax, kMax, kMax, kMax, kMax, kMax}, {-1, -1, -1, -1, -1, -1}},
        {"minute wraps from the least integer at a borrow", {0, 0, 0, 0, kMax, 1}, {0, 0, 0, 0, -1, 0}},
        {"year wraps from the least integer at a borrow", {kMax, 5, 0, 0, 0, 0}, {-1, 4, 0, 0, 0, 0}},
        {"months wrap from the least integer at the day borrow", {0, kMax, 1, 0, 0, 0}, {0, -1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(agreesWithReference(recordOf(c.start, c.end)));
    }
}

}  // namespace
