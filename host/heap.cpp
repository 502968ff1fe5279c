// The process heap, source of the 12-byte method tables for old hosts.  On
// Windows that is the heap the host process itself allocates from.
#include "binding.h"

#if defined(_WIN32)
#include <windows.h>
void* allocateFromProcessHeap(std::uint32_t bytes) {
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}
#else
#include <cstdlib>
void* allocateFromProcessHeap(std::uint32_t bytes) {
    return std::malloc(bytes);
}
#endif
