// computeDifference against the step-by-step borrow loops, on any twelve
// input fields.  The first byte chooses whether the fields are folded into
// their calendar ranges (where every result must also be zero or positive)
// or used raw, extremes included.  Where the loops would take longer than
// the reference's budget only the ordering and the inputs are compared.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "difference.h"
#include "difference_input.h"
#include "reference_difference.h"

namespace {

constexpr std::uint64_t kReferenceBudget = 1u << 16;

// Maps any raw value into low..high by its unsigned remainder, so a negative value needs no case
// of its own. For months 1 to 12 the span is 12: raw -1 becomes 4294967295, whose remainder is 3,
// giving 4.
std::int32_t fold(std::int32_t raw, std::int32_t low, std::int32_t high) {
    const std::uint32_t span = static_cast<std::uint32_t>(high - low) + 1;
    return low + static_cast<std::int32_t>(static_cast<std::uint32_t>(raw) % span);
}

// Aborting makes the fuzzer report the input as a crash and keep it.
[[noreturn]] void mismatch(const char* field, std::int32_t got, std::int32_t want) {
    std::fprintf(stderr, "computeDifference: %s is %d, the borrow loops give %d\n", field, got, want);
    std::abort();
}

void expectEqual(const char* field, std::int32_t got, std::int32_t want) {
    if (got != want) mismatch(field, got, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    // One mode byte and twelve 4-byte fields make 49 bytes; shorter inputs are passed over and
    // bytes beyond the 49th are ignored.
    if (size < 1 + 12 * 4) return 0;
    const bool calendar = (bytes[0] & 1) != 0;
    std::int32_t f[12];
    // Copied rather than cast, because bytes + 1 need not be aligned for a 32-bit read.
    std::memcpy(f, bytes + 1, sizeof f);
    if (calendar) {
        for (int group = 0; group < 2; ++group) {
            std::int32_t* g = f + 6 * group;  // year, month, day, hour, minute, second
            g[0] = fold(g[0], -4000, 4000);
            g[1] = fold(g[1], 1, 12);
            // The day comes after year and month because its upper limit is taken from their
            // folded values.
            g[2] = fold(g[2], 1, reference::lengthOfMonth(g[1], g[0]));
            g[3] = fold(g[3], 0, 23);
            g[4] = fold(g[4], 0, 59);
            g[5] = fold(g[5], 0, 59);
        }
    }

    // Only the addresses matter in this function: they show below which date ended up as the
    // start.
    static int startDate, endDate;
    DateDifferenceData data = differenceInput(DateFields{}, DateFields{}, &startDate, &endDate);
    const auto inputs = inputFields(data);
    for (std::size_t i = 0; i < inputs.size(); ++i) *inputs[i] = f[i];
    // Copied once the inputs are in place and before computeDifference changes data, so both
    // computations begin from the same state.
    DateDifferenceData slow = data;

    if (!computeDifference(data)) mismatch("the answer", 0, 1);
    const bool finished = reference::difference(slow, kReferenceBudget);

    expectEqual("Swap", data.Swap, slow.Swap);
    // StartDate must still point at startDate exactly when Swap is zero. The 0 and 1 passed on
    // only mean false and true.
    if ((data.StartDate == &startDate) == (data.Swap != 0)) mismatch("StartDate after the ordering", 0, 1);
    expectEqual("StartYear", data.StartYear, slow.StartYear);
    expectEqual("StartMonth", data.StartMonth, slow.StartMonth);
    expectEqual("StartDay", data.StartDay, slow.StartDay);
    expectEqual("StartHour", data.StartHour, slow.StartHour);
    expectEqual("StartMinute", data.StartMinute, slow.StartMinute);
    expectEqual("StartSecond", data.StartSecond, slow.StartSecond);
    expectEqual("EndYear", data.EndYear, slow.EndYear);
    expectEqual("EndMonth", data.EndMonth, slow.EndMonth);
    expectEqual("EndDay", data.EndDay, slow.EndDay);
    expectEqual("EndHour", data.EndHour, slow.EndHour);
    expectEqual("EndMinute", data.EndMinute, slow.EndMinute);
    expectEqual("EndSecond", data.EndSecond, slow.EndSecond);
    // Loops stopped by the budget leave partial results, which prove nothing.
    if (finished) {
        expectEqual("Year", data.Year, slow.Year);
        expectEqual("Month", data.Month, slow.Month);
        expectEqual("Day", data.Day, slow.Day);
        expectEqual("Hour", data.Hour, slow.Hour);
        expectEqual("Minute", data.Minute, slow.Minute);
        expectEqual("Second", data.Second, slow.Second);
    }
    // This needs no reference result, so it also covers calendar inputs whose loops did not
    // finish.
    if (calendar) {
        const std::int32_t results[6] = {data.Year, data.Month, data.Day, data.Hour, data.Minute, data.Second};
        for (std::int32_t r : results)
            if (r < 0) mismatch("a result of ordered calendar dates", r, 0);
    }
    return 0;
}
