// Guarded memory: the pages that host objects live in, placed as a full
// page heap places its blocks, so that plug-in code that runs off an
// object's data, or writes through a reference it kept after the object
// died, faults at the instruction that did it.  The host's objects use it
// (objects.h); a crash handler asks it whose memory a fault is in.
//
//  - One arena of address space is reserved per process, the first time it
//    is needed (Windows reserves in units of 64 KiB, so one reservation per
//    object would waste most of it), and pages inside it are committed,
//    protected and decommitted one block at a time, with the system's own
//    calls (mmap and mprotect, VirtualAlloc and VirtualProtect), never
//    through malloc, so that a sanitizer's allocator and this one never
//    meet.
//  - A block is the object's front (what the host keeps before the data)
//    and its data.  GuardPlace::After ends the data at a page boundary, its
//    start aligned to 8 bytes as the system's heaps align theirs, with an
//    inaccessible page after it; the few bytes between an unaligned end
//    and the boundary are the block's tail.  GuardPlace::Before starts the
//    data at a page boundary, with the front on a read-only page of its own
//    and an inaccessible page before that.
//  - The bookkeeping (which block holds which page, whose object it is)
//    lives in tables of its own, outside the arena: nothing reaches it by
//    running off an object.
//  - A retired block (its object died) stays in the arena, inaccessible, in
//    a quarantine of at most half of the arena's pages; when room is
//    needed, the oldest retired block is reused first.
//  - locateGuarded and describeGuarded turn a faulting address into which
//    object, which class, before, past or inside its data and at which
//    offset, alive or dead, and into the words of a finding.  Both are safe
//    in a signal handler or an exception filter: they read the tables and
//    write into the caller's buffer, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace simhost {

enum class GuardPlace : std::uint8_t {
    After,   // the inaccessible page right after the data
    Before,  // right before the front, the front itself read-only
};

constexpr std::size_t kGuardPageBytes = 4096;
// Blocks start their data on this boundary in GuardPlace::After.
constexpr std::size_t kGuardedAlignment = 8;
// Bytes of a block's tail and of the bytes right before its front that the
// host fills and checks after each call (objects.h): at most this many.
constexpr std::size_t kGuardFillChecked = 16;

// The address space the arena asks for, and the least it makes do with when
// the system cannot give that much in one piece.
constexpr std::size_t kGuardArenaBytes = std::size_t{256} << 20;
constexpr std::size_t kGuardArenaLeastBytes = std::size_t{32} << 20;
// The most blocks alive at once.  Each is a range of its own protection
// beside its guard page, and Linux keeps at most 65,530 such ranges for a
// process by default, which its sanitizer's own mappings need some of.
constexpr std::size_t kGuardMostLiveBlocks = 16384;

// A block as the host uses it: its first byte (an object's reference) and
// where its data starts.
struct GuardedBlock {
    std::uint8_t* start = nullptr;  // null: the arena could not place it
    std::size_t dataStart = 0;      // the front's size
    std::size_t tail = 0;           // bytes after the data up to the page end
    std::size_t lead = 0;           // bytes before the front in its first page, up to kGuardFillChecked
    std::uint32_t slot = 0;         // the block's record, for retireGuarded and writeGuardedFront
};

// A new block of `front` and `data` bytes, zero-filled, for the object `id`
// of `className` (kept, cut to fit, for the words of a fault); id 0 is a
// buffer that is no object, `className` then what to call it ("an address
// that is no host object").  Null start
// when the arena cannot place it: the address space it could reserve is
// taken by live blocks, or the system refuses to protect one more range;
// guardedExhausted() then says so.
GuardedBlock allocateGuarded(GuardPlace place, std::size_t front, std::size_t data, std::uint32_t id,
                             std::string_view className);
// The block's object died: its pages become inaccessible, its record stays
// for the words of a fault until the block is reused.
void retireGuarded(const GuardedBlock& block);
// Writes into a block's front, which GuardPlace::Before keeps read-only.
void writeGuardedFront(const GuardedBlock& block, std::size_t offset, const void* bytes, std::size_t size);
// Whether an address lies in the arena at all.
bool inGuardedArena(const void* address);

// What the arena holds, for its cost and for tests.
struct GuardedUse {
    std::size_t reservedBytes = 0;   // the arena, once reserved
    std::size_t committedBytes = 0;  // pages of live blocks
    std::size_t liveBlocks = 0;
    std::size_t retiredBlocks = 0;       // in quarantine
    std::size_t peakCommittedBytes = 0;  // the most committed at once in this process
};
GuardedUse guardedUse();

// Why guarded memory could not hold a block, the first time it could not in
// this process, in one line; "" while it always could.
const char* guardedExhausted();

// ---- a faulting address, in words ---------------------------------------------------

enum class GuardedRelation : std::uint8_t {
    Outside,   // not in the arena
    NoObject,  // arena memory that holds no block now
    Before,    // before the object's data: its front, or the pages before it
    Past,      // at or past the end of the data
    Inside,    // inside the data (of a dead object: live data faults nowhere)
};

struct GuardedLocation {
    GuardedRelation relation = GuardedRelation::Outside;
    bool dead = false;
    std::uint32_t id = 0;
    std::uint32_t dataSize = 0;
    std::int64_t offset = 0;   // from the data's first byte
    std::uintptr_t start = 0;  // the object's reference
    char className[96] = {};
};

// Async-signal-safe.
GuardedLocation locateGuarded(std::uintptr_t address);

// The words of a finding, for the object the call was made on (`receiver`,
// or 0): "wrote 1 byte past its 8 bytes of instance data (at offset +8)",
// "read 4 bytes before the instance data of Date#3 (at offset -4)", "wrote
// to an object of class Foo that the host destroyed (Foo#2, at offset +0 of
// its instance data)".  Async-signal-safe: writes at most `size` bytes,
// terminated; answers false (and writes nothing) for an address outside
// the arena.
bool describeGuarded(const GuardedLocation& at, bool write, std::uintptr_t receiver, char* out, std::size_t size);

// locateGuarded and describeGuarded at once, for the object the innermost
// call into plug-in code was made on (guardedReceiver): the words a crash
// handler gives a fault at `address`.  Async-signal-safe.
bool describeGuardedFault(std::uintptr_t address, bool write, char* out, std::size_t size);

// The object the innermost call into plug-in code was made on, for the
// words above; the host sets it around each call (objects.h, calls.cpp).
std::uintptr_t guardedReceiver();
class GuardedReceiverScope {
public:
    explicit GuardedReceiverScope(const void* receiver);
    ~GuardedReceiverScope();
    GuardedReceiverScope(const GuardedReceiverScope&) = delete;
    GuardedReceiverScope& operator=(const GuardedReceiverScope&) = delete;

private:
    std::uintptr_t saved_;
};

}  // namespace simhost
