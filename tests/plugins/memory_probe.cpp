// MemoryProbe: a plug-in whose members touch memory where they are told to,
// so that the host's guards around its objects and its heaps that run dry
// can be seen at work:
//   ProbeVKZ (8 bytes of instance data) and OddProbeVKZ (5 bytes)
//     Poke(offset as integer)      writes 0x5A at the object's data + offset
//     Peek(offset as integer) as integer   reads the byte there
//   ProbeVKZ
//     Keep                         keeps the object's address, taking no reference
//     PokeKept(offset as integer)  writes 0x5A at the kept object's data + offset
//     Allocate(kind as integer) as boolean  makes one allocation of that kind
//                                  (kAllocators), answers whether it got memory,
//                                  and frees it
// Its start-up makes one block with HeapAlloc (Windows) and one with malloc,
// which the reallocating kinds grow, so that each call of Allocate is one
// allocation; unloading it frees them.  It calls the C library, so it keeps
// the C runtime.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "binding.h"

#if defined(_WIN32)
#include <windows.h>
#endif

extern ClassDefinition probeClass;
extern ClassDefinition oddProbeClass;

namespace {

// Volatile, so that the compiler keeps each access where it is written.
volatile std::uint8_t* at(HostObject self, const ClassDefinition& cls, std::int32_t offset) {
    return static_cast<volatile std::uint8_t*>(self) + cls.dataOffset + offset;
}

HostObject kept = nullptr;
void* grownByRealloc = nullptr;
#if defined(_WIN32)
void* grownByHeapReAlloc = nullptr;
#endif

void poke(HostObject self, std::int32_t offset) { *at(self, probeClass, offset) = 0x5A; }
std::int32_t peek(HostObject self, std::int32_t offset) { return *at(self, probeClass, offset); }
void pokeOdd(HostObject self, std::int32_t offset) { *at(self, oddProbeClass, offset) = 0x5A; }
std::int32_t peekOdd(HostObject self, std::int32_t offset) { return *at(self, oddProbeClass, offset); }
void keep(HostObject self) { kept = self; }
void pokeKept(HostObject, std::int32_t offset) {
    if (kept != nullptr) *at(kept, probeClass, offset) = 0x5A;
}

// ---- the allocators, by kind ----------------------------------------------------------

bool byMalloc() {
    void* p = std::malloc(16);
    std::free(p);
    return p != nullptr;
}
bool byCalloc() {
    void* p = std::calloc(4, 4);
    std::free(p);
    return p != nullptr;
}
bool byRealloc() {
    void* p = std::realloc(grownByRealloc, 64);
    if (p != nullptr) grownByRealloc = p;
    return p != nullptr;
}
bool byNew() {
    void* p = ::operator new(16, std::nothrow);
    ::operator delete(p);
    return p != nullptr;
}
bool byNewArray() {
    char* p = new (std::nothrow) char[16];
    delete[] p;
    return p != nullptr;
}
#if defined(_WIN32)
bool byHeapAlloc() {
    void* p = HeapAlloc(GetProcessHeap(), 0, 16);
    if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
    return p != nullptr;
}
bool byHeapReAlloc() {
    if (grownByHeapReAlloc == nullptr) return false;
    void* p = HeapReAlloc(GetProcessHeap(), 0, grownByHeapReAlloc, 64);
    if (p != nullptr) grownByHeapReAlloc = p;
    return p != nullptr;
}
bool byLocalAlloc() {
    HLOCAL p = LocalAlloc(LMEM_FIXED, 16);
    if (p != nullptr) LocalFree(p);
    return p != nullptr;
}
bool byGlobalAlloc() {
    HGLOBAL p = GlobalAlloc(GMEM_FIXED, 16);
    if (p != nullptr) GlobalFree(p);
    return p != nullptr;
}
bool byVirtualAlloc() {
    void* p = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
    return p != nullptr;
}
#endif

// In the order of the kinds the tests name: the C runtime's first, then the
// system's.
bool (*const kAllocators[])() = {
    byMalloc,
    byCalloc,
    byRealloc,
    byNew,
    byNewArray,
#if defined(_WIN32)
    byHeapAlloc,
    byHeapReAlloc,
    byLocalAlloc,
    byGlobalAlloc,
    byVirtualAlloc,
#endif
};

bool allocate(HostObject, std::int32_t kind) {
    const auto count = static_cast<std::int32_t>(sizeof kAllocators / sizeof kAllocators[0]);
    return kind >= 0 && kind < count && kAllocators[kind]();
}

__attribute__((destructor)) void freeGrownBlocks() {
    std::free(grownByRealloc);
#if defined(_WIN32)
    if (grownByHeapReAlloc != nullptr) HeapFree(GetProcessHeap(), 0, grownByHeapReAlloc);
#endif
}

}  // namespace

// ---- tables ---------------------------------------------------------------------

MethodDefinition probeMethods[] = {
    {NATIVE(poke), nullptr, "Poke(offset as integer)", kFlagsStandard},
    {NATIVE(peek), nullptr, "Peek(offset as integer) as integer", kFlagsStandard},
    {NATIVE(keep), nullptr, "Keep", kFlagsStandard},
    {NATIVE(pokeKept), nullptr, "PokeKept(offset as integer)", kFlagsStandard},
    {NATIVE(allocate), nullptr, "Allocate(kind as integer) as boolean", kFlagsStandard},
};

MethodDefinition oddProbeMethods[] = {
    {NATIVE(pokeOdd), nullptr, "Poke(offset as integer)", kFlagsStandard},
    {NATIVE(peekOdd), nullptr, "Peek(offset as integer) as integer", kFlagsStandard},
};

ClassDefinition probeClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ProbeVKZ",
    .instanceDataSize = 8,
    METHODS(probeMethods),
    .classFlags = kFlagsStandard,
};

ClassDefinition oddProbeClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "OddProbeVKZ",
    .instanceDataSize = 5,
    METHODS(oddProbeMethods),
    .classFlags = kFlagsStandard,
};

// ---- registration -----------------------------------------------------------------

void registerClasses() {
    grownByRealloc = std::malloc(16);
#if defined(_WIN32)
    grownByHeapReAlloc = HeapAlloc(GetProcessHeap(), 0, 16);
#endif
    PluginRegisterClass(&probeClass);
    PluginRegisterClass(&oddProbeClass);
}
