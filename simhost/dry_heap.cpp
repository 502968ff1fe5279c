// The heap that runs dry: the plan, the replacements and the redirection of
// a library's allocator imports (see dry_heap.h).
#include "dry_heap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "plugin_memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace simhost {

namespace {

// ---- the plan -------------------------------------------------------------------

HeapFailure g_plan;
// True while a start-up runs. It matters when the plan has afterStartUp set: allocations made
// meanwhile are then neither counted nor failed.
std::atomic<bool> g_inStartUp{false};
// Ordinal of the latest counted allocation, so it includes those that went on to succeed.
std::atomic<std::uint32_t> g_counted{0};
// Points at the string literal a replacement passed in, so a crash handler can read it long after
// the call. Null means that none has failed on purpose since the reset.
std::atomic<const char*> g_lastFunction{nullptr};
std::atomic<std::uint32_t> g_lastOrdinal{0};
std::atomic<std::uint32_t> g_failures{0};

// Counts one allocation by `function`; whether it fails.
bool allocationFails(const char* function) {
    // Returning before the counter moves keeps skipped calls out of the ordinals. With
    // afterStartUp set, the first allocation after start-up is therefore number 1, however many
    // start-up made.
    if (!g_plan.any() || (g_plan.afterStartUp && g_inStartUp.load(std::memory_order_relaxed))) return false;
    // fetch_add answers the value before the addition, so adding 1 numbers the allocations from 1.
    // As it is one atomic step, two threads allocating at once get different ordinals.
    const std::uint32_t n = g_counted.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!g_plan.fails(n)) return false;
    g_lastOrdinal.store(n, std::memory_order_relaxed);
    g_lastFunction.store(function, std::memory_order_relaxed);
    g_failures.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The suffix that makes `n` an ordinal: "st", "nd", "rd", "th".
const char* ordinalSuffix(std::uint32_t n) {
    // 11 to 13 are tested on the last two digits before the last digit is looked at: 112 gives
    // tens 12 and "th", while 22 gives tens 22, units 2 and "nd".
    const std::uint32_t tens = n % 100, units = n % 10;
    return tens >= 11 && tens <= 13 ? "th" : units == 1 ? "st"
                                         : units == 2   ? "nd"
                                         : units == 3   ? "rd"
                                                        : "th";
}

// One row per allocator: the name it is imported by, where the original
// is kept once seen, and its replacement.
struct Redirect {
    const char* name;
    // Address of the variable that keeps the original, not the original itself: redirectSlot fills
    // it in when it meets the first bound slot, which lets the tables stay const.
    void** original;
    void* replacement;
};

// Fn must repeat the original's exact signature and calling convention, since the cast checks
// neither. On 32-bit Windows, calling a WINAPI function as cdecl would leave the stack pointer
// wrong.
template <class Fn>
Fn originalOf(void* kept) {
    return reinterpret_cast<Fn>(kept);
}

// ---- the C runtime's, on both ---------------------------------------------------------

void* noMemory() {
    // C callers look at errno after a null, so it is set as a real shortage would set it.
    errno = ENOMEM;
    return nullptr;
}

// The originals, null until redirectSlot meets a slot of that name. One set serves every library
// redirected in the process, and resetDryHeap leaves it alone, because slots already redirected
// still call through it.
void* g_malloc = nullptr;
void* g_calloc = nullptr;
void* g_realloc = nullptr;

void* dryMalloc(std::size_t bytes) {
    if (allocationFails("malloc")) return noMemory();
    return originalOf<void* (*)(std::size_t)>(g_malloc)(bytes);
}
// One call counts as one allocation whatever `count` is. The product of the two sizes is not
// formed here; it is left to the original.
void* dryCalloc(std::size_t count, std::size_t bytes) {
    if (allocationFails("calloc")) return noMemory();
    return originalOf<void* (*)(std::size_t, std::size_t)>(g_calloc)(count, bytes);
}
void* dryRealloc(void* block, std::size_t bytes) {
    const auto original = originalOf<void* (*)(void*, std::size_t)>(g_realloc);
    // A size of 0 for an existing block releases it, which is no allocation to fail. A null block
    // with size 0 does not take this path: it acts like malloc and is counted.
    if (block != nullptr && bytes == 0) return original(block, bytes);
    // Failing without calling the original leaves `block` allocated and unchanged, as realloc's
    // contract requires. The caller still owns it and must free it.
    if (allocationFails("realloc")) return noMemory();
    return original(block, bytes);
}

const Redirect kCRuntimeRedirects[] = {
    {"malloc", &g_malloc, reinterpret_cast<void*>(&dryMalloc)},
    {"calloc", &g_calloc, reinterpret_cast<void*>(&dryCalloc)},
    {"realloc", &g_realloc, reinterpret_cast<void*>(&dryRealloc)},
};

#if defined(_WIN32)

// ---- Windows: the system's ---------------------------------------------------------------

// What a failed allocation of the system's leaves.
void* refused() {
    // Windows callers read the reason with GetLastError, so it has to be set before the null goes
    // back.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

void* g_heapAlloc = nullptr;
void* g_heapReAlloc = nullptr;
void* g_localAlloc = nullptr;
void* g_globalAlloc = nullptr;
void* g_virtualAlloc = nullptr;

// This and the four below keep WINAPI, because the library's call sites were compiled for the real
// function's convention and the callee removes the arguments.
LPVOID WINAPI dryHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (allocationFails("HeapAlloc")) return refused();
    return originalOf<LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T)>(g_heapAlloc)(heap, flags, bytes);
}
LPVOID WINAPI dryHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
    // As with realloc, a refusal leaves the old block valid and owned by the caller.
    if (allocationFails("HeapReAlloc")) return refused();
    return originalOf<LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T)>(g_heapReAlloc)(heap, flags, block, bytes);
}
HLOCAL WINAPI dryLocalAlloc(UINT flags, SIZE_T bytes) {
    if (allocationFails("LocalAlloc")) return refused();
    return originalOf<HLOCAL(WINAPI*)(UINT, SIZE_T)>(g_localAlloc)(flags, bytes);
}
HGLOBAL WINAPI dryGlobalAlloc(UINT flags, SIZE_T bytes) {
    if (allocationFails("GlobalAlloc")) return refused();
    return originalOf<HGLOBAL(WINAPI*)(UINT, SIZE_T)>(g_globalAlloc)(flags, bytes);
}
// Every call counts, whatever `type` asks for: a library that reserves a range and then commits it
// in a second call uses up two ordinals.
LPVOID WINAPI dryVirtualAlloc(LPVOID at, SIZE_T bytes, DWORD type, DWORD protect) {
    if (allocationFails("VirtualAlloc")) return refused();
    return originalOf<LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD)>(g_virtualAlloc)(at, bytes, type, protect);
}
const Redirect kPlatformRedirects[] = {
    {"HeapAlloc", &g_heapAlloc, reinterpret_cast<void*>(&dryHeapAlloc)},
    {"HeapReAlloc", &g_heapReAlloc, reinterpret_cast<void*>(&dryHeapReAlloc)},
    {"LocalAlloc", &g_localAlloc, reinterpret_cast<void*>(&dryLocalAlloc)},
    {"GlobalAlloc", &g_globalAlloc, reinterpret_cast<void*>(&dryGlobalAlloc)},
    {"VirtualAlloc", &g_virtualAlloc, reinterpret_cast<void*>(&dryVirtualAlloc)},
};

#else

// ---- Linux: operator new, from the C++ runtime --------------------------------------------

void* g_new = nullptr;
// One variable for each form of operator new, since each is a separate symbol with its own import
// slot and may be bound to a different function.
void* g_newArray = nullptr;
void* g_newNothrow = nullptr;
void* g_newArrayNothrow = nullptr;

void* dryNew(std::size_t bytes) {
    // The throwing forms must not answer null: callers compiled against them use the result
    // without a test, so failure has to arrive as the exception.
    if (allocationFails("operator new")) throw std::bad_alloc();
    return originalOf<void* (*)(std::size_t)>(g_new)(bytes);
}
void* dryNewArray(std::size_t bytes) {
    if (allocationFails("operator new[]")) throw std::bad_alloc();
    return originalOf<void* (*)(std::size_t)>(g_newArray)(bytes);
}
// The nothrow forms report failure as null. They share the recorded name "operator new" with the
// throwing form, so a crash message does not tell the two apart.
void* dryNewNothrow(std::size_t bytes, const std::nothrow_t& tag) noexcept {
    if (allocationFails("operator new")) return nullptr;
    return originalOf<void* (*)(std::size_t, const std::nothrow_t&) noexcept>(g_newNothrow)(bytes, tag);
}
void* dryNewArrayNothrow(std::size_t bytes, const std::nothrow_t& tag) noexcept {
    if (allocationFails("operator new[]")) return nullptr;
    return originalOf<void* (*)(std::size_t, const std::nothrow_t&) noexcept>(g_newArrayNothrow)(bytes, tag);
}

// Itanium-mangled names: "nw" is new, "na" is new[], and the "j" after them is unsigned int, which
// is size_t on 32-bit x86. A 64-bit library would import names with "m", which match no row here.
const Redirect kPlatformRedirects[] = {
    {"_Znwj", &g_new, reinterpret_cast<void*>(&dryNew)},
    {"_Znaj", &g_newArray, reinterpret_cast<void*>(&dryNewArray)},
    {"_ZnwjRKSt9nothrow_t", &g_newNothrow, reinterpret_cast<void*>(&dryNewNothrow)},
    {"_ZnajRKSt9nothrow_t", &g_newArrayNothrow, reinterpret_cast<void*>(&dryNewArrayNothrow)},
};

#endif

// Matches the whole name, case included, and answers null for an import that is not an allocator
// of these tables. The row lives in a static table, so the pointer stays valid.
const Redirect* redirectNamed(std::string_view name) {
    const std::span<const Redirect> tables[] = {kCRuntimeRedirects, kPlatformRedirects};
    for (const std::span<const Redirect> table : tables)
        for (const Redirect& r : table)
            if (name == r.name) return &r;
    return nullptr;
}

// Points one import slot of the library at the replacement.  The slot's
// value is the original: the first seen is kept, and a slot bound to
// another (a second C runtime's malloc) is left alone, since what that
// allocates must go back to it.
bool redirectSlot(const Redirect& r, void* slot) {
    void* bound = nullptr;
    if (!readPluginMemory(slot, &bound, sizeof bound) || bound == nullptr) return false;
    // Already redirected, for instance by an earlier pass over the same library. This has to come
    // before the original is kept: keeping the replacement as its own original would make it call
    // itself without end.
    if (bound == r.replacement) return true;
    // The original is kept before the slot is changed, so a replacement reached through the slot
    // finds it set. Example: the first malloc slot holds 0x1000, which is kept; a later slot
    // holding 0x2000 differs and answers false.
    if (*r.original == nullptr) *r.original = bound;
    if (*r.original != bound) return false;
    if (writePluginMemory(slot, &r.replacement, sizeof r.replacement)) return true;
        // Import tables are made read-only once the loader has bound them.
#if defined(_WIN32)
    DWORD old = 0;
    // The old protection is taken down here so that the second call can put it back once the
    // pointer is written.
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return false;
    std::memcpy(slot, &r.replacement, sizeof r.replacement);
    VirtualProtect(slot, sizeof(void*), old, &old);
#else
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // mprotect works on whole pages from a page boundary, so the slot's address is rounded down:
    // with pages of 4096 bytes, 0x5a7f4 becomes 0x5a000.
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(slot) & ~(pageSize - 1));
    if (mprotect(page, pageSize, PROT_READ | PROT_WRITE) != 0) return false;
    std::memcpy(slot, &r.replacement, sizeof r.replacement);
    mprotect(page, pageSize, PROT_READ);
#endif
    forgetPluginMemory();
    return true;
}

}  // namespace

void resetDryHeap() {
    // The plan, the count and the last failure go together; a count left over would shift the
    // ordinals that the next plan is tested against.
    g_plan = {};
    g_counted = 0;
    g_lastFunction = nullptr;
    g_lastOrdinal = 0;
    g_failures = 0;
    g_inStartUp = false;
}

// Leaves the counter as it is: a plan set after 5 counted allocations first meets number 6. Call
// resetDryHeap first to begin at 1.
void planDryHeap(const HeapFailure& failure) { g_plan = failure; }
void dryHeapStartUp(bool running) { g_inStartUp = running; }

DryHeapFailure lastDryHeapFailure() {
    return DryHeapFailure{g_lastFunction.load(std::memory_order_relaxed), g_lastOrdinal.load(std::memory_order_relaxed),
                          g_failures.load(std::memory_order_relaxed)};
}

// Works in the caller's buffer and two small arrays, without std::string or printf, because it may
// run in a signal handler where the heap cannot be used. Text that does not fit is cut off, still
// terminated, and the answer is still true.
bool describeDryHeapFailure(char* out, std::size_t size) {
    const DryHeapFailure last = lastDryHeapFailure();
    if (last.function == nullptr || size == 0) return false;
    std::size_t used = 0;
    // `used + 1 < size` keeps one byte for the terminator. The early return for size 0 is what
    // makes the write of that byte valid.
    const auto add = [&](const char* s) {
        while (*s != '\0' && used + 1 < size) out[used++] = *s++;
        out[used] = '\0';
    };
    char digits[16];
    int n = 0;
    // Digits come out lowest first and are turned round below: 120 is stored as "021", then copied
    // as "120". The test n == 0 makes the body run at least once, so 0 yields a digit. A 32-bit
    // value has at most 10 digits, so 16 bytes suffice.
    for (std::uint32_t v = last.ordinal; n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    char number[16];
    for (int i = 0; i < n; ++i) number[i] = digits[n - 1 - i];
    number[n] = '\0';
    add("after ");
    add(last.function);
    add(" failed (the ");
    add(number);
    add(ordinalSuffix(last.ordinal));
    add(" allocation)");
    return true;
}

std::uint32_t dryHeapAllocations() { return g_counted.load(std::memory_order_relaxed); }

std::string ordinal(std::uint32_t n) {
    // The same cases as ordinalSuffix, but the result is a std::string, which may allocate; a
    // signal handler needs the other one.
    const std::uint32_t tens = n % 100, units = n % 10;
    const char* suffix = tens >= 11 && tens <= 13 ? "th" : units == 1 ? "st"
                                                       : units == 2   ? "nd"
                                                       : units == 3   ? "rd"
                                                                      : "th";
    return std::to_string(n) + suffix;
}

// Every count and address below comes from the library's own headers in
// memory: each read goes through the probe, and the tables are capped.
#if defined(_WIN32)

std::vector<std::string> redirectAllocators(void* handle) {
    std::vector<std::string> redirected;
    // On Windows the loader's handle is the address at which the image is mapped, so every
    // relative address in its headers is added to it.
    auto* const base = static_cast<std::uint8_t*>(handle);
    IMAGE_DOS_HEADER dos;
    if (!readPluginMemory(base, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return redirected;
    IMAGE_NT_HEADERS32 nt;
    // Accepts 32-bit images (PE32) alone, as the structures and the 4-byte slots below are theirs.
    // A directory count that does not reach the import entry means that the entry is not there to
    // read.
    if (!readPluginMemory(base + dos.e_lfanew, &nt, sizeof nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return redirected;
    const IMAGE_DATA_DIRECTORY imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return redirected;
    for (std::uint32_t d = 0; d < kMaxTableEntries; ++d) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        // The table carries no length: a descriptor with a zero Name ends it, and kMaxTableEntries
        // bounds the walk when that end is missing.
        if (!readPluginMemory(base + imports.VirtualAddress + d * sizeof descriptor, &descriptor, sizeof descriptor) ||
            descriptor.Name == 0)
            break;
        const PluginString dll = readPluginString(base + descriptor.Name, 256);
        // Without the names (no lookup table) the slots cannot be told apart.
        if (!dll.readable() || !isSystemDll(dll.text) || descriptor.OriginalFirstThunk == 0) continue;
        for (std::uint32_t i = 0; i < kMaxTableEntries; ++i) {
            DWORD lookup = 0;
            if (!readPluginMemory(base + descriptor.OriginalFirstThunk + 4 * i, &lookup, sizeof lookup) || lookup == 0)
                break;
            // An import by ordinal has the top bit set and carries a number instead of the address
            // of a name, so there is nothing to look up.
            if ((lookup & IMAGE_ORDINAL_FLAG32) != 0) continue;
            // The name follows a 2-byte hint in the import-by-name record, hence the 2.
            const PluginString function = readPluginString(base + lookup + 2, 256);
            const Redirect* r = function.readable() ? redirectNamed(function.text) : nullptr;
            // The lookup table and the address table run in parallel: entry i of one names what
            // slot i of the other is bound to. For i = 3 both are read 12 bytes in.
            if (r != nullptr && redirectSlot(*r, base + descriptor.FirstThunk + 4 * i))
                redirected.push_back(dll.text + "!" + function.text);
        }
    }
    return redirected;
}

#else

std::vector<std::string> redirectAllocators(void* handle) {
    std::vector<std::string> redirected;
    link_map* map = nullptr;
    // For an ELF library the handle is opaque, so the loader is asked for its link map, which has
    // the load bias and the dynamic section.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return redirected;
    const std::uintptr_t bias = map->l_addr;
    // The loader rewrites the dynamic section's addresses in place once it
    // has mapped the file; a value still below the load address is the
    // file's own.
    const auto placed = [bias](std::uintptr_t address) { return address < bias ? address + bias : address; };
    std::uintptr_t symbols = 0, strings = 0, plt = 0, pltBytes = 0, rel = 0, relBytes = 0;
    std::uintptr_t stringBytes = 0;
    // Entries may come in any order, so they are collected first and used after the loop. DT_NULL
    // ends the section.
    for (std::uint32_t i = 0; i < kMaxTableEntries; ++i) {
        Elf32_Dyn entry;
        if (!readPluginMemory(map->l_ld + i, &entry, sizeof entry) || entry.d_tag == DT_NULL) break;
        const std::uintptr_t value = entry.d_un.d_val;
        switch (entry.d_tag) {
        case DT_SYMTAB: symbols = placed(value); break;
        case DT_STRTAB: strings = placed(value); break;
        case DT_STRSZ: stringBytes = value; break;
        case DT_JMPREL: plt = placed(value); break;
        case DT_PLTRELSZ: pltBytes = value; break;
        case DT_REL: rel = placed(value); break;
        case DT_RELSZ: relBytes = value; break;
        default: break;
        }
    }
    if (symbols == 0 || strings == 0) return redirected;
    // Function slots bound through the PLT come first, then the other relocations, which hold
    // allocators whose address is taken or called through the global offset table. The result
    // follows this order.
    const std::pair<std::uintptr_t, std::uintptr_t> tables[] = {{plt, pltBytes}, {rel, relBytes}};
    for (const auto& [table, bytes] : tables) {
        if (table == 0) continue;
        // The table's size is given in bytes, and an Elf32_Rel takes 8: 80 bytes make 10
        // relocations.
        const std::uintptr_t count = std::min<std::uintptr_t>(bytes / sizeof(Elf32_Rel), kMaxTableEntries);
        for (std::uintptr_t i = 0; i < count; ++i) {
            Elf32_Rel relocation;
            if (!readPluginMemory(reinterpret_cast<const void*>(table + i * sizeof relocation), &relocation,
                                  sizeof relocation))
                break;
            const std::uint32_t type = ELF32_R_TYPE(relocation.r_info);
            // These three types store a symbol's absolute address, so the word can be swapped for
            // another function's. A relative one such as R_386_PC32 holds a distance and would be
            // ruined by it.
            if (type != R_386_JMP_SLOT && type != R_386_GLOB_DAT && type != R_386_32) continue;
            Elf32_Sym symbol;
            if (!readPluginMemory(reinterpret_cast<const void*>(symbols + ELF32_R_SYM(relocation.r_info) * sizeof symbol),
                                  &symbol, sizeof symbol))
                continue;
            // Defined here: the library's own allocator, out of reach.
            if (symbol.st_shndx != SHN_UNDEF || symbol.st_name >= stringBytes) continue;
            const PluginString name = readPluginString(reinterpret_cast<const void*>(strings + symbol.st_name), 64);
            const Redirect* r = name.readable() ? redirectNamed(name.text) : nullptr;
            if (r == nullptr) continue;
            // r_offset is relative to the library's link address, so the bias turns it into the
            // slot's place in memory.
            if (redirectSlot(*r, reinterpret_cast<void*>(bias + relocation.r_offset))) redirected.push_back(name.text);
        }
    }
    return redirected;
}

#endif

}  // namespace simhost
