// Hosts whose heap runs dry, through MemoryProbe's allocations of every
// kind: which of them fail as the host's HeapFailure says, what the host
// redirected, and a library whose allocators it cannot reach.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dry_heap.h"
#include "simhost.h"

using namespace simhost;

namespace {

// MemoryProbe's kinds of allocation, in its order, and the allocator each
// one meets.
struct Kind {
    int kind;
    const char* name;
    const char* fails;  // the function the failure names
};
const Kind kKinds[] = {
    {0, "malloc", "malloc"},
    {1, "calloc", "calloc"},
    {2, "realloc", "realloc"},
#if defined(_WIN32)
    // Kinds 3 and 4, operator new: the DLL links the C++ runtime in, whose
    // operator new takes its memory from the C runtime's malloc (the row
    // above); when that fails it throws inside the runtime, whose unwinder
    // allocates from the same heap.
    {5, "HeapAlloc", "HeapAlloc"},
    {6, "HeapReAlloc", "HeapReAlloc"},
    {7, "LocalAlloc", "LocalAlloc"},
    {8, "GlobalAlloc", "GlobalAlloc"},
    {9, "VirtualAlloc", "VirtualAlloc"},
#else
    {3, "new", "operator new"},
    {4, "new_array", "operator new[]"},
#endif
};

HostConfig dryAfterStartUp(std::uint32_t first, std::uint32_t last) {
    HostConfig config;
    config.heapFailure = {first, last, true};
    return config;
}

class DryHeapKind : public testing::TestWithParam<Kind> {};

// Four allocations of the kind after start-up, on a heap that fails the
// third alone, every one from the second on, and the second and third.
TEST_P(DryHeapKind, FailsAsTheHostSays) {
    const Kind& k = GetParam();
    const struct {
        std::uint32_t first, last;
        std::vector<bool> got;
    } plans[] = {
        {3, 3, {true, true, false, true}},
        {2, 0, {true, false, false, false}},
        {2, 3, {true, false, false, true}},
    };
    for (const auto& plan : plans) {
        SCOPED_TRACE("allocations " + std::to_string(plan.first) + " to " + std::to_string(plan.last));
        Host host(dryAfterStartUp(plan.first, plan.last));
        host.load(testPluginPath("MemoryProbe"));
        Ref probe = host.newInstance("ProbeVKZ");
        std::vector<bool> got;
        got.reserve(4);
        for (int call = 0; call < 4; ++call) got.push_back(host.call(probe, "Allocate", {Value::of(k.kind)}).integer != 0);
        EXPECT_EQ(got, plan.got);
        const DryHeapFailure last = lastDryHeapFailure();
        EXPECT_STREQ(last.function, k.fails);
        EXPECT_EQ(last.ordinal, plan.last == 0 ? 4u : plan.last);
        EXPECT_EQ(dryHeapAllocations(), 4u);
        char words[64];
        ASSERT_TRUE(describeDryHeapFailure(words, sizeof words));
        EXPECT_EQ(std::string(words), std::string("after ") + k.fails + " failed (the " + ordinal(last.ordinal) + " allocation)");
        host.unlock(probe);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DryHeapKind, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(DryHeap, TheLibrarysAllocatorImportsAreWhatIsRedirected) {
    Host host(dryAfterStartUp(1, 0));
    std::vector<std::string> imports = host.load(testPluginPath("MemoryProbe")).allocatorImports;
    std::sort(imports.begin(), imports.end());
#if defined(_WIN32)
    const std::vector<std::string> expected = {"KERNEL32.dll!GlobalAlloc", "KERNEL32.dll!HeapAlloc", "KERNEL32.dll!HeapReAlloc",
                                               "KERNEL32.dll!LocalAlloc", "KERNEL32.dll!VirtualAlloc", "msvcrt.dll!calloc",
                                               "msvcrt.dll!malloc", "msvcrt.dll!realloc"};
#else
    const std::vector<std::string> expected = {"_ZnajRKSt9nothrow_t", "_ZnwjRKSt9nothrow_t", "calloc", "malloc", "realloc"};
#endif
    EXPECT_EQ(imports, expected);
}

TEST(DryHeap, AHostWithoutOneRedirectsNothing) {
    Host host;
    EXPECT_TRUE(host.load(testPluginPath("MemoryProbe")).allocatorImports.empty());
    Ref probe = host.newInstance("ProbeVKZ");
    for (int kind = 0; kind <= kKinds[std::size(kKinds) - 1].kind; ++kind)
        EXPECT_EQ(host.call(probe, "Allocate", {Value::of(kind)}), Value::boolean(true)) << kind;
    EXPECT_EQ(dryHeapAllocations(), 0u);
    char words[64];
    EXPECT_FALSE(describeDryHeapFailure(words, sizeof words));
    host.unlock(probe);
}

TEST(DryHeap, StartUpCountsUnlessTheHeapRunsDryAfterIt) {
    // The probe makes its two blocks to grow at start-up (one on Linux).
#if defined(_WIN32)
    const std::uint32_t startUp = 2;
#else
    const std::uint32_t startUp = 1;
#endif
    for (const bool afterStartUp : {false, true}) {
        HostConfig config;
        config.heapFailure = {1, 1, afterStartUp};
        Host host(config);
        host.load(testPluginPath("MemoryProbe"));
        EXPECT_EQ(dryHeapAllocations(), afterStartUp ? 0u : startUp);
        Ref probe = host.newInstance("ProbeVKZ");
        // The first allocation is start-up's, or once start-up has
        // returned, the member's.
        EXPECT_EQ(host.call(probe, "Allocate", {Value::of(2)}), Value::boolean(!afterStartUp)) << afterStartUp;
        host.unlock(probe);
    }
}

TEST(DryHeap, ALibraryThatImportsNoAllocatorIsOutOfReach) {
    Host host(dryAfterStartUp(1, 0));
    EXPECT_TRUE(host.load(testPluginPath("LintUnasked1")).allocatorImports.empty());
}

TEST(DryHeap, OrdinalsInWords) {
    const std::pair<std::uint32_t, const char*> rows[] = {{1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {11, "11th"}, {12, "12th"}, {13, "13th"}, {21, "21st"}, {102, "102nd"}, {111, "111th"}};
    for (const auto& [n, words] : rows) EXPECT_EQ(ordinal(n), words);
}

}  // namespace
