// The probe of plug-in memory: the system copies the bytes for us, so that a
// page that is not there, or not readable, is a failed call rather than a
// fault in the host.
#include "plugin_memory.h"

#include "guarded_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <vector>
#else
#include <sys/uio.h>
#include <unistd.h>

#include <fstream>
#include <utility>
#include <vector>
#endif

namespace simhost {

namespace {

constexpr std::size_t kPage = 4096;

bool plausible(const void* address, std::size_t size) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= kLowestPluginAddress && size <= UINTPTR_MAX - at;
}

#if defined(_WIN32)
// Regions found readable (and perhaps writable) by VirtualQuery, kept until
// the host forgets them, since each query is a call into the system (and
// under wine a round trip to its server) and a call into a plug-in passes
// the same few strings again and again.
struct Region {
    std::uintptr_t start, end;
    bool writable;
};
std::vector<Region>& knownRegions() {
    static std::vector<Region> regions;
    return regions;
}

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// The readable region that holds `at`, or null.  The system's own copy
// (ReadProcessMemory) is not enough: under wine it reads pages that the
// program itself may not.  Guarded memory changes its pages' protection
// with every object made and destroyed, so a region there is asked afresh
// each time and never kept.
const Region* readableRegion(std::uintptr_t at) {
    for (const Region& r : knownRegions())
        if (at >= r.start && at < r.end) return &r;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == 0 || info.State != MEM_COMMIT)
        return nullptr;
    if ((info.Protect & kReadable) == 0 || (info.Protect & PAGE_GUARD) != 0) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    const Region region{start, start + info.RegionSize, (info.Protect & kWritable) != 0};
    if (inGuardedArena(info.BaseAddress)) {
        static Region asked;
        asked = region;
        return &asked;
    }
    knownRegions().push_back(region);
    return &knownRegions().back();
}

bool pagesAllow(const void* address, std::size_t size, bool write) {
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    for (std::uintptr_t at = start; at - start < size;) {
        const Region* r = readableRegion(at);
        if (r == nullptr || (write && !r->writable)) return false;
        at = r->end;
        if (at == 0) break;
    }
    return true;
}

bool systemRead(const void* address, void* out, std::size_t size) {
    if (!pagesAllow(address, size, false)) return false;
    std::memcpy(out, address, size);
    return true;
}
bool systemWrite(void* address, const void* bytes, std::size_t size) {
    if (!pagesAllow(address, size, true)) return false;
    std::memcpy(address, bytes, size);
    return true;
}
#else
bool systemRead(const void* address, void* out, std::size_t size) {
    iovec local{out, size};
    iovec remote{const_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}
bool systemWrite(void* address, const void* bytes, std::size_t size) {
    iovec local{const_cast<void*>(bytes), size};
    iovec remote{address, size};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}
#endif

#if defined(_WIN32)
bool systemExecutable(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return false;
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (info.Protect & executable) != 0 && (info.Protect & PAGE_GUARD) == 0;
}
#else
// The executable mappings of the process.
std::vector<std::pair<std::uintptr_t, std::uintptr_t> > readExecutableMappings() {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t> > ranges;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) == 3 && perms[2] == 'x')
            ranges.emplace_back(static_cast<std::uintptr_t>(start), static_cast<std::uintptr_t>(end));
    }
    return ranges;
}
// Read once, and again after the host forgets (a library came or went).
std::vector<std::pair<std::uintptr_t, std::uintptr_t> >& executableMappings() {
    static std::vector<std::pair<std::uintptr_t, std::uintptr_t> > ranges;
    return ranges;
}
bool mappingsRead = false;

bool systemExecutable(const void* address) {
    if (!mappingsRead) {
        executableMappings() = readExecutableMappings();
        mappingsRead = true;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return std::ranges::any_of(executableMappings(),
                               [at](const auto& range) { return at >= range.first && at < range.second; });
}
#endif

}  // namespace

void forgetPluginMemory() {
#if defined(_WIN32)
    knownRegions().clear();
#else
    mappingsRead = false;
#endif
}

bool isExecutable(const void* address) { return plausible(address, 1) && systemExecutable(address); }

bool readPluginMemory(const void* address, void* out, std::size_t size) {
    if (size == 0) return true;
    return plausible(address, size) && systemRead(address, out, size);
}

bool writePluginMemory(void* address, const void* bytes, std::size_t size) {
    if (size == 0) return true;
    return plausible(address, size) && systemWrite(address, bytes, size);
}

std::string addressText(std::uintptr_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(address));
    return text;
}

PluginString readPluginString(const void* address, std::size_t limit) {
    PluginString s;
    s.address = reinterpret_cast<std::uintptr_t>(address);
    if (address == nullptr) return s;
    s.state = PluginString::State::Unreadable;
    if (!plausible(address, 1)) return s;
    // Page by page, so that a string that ends just before an unmapped page
    // is read whole.
    char chunk[kPage];
    std::uintptr_t at = s.address;
    limit = std::min(limit, kMaxStringBytes);
    while (s.text.size() < limit) {
        const std::size_t toPageEnd = kPage - at % kPage;
        const std::size_t want = std::min(toPageEnd, limit - s.text.size());
        if (!systemRead(reinterpret_cast<const void*>(at), chunk, want)) {
            s.state = s.text.empty() ? PluginString::State::Unreadable : PluginString::State::Unterminated;
            return s;
        }
        if (const void* end = std::memchr(chunk, '\0', want)) {
            s.text.append(chunk, static_cast<const char*>(end) - chunk);
            s.state = PluginString::State::Text;
            return s;
        }
        s.text.append(chunk, want);
        at += want;
        if (at == 0) break;  // wrapped past the top of the address space
    }
    s.state = PluginString::State::Unterminated;
    return s;
}

std::string PluginString::fault() const {
    switch (state) {
    case State::Null: return "is null";
    case State::Unreadable:
        return address < kLowestPluginAddress
                   ? "points to " + addressText(address) + ", where no library has memory"
                   : "points to " + addressText(address) + ", which cannot be read";
    case State::Unterminated:
        return text.size() >= kMaxStringBytes
                   ? "has no end within " + std::to_string(kMaxStringBytes) + " bytes"
                   : "runs from " + addressText(address) + " into memory that cannot be read, without an end";
    case State::Text: return {};
    }
    return {};
}

}  // namespace simhost
