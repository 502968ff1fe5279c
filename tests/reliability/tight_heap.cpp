// A process heap that runs dry: linked into test builds of the plug-ins in
// place of the real one, it grants the first TIGHT_HEAP_BUDGET allocations
// (none when unset) and fails every one after, as an exhausted host process
// would.
#include <cstdint>
#include <cstdlib>

#include "binding.h"

namespace {
std::uint32_t allocationsGranted;
}

void* allocateFromProcessHeap(std::uint32_t bytes) {
    const char* budget = std::getenv("TIGHT_HEAP_BUDGET");
    const unsigned long granted = budget != nullptr ? std::strtoul(budget, nullptr, 10) : 0;
    if (allocationsGranted >= granted) return nullptr;
    ++allocationsGranted;
    return std::malloc(bytes);
}
