// Host objects in guarded memory, through MemoryProbe: where their data
// meets an inaccessible page, what a write before or past the data comes to
// after the call, what a faulting address says in words, and how the arena
// reuses and runs out of its pages.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_memory.h"
#include "simhost.h"

using namespace simhost;

namespace {

// Sets only the guard's place and leaves the rest of the configuration at its defaults, so two
// hosts made here differ in nothing else.
HostConfig guarded(MemoryGuard where) {
    HostConfig config;
    config.memoryGuard = where;
    return config;
}

// Probes one byte through readPluginMemory, which answers false for memory it cannot reach, so a
// test can ask about an inaccessible page without faulting on it.
bool readable(const void* at) {
    std::uint8_t byte = 0;
    return readPluginMemory(at, &byte, 1);
}
// Reads the byte first and writes the same value back, so a probe that succeeds leaves the
// object's data as it was.
bool writable(void* at) {
    std::uint8_t byte = 0;
    return readPluginMemory(at, &byte, 1) && writePluginMemory(at, &byte, 1);
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The words of a fault at `at`, as a crash handler gives them in a call
// made on `receiver`.
std::string wordsAt(const void* at, bool write, Ref receiver) {
    char words[256];
    // The scope makes `receiver` the object of the current call while the words are made. A fault
    // in that object's own data is then told as "its instance data"; with a null receiver, or
    // another object, the owner is named instead.
    const GuardedReceiverScope call(receiver);
    if (!describeGuardedFault(address(at), write, words, sizeof words)) return "(outside)";
    return words;
}

// A host whose guard is chosen at construction, with the MemoryProbe plug-in loaded before a test
// makes its first object.
class ProbeHost {
public:
    explicit ProbeHost(MemoryGuard where) : host(guarded(where)) { host.load(testPluginPath("MemoryProbe")); }
    // Asks the object's class where its data starts, so the object must still be alive. Tests that
    // look at memory after unlock() take this pointer beforehand.
    std::uint8_t* data(Ref object) const { return host.instanceData(object, *host.classOf(object)); }
    Host host;
};

// ---- placement ------------------------------------------------------------------------

struct Placement {
    MemoryGuard where;
    const char* className;  // "Date": a host date
    // Bytes of instance data the row expects; the last one the plug-in may write is at dataSize -
    // 1.
    std::size_t dataSize;
};

class GuardedPlacement : public testing::TestWithParam<Placement> {};

TEST_P(GuardedPlacement, TheDataMeetsAnInaccessiblePage) {
    const Placement& c = GetParam();
    ProbeHost p(c.where);
    const std::string name = c.className;
    // A date is the host's own object and has its own maker; the other names are classes of the
    // loaded plug-in.
    Ref o = name == "Date" ? p.host.newDate(2001, 2, 3) : p.host.newInstance(name);
    ASSERT_NE(o, nullptr);
    std::uint8_t* data = p.data(o);
    EXPECT_TRUE(writable(data) && writable(data + c.dataSize - 1)) << "the data is the plug-in's to write";
    if (c.where == MemoryGuard::After) {
        // Aligned as the system's heaps align, its end within the alignment of the page's.
        EXPECT_EQ(address(data) % kGuardedAlignment, 0u);
        // Rounds the end of the data up to the alignment. If that is 8, five bytes from an aligned
        // start end 3 bytes short of the page's end, and the rounding adds those 3; eight bytes
        // already end on it.
        const std::uintptr_t pageEnd = (address(data) + c.dataSize + kGuardedAlignment - 1) / kGuardedAlignment * kGuardedAlignment;
        EXPECT_EQ(pageEnd % kGuardPageBytes, 0u);
        EXPECT_FALSE(readable(reinterpret_cast<void*>(pageEnd)));
        // A write that runs on from the data onto the page after it is
        // refused, not a fault in the host.
        const std::uint8_t word[4] = {1, 2, 3, 4};
        // Two of the four bytes lie before pageEnd and two on the inaccessible page; the part that
        // could be written does not make the call succeed.
        EXPECT_FALSE(writePluginMemory(reinterpret_cast<void*>(pageEnd - 2), word, sizeof word));
    } else {
        // The data starts a page; the host's bytes before it can be read, not
        // written, and below their page nothing can be read.
        EXPECT_EQ(address(data) % kGuardPageBytes, 0u);
        EXPECT_TRUE(readable(o));
        EXPECT_FALSE(writable(o));
        // One byte further down than a whole page before the data, which is the last byte below
        // the page that holds the host's own bytes.
        EXPECT_FALSE(readable(data - kGuardPageBytes - 1));
        const std::uint8_t word[4] = {1, 2, 3, 4};
        // Here the first two bytes fall on the host's read-only page and the last two on writable
        // data, and the write must still be refused.
        EXPECT_FALSE(writePluginMemory(data - 2, word, sizeof word));
    }
    p.host.unlock(o);
    EXPECT_FALSE(readable(data)) << "a dead object's pages are gone";
    // The object's record outlives its memory: it is still the newest in the list, keeps its
    // guarded mark, and holds no pointer to the bytes that are gone.
    const ObjectMemory dead = p.host.objectMemory().back();
    EXPECT_TRUE(dead.dead && dead.guarded);
    EXPECT_EQ(dead.bytes, nullptr);
}

// The class of five bytes covers data whose size is no multiple of the alignment, where After
// leaves a few accessible bytes between the data and the page.
const Placement kPlacements[] = {
    {MemoryGuard::After, "ProbeVKZ", 8},
    {MemoryGuard::After, "OddProbeVKZ", 5},
    {MemoryGuard::After, "Date", 24},
    {MemoryGuard::Before, "ProbeVKZ", 8},
    {MemoryGuard::Before, "OddProbeVKZ", 5},
};
INSTANTIATE_TEST_SUITE_P(Rows, GuardedPlacement, testing::ValuesIn(kPlacements),
                         [](const testing::TestParamInfo<Placement>& info) {
                             // Joins guard and class because googletest wants each row's name to
                             // be unique and made of letters, digits and underscores, as in
                             // "After_OddProbeVKZ".
                             return std::string(info.param.where == MemoryGuard::After ? "After_" : "Before_") +
                                    info.param.className;
                         });

TEST(GuardedObjects, AStringsTextEndsAtItsPage) {
    ProbeHost p(MemoryGuard::After);
    Ref s = p.host.newString("abcdefg");  // seven bytes and the terminator: one aligned word
    // The text starts 16 bytes into the string object. Its terminator is at text + 7, so text + 8
    // is the first byte of the inaccessible page.
    const auto* text = static_cast<const std::uint8_t*>(s) + 16;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), "abcdefg");
    EXPECT_FALSE(readable(text + 8));
    EXPECT_EQ(p.host.stringText(s), "abcdefg");
}

// ---- writes the host finds after the call ------------------------------------------

struct StrayWrite {
    MemoryGuard where;
    const char* className;
    // Counted from the start of the instance data, so a negative offset lies before it.
    std::int32_t offset;
    const char* words;
};

class GuardedWrites : public testing::TestWithParam<StrayWrite> {};

// These writes land where the page protection does not stop them, so the call returns and the host
// finds the damage afterwards. The same write is made twice and must give one entry in
// memoryFaults(), placed at the member that ran, and none in faults().
TEST_P(GuardedWrites, AreAFaultOfTheCallToldOnce) {
    const StrayWrite& c = GetParam();
    ProbeHost p(c.where);
    Ref o = p.host.newInstance(c.className);
    for (int call = 0; call < 2; ++call) p.host.call(o, "Poke", {Value::of(c.offset)});
    ASSERT_EQ(p.host.memoryFaults().size(), 1u);
    const Fault& f = p.host.memoryFaults()[0];
    EXPECT_EQ(f.what, c.words);
    EXPECT_EQ(f.place.kind, PlaceKind::MemberCall);
    EXPECT_EQ(f.place.className, c.className);
    EXPECT_EQ(f.place.member, "Poke");
    EXPECT_TRUE(p.host.faults().empty());
}

// The byte count is the distance from the data to the written offset. Before the data it is the
// offset without its sign: -20 gives 20. Past the data it is offset - size + 1: offset 7 in 5
// bytes gives 3, and offset 5 gives 1.
const StrayWrite kStrayWrites[] = {
    {MemoryGuard::After, "ProbeVKZ", -4, "wrote 4 bytes before its instance data (at offset -4)"},
    {MemoryGuard::After, "ProbeVKZ", -16, "wrote 16 bytes before its instance data (at offset -16)"},
    {MemoryGuard::After, "ProbeVKZ", -20, "wrote 20 bytes before its instance data (at offset -20)"},
    {MemoryGuard::After, "OddProbeVKZ", 5, "wrote 1 byte past its 5 bytes of instance data (at offset +5)"},
    {MemoryGuard::After, "OddProbeVKZ", 7, "wrote 3 bytes past its 5 bytes of instance data (at offset +7)"},
    {MemoryGuard::Before, "OddProbeVKZ", 9, "wrote 5 bytes past its 5 bytes of instance data (at offset +9)"},
    {MemoryGuard::Off, "ProbeVKZ", 8, "wrote 1 byte past its 8 bytes of instance data (at offset +8)"},
    {MemoryGuard::Off, "ProbeVKZ", -8, "wrote 8 bytes before its instance data (at offset -8)"},
};
std::string strayWriteName(const testing::TestParamInfo<StrayWrite>& info) {
    // Indexed by the enumerator's value, so the order here must match that of MemoryGuard.
    const char* const where[] = {"Off", "After", "Before"};
    const std::int32_t o = info.param.offset;
    // The sign is spelled out because a test name cannot hold "-": offset -4 becomes
    // "After_ProbeVKZ_minus4".
    return std::string(where[static_cast<int>(info.param.where)]) + "_" + info.param.className +
           (o < 0 ? "_minus" : "_plus") + std::to_string(o < 0 ? -o : o);
}
INSTANTIATE_TEST_SUITE_P(Rows, GuardedWrites, testing::ValuesIn(kStrayWrites), strayWriteName);

// The fault belongs to the member that ran, PokeKept on `other`, while its words name `kept`,
// whose surroundings were hit. Keep has to run first, since it is the call that involves `kept`.
TEST(GuardedObjects, AWriteIntoAnotherObjectNamesThatObject) {
    ProbeHost p(MemoryGuard::After);
    Ref kept = p.host.newInstance("ProbeVKZ");
    Ref other = p.host.newInstance("ProbeVKZ");
    p.host.call(kept, "Keep");
    p.host.call(other, "PokeKept", {Value::of(-4)});
    ASSERT_EQ(p.host.memoryFaults().size(), 1u);
    EXPECT_EQ(p.host.memoryFaults()[0].what, "wrote 4 bytes before the instance data of " + p.host.label(kept) + " (at offset -4)");
    EXPECT_EQ(p.host.memoryFaults()[0].place.member, "PokeKept");
}

// ---- a faulting address in words ----------------------------------------------------

TEST(GuardedObjects, AFaultingAddressSaysWhoseMemoryAndWhere) {
    ProbeHost p(MemoryGuard::After);
    Ref live = p.host.newInstance("ProbeVKZ");
    Ref dead = p.host.newInstance("ProbeVKZ");
    std::uint8_t* liveData = p.data(live);
    std::uint8_t* deadData = p.data(dead);
    // Label and data address are both taken while the object lives; unlock() then destroys it, and
    // the rows check that its old address is still recognised.
    const std::string deadLabel = p.host.label(dead);
    p.host.unlock(dead);
    int local = 0;
    // The first and third rows share one address and show what the receiver changes: "its" data
    // with `live`, the object's label with none. Offset 72 past 8 bytes gives 72 - 8 + 1 = 65. The
    // local variable lies on the stack, outside the arena, so no description is given.
    const struct {
        const void* at;
        bool write;
        Ref receiver;
        std::string words;
    } rows[] = {
        {liveData + 8, true, live, "wrote 1 byte past its 8 bytes of instance data (at offset +8)"},
        {liveData + 72, true, live, "wrote 65 bytes past its 8 bytes of instance data (at offset +72)"},
        {liveData + 8, false, nullptr, "read 1 byte past the 8 bytes of instance data of " + p.host.label(live) + " (at offset +8)"},
        {deadData + 3, true, live, "wrote to an object of class ProbeVKZ that the host destroyed (" + deadLabel + ", at offset +3 of its instance data)"},
        {deadData, false, dead, "read an object of class ProbeVKZ that the host destroyed (" + deadLabel + ", at offset +0 of its instance data)"},
        {&local, true, live, "(outside)"},
    };
    for (const auto& r : rows) EXPECT_EQ(wordsAt(r.at, r.write, r.receiver), r.words);
}

TEST(GuardedObjects, ABufferThatIsNoObjectIsNamedByWhatItIs) {
    // No host owns this block, so the test must retire it itself. The text passed last is what the
    // fault's words use in place of an object's label.
    const GuardedBlock buffer = allocateGuarded(GuardPlace::After, 0, 4096, 0, "an address that is no host object");
    ASSERT_NE(buffer.start, nullptr);
    EXPECT_EQ(wordsAt(buffer.start + 4096, true, nullptr),
              "wrote 1 byte past the 4096 bytes of an address that is no host object (at offset +4096)");
    retireGuarded(buffer);
}

TEST(GuardedObjects, BeforeTheDataAFaultIsAnUnderrun) {
    ProbeHost p(MemoryGuard::Before);
    Ref o = p.host.newInstance("ProbeVKZ");
    std::uint8_t* data = p.data(o);
    EXPECT_EQ(wordsAt(data - 4, true, o), "wrote 4 bytes before its instance data (at offset -4)");
    // This address is below the page of the host's bytes, yet the distance is still measured from
    // the start of the data and the fault still belongs to this object.
    EXPECT_EQ(wordsAt(data - kGuardPageBytes - 8, false, o),
              "read " + std::to_string(kGuardPageBytes + 8) + " bytes before its instance data (at offset -" +
                  std::to_string(kGuardPageBytes + 8) + ")");
}

// ---- the arena --------------------------------------------------------------------------

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Blocks of a MiB, each retired at once: the first to take pages of a
// retired one takes the oldest's, and no younger one's.
TEST(GuardedArena, TheOldestRetiredBlockIsReusedFirst) {
    // The arena is shared by the whole process, so the test compares with the use it found rather
    // than with zero.
    const std::size_t committed = guardedUse().committedBytes;
    std::vector<std::uint8_t*> retired;
    // Two ranges of a MiB overlap if each starts before the other ends; blocks that merely touch
    // do not count.
    const auto overlaps = [](const std::uint8_t* a, const std::uint8_t* b) { return a < b + kMiB && b < a + kMiB; };
    for (std::uint32_t i = 0; i < 4096; ++i) {
        const GuardedBlock b = allocateGuarded(GuardPlace::After, 16, kMiB, i, "Block");
        ASSERT_NE(b.start, nullptr) << guardedExhausted();
        // Indexes into `retired`, which is in order of retirement, so index 0 is the oldest block.
        // A new block lying across two retired ones would give {0, 1} and fail.
        std::vector<std::size_t> taken;
        for (std::size_t j = 0; j < retired.size(); ++j)
            if (overlaps(b.start, retired[j])) taken.push_back(j);
        retired.push_back(b.start);
        retireGuarded(b);
        if (taken.empty()) continue;
        EXPECT_EQ(taken, std::vector<std::size_t>{0}) << "block " << i << " took the pages of younger ones";
        // Blocks 0 to 16 must all get pages that no retired block had, so a stale pointer keeps
        // hitting retired memory for a while.
        EXPECT_GT(i, 16u) << "reused while the quarantine had room";
        break;
    }
    // The loop ends early only at the first reuse; without one it leaves 4096 entries.
    ASSERT_LT(retired.size(), 4096u) << "no block was ever reused";
    EXPECT_EQ(guardedUse().committedBytes, committed) << "a retired block's pages are committed no longer";
}

TEST(GuardedArena, RunningOutIsSaidAndTheHostGoesOnUnguarded) {
    // Large blocks until none fits, then small ones until none does.
    std::vector<GuardedBlock> live;
    // The large blocks use up the arena quickly and the 8-byte ones fill the gaps too small for
    // them. The break leaves only the inner loop, and its bound stops the test from running on if
    // the arena never fills.
    for (const std::size_t size : {kMiB, std::size_t{8}})
        for (std::uint32_t i = 0; i < 1u << 17; ++i) {
            const GuardedBlock b = allocateGuarded(GuardPlace::After, 16, size, i, "Block");
            if (b.start == nullptr) break;
            live.push_back(b);
        }
    // rfind with position 0 matches only at the start, so this checks the message's prefix and
    // leaves its ending free.
    EXPECT_EQ(std::string(guardedExhausted()).rfind("guarded memory could not hold every object: ", 0), 0u)
        << guardedExhausted();
    {
        // Made while `live` still holds the arena full, so the date has to come from ordinary
        // memory: it exists, but its record is not marked guarded.
        Host host(guarded(MemoryGuard::After));
        Ref date = host.newDate(2001, 2, 3);
        ASSERT_NE(date, nullptr);
        EXPECT_FALSE(host.objectMemory().back().guarded);
        EXPECT_EQ(host.guardExhausted(), guardedExhausted());
    }
    // Room again once blocks retire; what happened stays said.
    for (const GuardedBlock& b : live) retireGuarded(b);
    const GuardedBlock again = allocateGuarded(GuardPlace::After, 16, 8, 1, "Block");
    EXPECT_NE(again.start, nullptr);
    // The message is not cleared when an allocation succeeds again, so a later reader still learns
    // that some objects went unguarded.
    EXPECT_NE(std::string(guardedExhausted()), "");
    retireGuarded(again);
}

}  // namespace
