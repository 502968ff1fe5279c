// What a date difference costs: the computation on calendar dates and on the
// inputs that make the step-by-step loops run longest, the loops themselves
// on a few of those for contrast, and Calc end to end through the simulated
// host.  The borrows run in whole cycles, so an extreme input must cost no
// more than about a calendar one.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "difference.h"
#include "difference_input.h"
#include "inputs.h"
#include "reference_difference.h"
#include "simhost.h"

namespace {

using bench::Input;
using bench::kExtreme;
using bench::kTypical;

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
