// A heap that runs dry on purpose, for any plug-in: the allocators that a
// loaded library imports from the system and its C runtime are redirected
// to ones that fail as the host's HeapFailure says (the n-th allocation,
// every one after n, a stretch), so that a library's handling of a failed
// allocation can be tried without a build of its own.  The host redirects
// at load (HostConfig::heapFailure); a crash handler asks it what failed.
//
// What is redirected, in the library's own import tables once the loader
// has bound them and before REALPluginMain runs:
//  - PE: the import address table entries of system DLLs for HeapAlloc,
//    HeapReAlloc, LocalAlloc, GlobalAlloc and VirtualAlloc (stdcall) and
//    malloc, calloc and realloc (the C runtime's, cdecl).  A DLL that takes
//    operator new from a C++ runtime DLL imports a DLL that no host machine
//    has (lint's binary-imports); one that links the runtime in reaches the
//    C runtime's malloc through it, which is redirected.
//  - ELF: the global offset table entries (R_386_JUMP_SLOT, R_386_GLOB_DAT,
//    R_386_32) of malloc, calloc, realloc and the four plain operator new
//    forms that the library takes from another object.
// An allocator the library defines itself, or finds by name at run time
// (GetProcAddress, dlsym), is out of reach: redirectAllocators then finds
// nothing, and a host whose heap runs dry cannot be tried on it.
//
// Each replacement counts its call, answers as its original does when it
// fails (null and ERROR_NOT_ENOUGH_MEMORY or ENOMEM; std::bad_alloc from a
// throwing operator new), and otherwise calls the original, so that what a
// library frees goes back where it came from.  realloc of a size 0 frees and
// is passed on uncounted.  One plan serves the process, as one Host does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simhost.h"

namespace simhost {

// The failures for the libraries loaded from now on, and the count of
// allocations so far set back to none: called as a Host is made.
void resetDryHeap();
// The failures the allocations counted from now on meet.
void planDryHeap(const HeapFailure& failure);
// A start-up runs (HeapFailure::afterStartUp counts only outside one).
void dryHeapStartUp(bool running);

// Redirects the allocators that the library mapped at `handle` (the
// loader's handle) imports; answers them, "KERNEL32.dll!HeapAlloc" or
// "malloc", in the order of its tables.
std::vector<std::string> redirectAllocators(void* handle);

// The last allocation that failed on purpose, for the words of a crash
// after it.  Async-signal-safe.
struct DryHeapFailure {
    const char* function = nullptr;  // "HeapAlloc", "malloc", "operator new"; null: none failed
    std::uint32_t ordinal = 0;       // the allocation counted, from 1
    std::uint32_t failures = 0;      // how many have failed
};
DryHeapFailure lastDryHeapFailure();
// "after HeapAlloc failed (the 3rd allocation)": the words a crash handler
// adds once an allocation failed on purpose; false, and nothing written,
// when none has.  Async-signal-safe: writes at most `size` bytes, terminated.
bool describeDryHeapFailure(char* out, std::size_t size);
// Allocations counted since the reset.
std::uint32_t dryHeapAllocations();

// "1st", "2nd", "3rd", "4th", "11th", "22nd".
std::string ordinal(std::uint32_t n);

}  // namespace simhost
