// Guarded memory: the arena, its blocks and quarantine, and a faulting
// address in words (see guarded_memory.h).
#include "guarded_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace simhost {

namespace {

// ---- the system's calls, and nothing else of the platform ------------------------

#if defined(_WIN32)
void* reserveSpace(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }
// Zero-filled pages of their own, touched only when used: for the tables.
void* committedSpace(std::size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
// `at` must lie in space that reserveSpace handed out. Pages committed for the first time, or
// after a decommit, read as zeros.
bool commitPages(void* at, std::size_t bytes) {
    return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}
// The range stays reserved after its pages go, so nothing else can be mapped there and a stale
// pointer into it faults.
bool decommitPages(void* at, std::size_t bytes) { return VirtualFree(at, bytes, MEM_DECOMMIT) != 0; }
// Not writable means read-only, not inaccessible: a reader of the front of a block goes on working
// while a writer faults.
bool protectPages(void* at, std::size_t bytes, bool writable) {
    DWORD old = 0;
    return VirtualProtect(at, bytes, writable ? PAGE_READWRITE : PAGE_READONLY, &old) != 0;
}
#else
void* reserveSpace(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
    // test for null as on Windows.
    return p == MAP_FAILED ? nullptr : p;
}
void* committedSpace(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
bool commitPages(void* at, std::size_t bytes) { return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0; }
// Fresh inaccessible pages in place of the old: their contents go back to
// the system, and the next commit finds zeros.
bool decommitPages(void* at, std::size_t bytes) {
    // MAP_FIXED replaces the mapping in one step, so the range is at no moment free for another
    // mapping to take.
    return mmap(at, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) != MAP_FAILED;
}
bool protectPages(void* at, std::size_t bytes, bool writable) {
    return mprotect(at, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0;
}
#endif

// ---- the arena --------------------------------------------------------------------

enum class SlotState : std::uint8_t {
    // Zero, so a record in the zero-filled table that was never used reads as Free.
    Free,
    Live,
    // Destroyed but in quarantine: its pages are inaccessible, while its record still says whose
    // they were, so that a late access can be named.
    Retired
};

// One block's record.  Plain data, in a table allocated once, so that a
// signal handler can read it.
struct Slot {
    // Where the front begins, not the data: the data is dataStart bytes further on.
    std::uintptr_t start;      // the object's first byte
    std::uint32_t firstPage;   // the first page the block owns, its guard page included
    std::uint32_t pages;       // all of them
    std::uint32_t frontPages;  // GuardPlace::Before: the read-only pages of the front
    std::uint32_t dataStart;
    std::uint32_t dataSize;
    // 0 marks a buffer of the host's rather than an object; describeGuarded words the two
    // differently.
    std::uint32_t id;
    GuardPlace place;
    SlotState state;
    // A terminated copy, cut to fit, so that a signal handler need not follow a pointer to a
    // string that may be gone.
    char className[sizeof(GuardedLocation::className)];
};

// Zero, so that the fresh owner table, filled with zeros, says that no page is held. This is why
// slot numbers start at 1.
constexpr std::uint32_t kNoSlot = 0;

// Every page below `top` is either held by a live or retired slot or part of one free run, and
// pages from `top` on are untouched. A block moves from findPages to a live slot, then into the
// quarantine when retired, and back to the free runs in releaseOldest. The tables that a fault
// handler reads are plain arrays; the containers serve allocation and retirement.
struct Arena {
    std::uintptr_t base = 0;
    std::uint32_t pages = 0;
    std::uint32_t top = 0;           // the first page never used
    // Guard pages are entered too, so a fault on one leads straight to its block.
    std::uint32_t* owner = nullptr;  // per page, the slot that holds it, or kNoSlot
    Slot* slots = nullptr;           // slots[0] is never used
    std::uint32_t slotCapacity = 0;
    std::uint32_t slotsUsed = 1;
    std::vector<std::uint32_t> freeSlots;
    std::map<std::uint32_t, std::uint32_t> freeRuns;  // first page -> pages, coalesced
    std::deque<std::uint32_t> quarantine;             // retired slots, oldest first
    // Counts guard pages as well, unlike committedPages, which leaves them out because they are
    // never committed.
    std::size_t quarantinePages = 0;
    std::size_t committedPages = 0, peakCommittedPages = 0;
    std::size_t live = 0;
    bool reserveTried = false;
    char exhausted[160] = {};
};

Arena g_arena;
// Start address of the block whose code is running, or 0 outside a GuardedReceiverScope. Atomic,
// as a fault handler reads it.
std::atomic<std::uintptr_t> g_receiver{0};

std::uint8_t* pageAddress(std::uint32_t page) {
    return reinterpret_cast<std::uint8_t*>(g_arena.base + std::uintptr_t{page} * kGuardPageBytes);
}

void sayExhausted(const char* why) {
    if (g_arena.exhausted[0] != '\0') return;  // the first time is told
    std::snprintf(g_arena.exhausted, sizeof g_arena.exhausted,
                  "guarded memory could not hold every object: %s (%lu objects alive, %lu MiB of address space)", why,
                  static_cast<unsigned long>(g_arena.live),
                  static_cast<unsigned long>(std::size_t{g_arena.pages} * kGuardPageBytes >> 20));
}

bool reserveArena() {
    // The reservation is tried once in the life of the process. After a failure base stays 0, and
    // later calls answer false without asking the system again.
    if (g_arena.reserveTried) return g_arena.base != 0;
    g_arena.reserveTried = true;
    // Halves the request until the system grants one or the least useful size is passed: address
    // space in a 32-bit process may have no single gap as large as the first wish.
    for (std::size_t bytes = kGuardArenaBytes; bytes >= kGuardArenaLeastBytes; bytes /= 2) {
        void* at = reserveSpace(bytes);
        if (at == nullptr) continue;
        const auto pages = static_cast<std::uint32_t>(bytes / kGuardPageBytes);
        // Every block takes two pages at least: its data and its guard.
        const std::uint32_t slots = pages / 2 + 1;
        auto* owner = static_cast<std::uint32_t*>(committedSpace(std::size_t{pages} * sizeof(std::uint32_t)));
        auto* records = static_cast<Slot*>(committedSpace(std::size_t{slots} * sizeof(Slot)));
        if (owner == nullptr || records == nullptr) break;
        g_arena.base = reinterpret_cast<std::uintptr_t>(at);
        g_arena.pages = pages;
        g_arena.owner = owner;
        g_arena.slots = records;
        g_arena.slotCapacity = slots;
        return true;
    }
    std::snprintf(g_arena.exhausted, sizeof g_arena.exhausted,
                  "guarded memory could not hold every object: the system would not reserve %lu MiB of address "
                  "space for it",
                  static_cast<unsigned long>(kGuardArenaLeastBytes >> 20));
    return false;
}

void ownPages(std::uint32_t first, std::uint32_t pages, std::uint32_t slot) {
    for (std::uint32_t p = first; p < first + pages; ++p) g_arena.owner[p] = slot;
}

void addFreeRun(std::uint32_t first, std::uint32_t pages) {
    auto& runs = g_arena.freeRuns;
    // Merging keeps neighbouring runs from staying apart, so that a larger block can use them.
    // With runs 2 (3 pages) and 9 (1 page), adding 5 (4 pages) joins the first into 2 (7 pages),
    // then the second into 2 (8 pages).
    auto next = runs.lower_bound(first);
    if (next != runs.begin()) {
        auto before = std::prev(next);
        if (before->first + before->second == first) {
            first = before->first;
            pages += before->second;
            // Erasing from a std::map invalidates the erased iterator alone, so `next` is still
            // good for the test below.
            runs.erase(before);
        }
    }
    if (next != runs.end() && first + pages == next->first) {
        pages += next->second;
        runs.erase(next);
    }
    runs.emplace(first, pages);
}

// The oldest retired block goes: its pages are free for another, its
// record too.
void releaseOldest() {
    // The quarantine must not be empty. The pages were already decommitted by retireGuarded, so
    // what remains is bookkeeping; from here on an access to them can no longer be traced to this
    // object.
    const std::uint32_t s = g_arena.quarantine.front();
    g_arena.quarantine.pop_front();
    Slot& slot = g_arena.slots[s];
    g_arena.quarantinePages -= slot.pages;
    ownPages(slot.firstPage, slot.pages, kNoSlot);
    addFreeRun(slot.firstPage, slot.pages);
    slot.state = SlotState::Free;
    g_arena.freeSlots.push_back(s);
}

// `pages` free pages in a row: a free run, else fresh ones, else what the
// quarantine gives back, oldest first.
bool findPages(std::uint32_t pages, std::uint32_t& first) {
    while (g_arena.quarantinePages > g_arena.pages / 2) releaseOldest();
    // Each pass tries the free runs, then fresh pages, and gives up one retired block if neither
    // fits. Retired blocks come last so that stale pointers keep faulting for as long as there is
    // other room. The quarantine shrinks on every further pass, so the loop ends.
    for (;;) {
        // First fit, lowest page first. The rest of a longer run goes back: 4 pages out of a run
        // of 6 at page 10 leave a run of 2 at page 14.
        for (auto it = g_arena.freeRuns.begin(); it != g_arena.freeRuns.end(); ++it) {
            if (it->second < pages) continue;
            first = it->first;
            const std::uint32_t left = it->second - pages;
            g_arena.freeRuns.erase(it);
            if (left > 0) g_arena.freeRuns.emplace(first + pages, left);
            return true;
        }
        // The first test protects the unsigned subtraction in the second from wrapping.
        if (g_arena.top <= g_arena.pages && pages <= g_arena.pages - g_arena.top) {
            first = g_arena.top;
            g_arena.top += pages;
            return true;
        }
        if (g_arena.quarantine.empty()) return false;
        releaseOldest();
    }
}

std::uint32_t takeSlot() {
    if (!g_arena.freeSlots.empty()) {
        const std::uint32_t s = g_arena.freeSlots.back();
        g_arena.freeSlots.pop_back();
        return s;
    }
    // Slot numbers not yet used are handed out in order once no freed one waits; kNoSlot says that
    // the table is full.
    return g_arena.slotsUsed < g_arena.slotCapacity ? g_arena.slotsUsed++ : kNoSlot;
}

// Rounds up to whole pages. With pages of 4096 bytes, 0 gives 0, 1 gives 1 and 4097 gives 2;
// callers that need at least one page see to the 0 themselves.
std::size_t pagesFor(std::size_t bytes) { return (bytes + kGuardPageBytes - 1) / kGuardPageBytes; }

// ---- words, without allocating ----------------------------------------------------

struct Words {
    char* out;
    std::size_t size;
    std::size_t used = 0;
    void add(const char* s) {
        while (*s != '\0' && used + 1 < size) out[used++] = *s++;
        out[used] = '\0';
    }
    void number(std::uint64_t v) {
        char digits[24];
        // A 64-bit value has at most 20 digits. The do loop writes one digit even for 0.
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0 && used + 1 < size) out[used++] = digits[--n];
        out[used] = '\0';
    }
    void offset(std::int64_t v) {
        // The sign is written for positive offsets and zero too, as in "+0" or "-4", which marks
        // the number as an offset.
        add(v < 0 ? "-" : "+");
        number(static_cast<std::uint64_t>(v < 0 ? -v : v));
    }
    void hex(std::uintptr_t v) {
        char digits[2 * sizeof v + 3] = "0x";
        for (int i = 0; i < static_cast<int>(2 * sizeof v); ++i)
            digits[2 + i] = "0123456789abcdef"[(v >> (4 * (2 * sizeof v - 1 - i))) & 0xFu];
        digits[2 * sizeof v + 2] = '\0';
        add(digits);
    }
    void bytes(std::uint64_t n) {
        number(n);
        add(n == 1 ? " byte" : " bytes");
    }
    void label(const GuardedLocation& at) {
        add(at.className);
        add("#");
        number(at.id);
    }
};

}  // namespace

GuardedBlock allocateGuarded(GuardPlace place, std::size_t front, std::size_t data, std::uint32_t id,
                             std::string_view className) {
    GuardedBlock block;
    if (!reserveArena()) return block;
    // Rounding the data up lets it end at the guard page and still begin aligned. With an
    // alignment of 8, 13 bytes of data take 16, and the 3 left over become the tail.
    const std::size_t alignedData = (data + kGuardedAlignment - 1) / kGuardedAlignment * kGuardedAlignment;
    std::size_t frontPages = 0, usedPages = 0;
    if (place == GuardPlace::After) {
        // Front and data share pages here, as neither is protected separately. An empty block
        // still gets one page, so that it has an address of its own.
        usedPages = pagesFor(front + alignedData);
        if (usedPages == 0) usedPages = 1;
    } else {
        // The front gets whole pages to itself, because protection works by the page and sealing
        // it must not seal the data.
        frontPages = pagesFor(front);
        usedPages = frontPages + std::max<std::size_t>(pagesFor(data), 1);
    }
    // One page more for the guard, which is never committed and so faults on any access.
    const std::size_t pages = usedPages + 1;
    if (g_arena.live >= kGuardMostLiveBlocks) {
        sayExhausted("as many objects are alive as it keeps at once");
        return block;
    }
    std::uint32_t first = 0;
    const std::uint32_t s = takeSlot();
    // The size is compared before findPages is reached, so the narrowing to 32 bits cannot cut off
    // a huge request and make it look small.
    if (pages > g_arena.pages || s == kNoSlot || !findPages(static_cast<std::uint32_t>(pages), first)) {
        // The slot was taken before the pages were sought, so it has to go back if they were not
        // found.
        if (s != kNoSlot) g_arena.freeSlots.push_back(s);
        sayExhausted("its address space ran out");
        return block;
    }
    // After: [front and data pages][guard].  Before: [guard][front][data].
    const std::uint32_t usedFirst = place == GuardPlace::After ? first : first + 1;
    std::uint8_t* used = pageAddress(usedFirst);
    if (!commitPages(used, usedPages * kGuardPageBytes)) {
        // No owner has been entered and no count changed yet, so returning the run and the slot
        // undoes everything.
        addFreeRun(first, static_cast<std::uint32_t>(pages));
        g_arena.freeSlots.push_back(s);
        sayExhausted("the system refused to commit or protect one more block");
        return block;
    }
    std::uint8_t* dataAt = nullptr;
    if (place == GuardPlace::After) {
        // The rounded data ends where the guard begins, so an overrun beyond the tail faults at
        // once. A write within the tail stays on a committed page and does not fault, which is why
        // its size is reported in the block.
        dataAt = used + usedPages * kGuardPageBytes - alignedData;
        block.tail = alignedData - data;
    } else {
        // The data begins on a page boundary, so a write one byte before it lands on the read-only
        // front, or on the guard when there is no front.
        dataAt = used + frontPages * kGuardPageBytes;
        block.tail = (usedPages - frontPages) * kGuardPageBytes - data;
    }
    // The front sits directly before the data in both layouts, so start + front is the data's
    // first byte, and any slack in the front's pages lies before start.
    block.start = dataAt - front;
    block.dataStart = front;
    // Committed bytes that precede the block on its first pages, capped at kGuardFillChecked. With
    // GuardPlace::Before the lead is not set.
    if (place == GuardPlace::After)
        block.lead = std::min<std::size_t>(kGuardFillChecked, static_cast<std::size_t>(block.start - used));
    block.slot = s;
    Slot& slot = g_arena.slots[s];
    // The record is written whole, which also zeroes className; the copy below leaves at least its
    // last byte alone, so the name stays terminated.
    slot = Slot{reinterpret_cast<std::uintptr_t>(block.start),
                first,
                static_cast<std::uint32_t>(pages),
                static_cast<std::uint32_t>(frontPages),
                static_cast<std::uint32_t>(front),
                static_cast<std::uint32_t>(data),
                id,
                place,
                SlotState::Live,
                {}};
    const std::size_t nameBytes = std::min(className.size(), sizeof slot.className - 1);
    std::memcpy(slot.className, className.data(), nameBytes);
    ownPages(first, static_cast<std::uint32_t>(pages), s);
    ++g_arena.live;
    g_arena.committedPages += usedPages;
    g_arena.peakCommittedPages = std::max(g_arena.peakCommittedPages, g_arena.committedPages);
    // Sealing comes last, since commitPages makes the pages writable. From here on the front has
    // to be changed through writeGuardedFront.
    if (place == GuardPlace::Before && frontPages > 0) protectPages(used, frontPages * kGuardPageBytes, false);
    return block;
}

void retireGuarded(const GuardedBlock& block) {
    // An empty block from a failed allocation is ignored, and the state test below makes a second
    // retirement do nothing, so the counts are not lowered twice.
    if (block.start == nullptr || block.slot == kNoSlot || block.slot >= g_arena.slotsUsed) return;
    Slot& slot = g_arena.slots[block.slot];
    if (slot.state != SlotState::Live) return;
    // The guard page is left out because it was never committed. It comes last in an After block
    // and first in a Before block.
    const std::uint32_t usedPages = slot.pages - 1;
    const std::uint32_t usedFirst = slot.place == GuardPlace::After ? slot.firstPage : slot.firstPage + 1;
    decommitPages(pageAddress(usedFirst), std::size_t{usedPages} * kGuardPageBytes);
    slot.state = SlotState::Retired;
    --g_arena.live;
    g_arena.committedPages -= usedPages;
    // The slot keeps its pages and its record until releaseOldest, so locateGuarded can still name
    // the dead object.
    g_arena.quarantine.push_back(block.slot);
    g_arena.quarantinePages += slot.pages;
}

// `offset` counts from the block's start, and offset + size must stay within the front; neither is
// checked here. The block must still be live, as retired pages cannot be written.
void writeGuardedFront(const GuardedBlock& block, std::size_t offset, const void* bytes, std::size_t size) {
    if (block.start == nullptr || size == 0) return;
    const Slot& slot = g_arena.slots[block.slot];
    // Only a Before block with a front has sealed pages; for others the memcpy goes straight
    // through.
    const bool sealed = slot.place == GuardPlace::Before && slot.frontPages > 0;
    std::uint8_t* front = pageAddress(slot.firstPage + 1);
    // The whole front is opened for the copy and sealed again after it, so it is writable for no
    // longer than the write takes.
    if (sealed) protectPages(front, std::size_t{slot.frontPages} * kGuardPageBytes, true);
    std::memcpy(block.start + offset, bytes, size);
    if (sealed) protectPages(front, std::size_t{slot.frontPages} * kGuardPageBytes, false);
}

bool inGuardedArena(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    // Comparing the distance from base, rather than the address with base + size, cannot overflow
    // when the arena lies at the top of the address space.
    return g_arena.base != 0 && at >= g_arena.base && at - g_arena.base < std::uintptr_t{g_arena.pages} * kGuardPageBytes;
}

GuardedUse guardedUse() {
    GuardedUse use;
    use.reservedBytes = std::size_t{g_arena.pages} * kGuardPageBytes;
    use.committedBytes = g_arena.committedPages * kGuardPageBytes;
    use.peakCommittedBytes = g_arena.peakCommittedPages * kGuardPageBytes;
    use.liveBlocks = g_arena.live;
    use.retiredBlocks = g_arena.quarantine.size();
    return use;
}

// An empty string until an allocation fails; then the first reason, which later failures do not
// replace.
const char* guardedExhausted() { return g_arena.exhausted; }

// Reads the plain tables and takes no memory, so a fault handler can call it. Outside the arena
// the default location goes back; inside, the answer is at least NoObject.
GuardedLocation locateGuarded(std::uintptr_t address) {
    GuardedLocation at;
    if (!inGuardedArena(reinterpret_cast<const void*>(address))) return at;
    at.relation = GuardedRelation::NoObject;
    const auto page = static_cast<std::uint32_t>((address - g_arena.base) / kGuardPageBytes);
    // The block that holds the page, or the nearest of its neighbours: a
    // guard page lies between two blocks.
    const Slot* best = nullptr;
    std::uint64_t bestDistance = 0;
    // The page itself is tried first, and the strict comparison below keeps it on a tie. Signed
    // 64-bit numbers let page 0 have a neighbour -1, which is skipped instead of wrapping.
    for (const std::int64_t p : {std::int64_t{page}, std::int64_t{page} - 1, std::int64_t{page} + 1}) {
        if (p < 0 || p >= g_arena.pages) continue;
        const std::uint32_t s = g_arena.owner[p];
        if (s == kNoSlot || s >= g_arena.slotCapacity || g_arena.slots[s].state == SlotState::Free) continue;
        const Slot& slot = g_arena.slots[s];
        const std::uintptr_t dataBegin = slot.start + slot.dataStart, dataEnd = dataBegin + slot.dataSize;
        // Distance to the data, 0 inside it. The 1 added past the end makes both sides count
        // alike: for 12 bytes at 0x1000, both 0xfff and 0x100c are 1 away.
        const std::uint64_t distance = address < dataBegin ? dataBegin - address : address >= dataEnd ? address - dataEnd + 1
                                                                                                      : 0;
        if (best == nullptr || distance < bestDistance) best = &slot, bestDistance = distance;
    }
    if (best == nullptr) return at;
    const std::uintptr_t dataBegin = best->start + best->dataStart;
    // Measured from the data, not the block's start, so an access to the front has a negative
    // offset and counts as Before.
    at.offset = static_cast<std::int64_t>(address) - static_cast<std::int64_t>(dataBegin);
    at.relation = at.offset < 0                 ? GuardedRelation::Before
                  : at.offset >= best->dataSize ? GuardedRelation::Past
                                                : GuardedRelation::Inside;
    at.dead = best->state == SlotState::Retired;
    at.id = best->id;
    at.dataSize = best->dataSize;
    at.start = best->start;
    std::memcpy(at.className, best->className, sizeof at.className);
    return at;
}

bool describeGuarded(const GuardedLocation& at, bool write, std::uintptr_t receiver, char* out, std::size_t size) {
    // Outside the arena there is nothing to say: `out` is left untouched, and the caller has to
    // find its own words.
    if (at.relation == GuardedRelation::Outside || size == 0) return false;
    Words w{out, size};
    out[0] = '\0';
    const char* verb = write ? "wrote" : "read";
    if (at.relation == GuardedRelation::NoObject) {
        w.add(verb);
        w.add(write ? " to guarded memory that no object holds now" : " guarded memory that no object holds now");
        return true;
    }
    if (at.dead) {
        w.add(write ? "wrote to an object of class " : "read an object of class ");
        w.add(at.className);
        w.add(" that the host destroyed (");
        w.label(at);
        w.add(", at offset ");
        w.offset(at.offset);
        w.add(" of its instance data)");
        return true;
    }
    w.add(verb);
    w.add(" ");
    // A buffer the host handed over (id 0) is named by what it is, and its
    // bytes are no instance data.
    if (at.id == 0) {
        if (at.relation == GuardedRelation::Past) {
            // The offset of the first byte past the data equals dataSize, hence the 1: offset 16
            // of 16 bytes reads "1 byte past the 16 bytes of".
            w.bytes(static_cast<std::uint64_t>(at.offset) - at.dataSize + 1);
            w.add(" past the ");
            w.bytes(at.dataSize);
            w.add(" of ");
        } else if (at.relation == GuardedRelation::Before) {
            w.bytes(static_cast<std::uint64_t>(-at.offset));
            w.add(" before ");
        }
        w.add(at.className);
        w.add(" (at offset ");
        w.offset(at.offset);
        w.add(")");
        return true;
    }
    // Decides between "its" and a named object. A write at offset 16 of 16 bytes reads "wrote 1
    // byte past its 16 bytes of instance data (at offset +16)" for the running object, and "past
    // the 16 bytes of instance data of", then the class name, "#" and id, for another.
    const bool own = at.start == receiver;
    if (at.relation == GuardedRelation::Inside) {
        w.add(own ? "its instance data" : "the instance data of ");
    } else if (at.relation == GuardedRelation::Past) {
        w.bytes(static_cast<std::uint64_t>(at.offset) - at.dataSize + 1);
        w.add(own ? " past its " : " past the ");
        w.bytes(at.dataSize);
        w.add(own ? " of instance data" : " of instance data of ");
    } else {
        w.bytes(static_cast<std::uint64_t>(-at.offset));
        w.add(own ? " before its instance data" : " before the instance data of ");
    }
    if (!own) w.label(at);
    w.add(" (at offset ");
    w.offset(at.offset);
    w.add(")");
    return true;
}

bool describeGuardedFault(std::uintptr_t address, bool write, char* out, std::size_t size) {
    return describeGuarded(locateGuarded(address), write, guardedReceiver(), out, size);
}

std::uintptr_t guardedReceiver() { return g_receiver.load(std::memory_order_relaxed); }

// Calls nest, so the previous receiver is saved and put back by the destructor: when one object's
// member calls another's, faults after the inner call are again told from the outer object's side.
// Scopes must end in the reverse order of their making.
GuardedReceiverScope::GuardedReceiverScope(const void* receiver)
    : saved_(g_receiver.exchange(reinterpret_cast<std::uintptr_t>(receiver), std::memory_order_relaxed)) {}

GuardedReceiverScope::~GuardedReceiverScope() { g_receiver.store(saved_, std::memory_order_relaxed); }

}  // namespace simhost
