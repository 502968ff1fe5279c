// The date pairs that the benchmarks measure: calendar spans, most of them
// borrowing in several units, and the inputs on which the step-by-step loops
// run longest.  The borrows run in whole cycles, so an extreme input must
// cost no more than about a calendar one.
#pragma once

#include <cstdint>
#include <limits>

namespace bench {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct Input {
    const char* what;
    std::int32_t start[6], end[6];  // year, month, day, hour, minute, second
};

inline constexpr Input kTypical[] = {
    {"every unit borrows", {1999, 12, 31, 23, 59, 59}, {2000, 1, 1, 0, 0, 0}},
    {"months and days", {2001, 3, 15, 8, 0, 0}, {2001, 5, 10, 8, 0, 0}},
    {"leap February", {2000, 2, 20, 8, 0, 0}, {2000, 3, 10, 8, 0, 0}},
    {"years", {1969, 7, 20, 20, 17, 40}, {2024, 4, 8, 18, 18, 0}},
    {"end earlier", {2011, 3, 11, 14, 46, 0}, {1989, 11, 9, 22, 45, 0}},
    {"across midnight", {2001, 5, 10, 23, 0, 0}, {2001, 5, 11, 1, 0, 0}},
    {"equal", {2001, 1, 1, 0, 0, 0}, {2001, 1, 1, 0, 0, 0}},
    {"centuries", {1600, 8, 31, 12, 0, 30}, {2800, 2, 1, 0, 30, 0}},
};

inline constexpr Input kExtreme[] = {
    {"day deficit 2^31, calendar months", {0, 1, kMax, 0, 0, 0}, {0, 3, -1, 0, 0, 0}},
    {"cursor far below 1", {0, kMin, 40, 0, 0, 0}, {0, kMin + 1, 3, 0, 0, 0}},
    {"cursor wraps from the least integer", {0, kMax, kMax, 0, 0, 0}, {0, kMin, -1, 0, 0, 0}},
    {"every count at the least integer", {kMax, kMax, kMax, kMax, kMax, kMax}, {-1, -1, -1, -1, -1, -1}},
    {"second deficit 2^31", {0, 0, 0, 0, 0, kMax}, {0, 0, 0, 0, 0, -1}},
    {"cursor above 12 into the calendar", {0, 0, kMax, 0, 0, 0}, {0, 1000, -1, 0, 0, 0}},
    {"month deficit 2^31", {0, kMax, 0, 0, 0, 0}, {1, -1, 0, 0, 0, 0}},
    {"full-range fields", {kMin, kMin, kMin, kMin, kMin, kMin}, {kMax, kMax, kMax, kMax, kMax, kMax}},
};

}  // namespace bench
