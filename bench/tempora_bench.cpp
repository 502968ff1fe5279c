// What a date difference costs: the computation on calendar dates and on the
// inputs that make the step-by-step loops run longest, the loops themselves
// on a few of those for contrast, and Calc end to end through the simulated
// host.  The borrows run in whole cycles, so an extreme input must cost no
// more than about a calendar one.
#include <cstdint>
#include <limits>
#include <vector>

#include <benchmark/benchmark.h>

#include "difference.h"
#include "difference_input.h"
#include "reference_difference.h"
#include "simhost.h"

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct Input {
    const char* what;
    DateFields start, end;
};

// Calendar spans, most of them borrowing in several units.
const Input kTypical[] = {
    {"every unit borrows", {1999, 12, 31, 23, 59, 59}, {2000, 1, 1, 0, 0, 0}},
    {"months and days", {2001, 3, 15, 8, 0, 0}, {2001, 5, 10, 8, 0, 0}},
    {"leap February", {2000, 2, 20, 8, 0, 0}, {2000, 3, 10, 8, 0, 0}},
    {"years", {1969, 7, 20, 20, 17, 40}, {2024, 4, 8, 18, 18, 0}},
    {"end earlier", {2011, 3, 11, 14, 46, 0}, {1989, 11, 9, 22, 45, 0}},
    {"across midnight", {2001, 5, 10, 23, 0, 0}, {2001, 5, 11, 1, 0, 0}},
    {"equal", {2001, 1, 1, 0, 0, 0}, {2001, 1, 1, 0, 0, 0}},
    {"centuries", {1600, 8, 31, 12, 0, 30}, {2800, 2, 1, 0, 30, 0}},
};

// The inputs on which the loops, one unit per step, run longest.
const Input kExtreme[] = {
    {"day deficit 2^31, calendar months", {0, 1, kMax, 0, 0, 0}, {0, 3, -1, 0, 0, 0}},
    {"cursor far below 1", {0, kMin, 40, 0, 0, 0}, {0, kMin + 1, 3, 0, 0, 0}},
    {"cursor wraps from the least integer", {0, kMax, kMax, 0, 0, 0}, {0, kMin, -1, 0, 0, 0}},
    {"every count at the least integer", {kMax, kMax, kMax, kMax, kMax, kMax}, {-1, -1, -1, -1, -1, -1}},
    {"second deficit 2^31", {0, 0, 0, 0, 0, kMax}, {0, 0, 0, 0, 0, -1}},
    {"cursor above 12 into the calendar", {0, 0, kMax, 0, 0, 0}, {0, 1000, -1, 0, 0, 0}},
    {"month deficit 2^31", {0, kMax, 0, 0, 0, 0}, {1, -1, 0, 0, 0, 0}},
    {"full-range fields", {kMin, kMin, kMin, kMin, kMin, kMin}, {kMax, kMax, kMax, kMax, kMax, kMax}},
};

DateDifferenceData recordOf(const Input& in) { return differenceInput(in.start, in.end); }

// One iteration computes every input of the set once; the rate is per difference.
template <std::size_t N>
void computeAll(benchmark::State& state, const Input (&inputs)[N]) {
    std::vector<DateDifferenceData> records;
    for (const Input& in : inputs) records.push_back(recordOf(in));
    for (auto _ : state) {
        for (const DateDifferenceData& input : records) {
            DateDifferenceData d = input;
            benchmark::DoNotOptimize(&d);
            computeDifference(d);
            benchmark::DoNotOptimize(d);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(N));
}

void ComputeDifference_Typical(benchmark::State& state) { computeAll(state, kTypical); }
void ComputeDifference_Extreme(benchmark::State& state) { computeAll(state, kExtreme); }
BENCHMARK(ComputeDifference_Typical);
BENCHMARK(ComputeDifference_Extreme);

// Each extreme input alone, so that none hides behind the average.
void ComputeDifference_EachExtreme(benchmark::State& state) {
    const Input& in = kExtreme[state.range(0)];
    state.SetLabel(in.what);
    const DateDifferenceData input = recordOf(in);
    for (auto _ : state) {
        DateDifferenceData d = input;
        benchmark::DoNotOptimize(&d);
        computeDifference(d);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ComputeDifference_EachExtreme)->DenseRange(0, std::size(kExtreme) - 1);

// The loops as written, on the first three extreme inputs: tens of millions
// of steps each.
void StepByStepLoops_Extreme(benchmark::State& state) {
    const Input& in = kExtreme[state.range(0)];
    state.SetLabel(in.what);
    const DateDifferenceData input = recordOf(in);
    for (auto _ : state) {
        DateDifferenceData d = input;
        benchmark::DoNotOptimize(&d);
        reference::difference(d);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StepByStepLoops_Extreme)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Calc as the host calls it: two locks, twelve property reads and the
// computation, through the simulated host's call machinery.
void Calc_ThroughTheSimulatedHost(benchmark::State& state) {
    simhost::Host host;
    host.load(simhost::pluginPath("Tempora"));
    simhost::Ref object = host.newInstance("DateDifferenceVKZ");
    simhost::Ref start = host.newDate(1999, 12, 31, 23, 59, 59);
    simhost::Ref end = host.newDate(2000, 1, 1, 0, 0, 0);
    const simhost::Class* cls = host.findClass("DateDifferenceVKZ");
    const std::vector<simhost::Value> args = {simhost::Value::object(start), simhost::Value::object(end)};
    const simhost::Member* calc = host.findMember(*cls, "Calc", args);
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.invoke(object, *calc, args));
        host.clearLog();  // the log would otherwise grow with every call
    }
    state.SetItemsProcessed(state.iterations());
    host.unlock(object);
}
BENCHMARK(Calc_ThroughTheSimulatedHost);

}  // namespace

BENCHMARK_MAIN();
