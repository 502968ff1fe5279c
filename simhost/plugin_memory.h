// The one reader of plug-in memory.  A plug-in's records, tables and strings
// lie in memory the host did not make and cannot trust: a pointer may be
// null, small, dangling or point into the middle of anything, and a count
// may reach past every mapping.  Everything the host reads of a plug-in goes
// through this probe, which asks the system to copy the bytes (so an
// unmapped page is an answer, not a fault) and caps what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simhost {

// Below this no library owns memory (the system keeps the lowest 64 KiB
// unmapped); a pointer there is a small number taken for an address.
constexpr std::uintptr_t kLowestPluginAddress = 0x10000;

// Strings longer than this are taken for garbage: the longest declaration
// line of a real library is a few hundred bytes.
constexpr std::size_t kMaxStringBytes = 4096;

// Copies `size` bytes at `address` of this process into `out`; false, with
// `out` unspecified, when any of them cannot be read.
bool readPluginMemory(const void* address, void* out, std::size_t size);

// Writes `size` bytes to `address`; false when any of them cannot be written
// (unmapped, or read-only memory).
bool writePluginMemory(void* address, const void* bytes, std::size_t size);

// Memory the host made and keeps readable and writable until it says it is
// gone: the instance data of its live objects, which a plug-in has the host
// read and write again and again.  The probe copies bytes there itself
// rather than asking the system.
void hostMemoryMade(const void* start, std::size_t size);
void hostMemoryGone(const void* start);

// Forgets what the probe learnt of the process's memory; called whenever a
// library goes, since its pages go with it.
void forgetPluginMemory();

// Whether `address` lies in memory the process may run: a native function
// that does not is never called.
bool isExecutable(const void* address);

// A string field of a record as the host could read it.
struct PluginString {
    enum class State {
        Null,
        Unreadable,
        Unterminated,
        Text
    };
    State state = State::Null;
    std::uintptr_t address = 0;
    std::string text;  // Text; the bytes read so far for Unterminated

    bool readable() const { return state == State::Text; }
    // "is null", "points to 0x00000010, where no library has memory", ...;
    // empty for a readable string.
    std::string fault() const;
};

// Reads the zero-terminated string at `address`, at most `limit` bytes
// (kMaxStringBytes by default); a longer one is Unterminated.
PluginString readPluginString(const void* address, std::size_t limit = kMaxStringBytes);

// "0x0804a010": a plug-in's address as the host names it in its messages.
std::string addressText(std::uintptr_t address);

}  // namespace simhost
