// plughost's supervisor, inside: the child's side (supervisor.h): the
// page it writes as plug-in code runs, the units it runs and the results it
// sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "supervisor_channel.h"

namespace plughost::supervision {

// The child's page and token; null and zeroes outside a child.
extern Page* g_page;
extern std::uint8_t g_token[16];
// The thread that runs the host, the units and every call into plug-in code.
extern std::uint32_t g_hostThread;

// What simhost's guards say of a fault at `address`, when it lies in the
// host's guarded memory.  From a crash handler.
void recordMemoryFault(std::uintptr_t address, bool write);
// The allocation that a heap running dry failed last, if one did: what
// ended the process may be its consequence.  From a crash handler.
void recordFailedAllocation();
// Records what ended the child; the first record wins.
bool recordEnding(Ending ending, const char* text);
// Whether the code running now is what the system loader runs for a
// library: the innermost call loads or unloads one, or the process exits.
bool inLoaderCall();
// The library whose image holds the faulting instruction: `module` is that
// image (its base), `name` its path as the system names it.
void recordCrashModule(const void* module, std::string_view name);
// Runs the units from the one the parent named, sends each result, then ends
// the process, whose exit runs what is left of plug-in code under watch.
[[noreturn]] void runChild(std::size_t count, const std::function<std::string(std::size_t)>& unit);

}  // namespace plughost::supervision
