// The probe of plug-in memory: the system copies the bytes for us, so that a
// page that is not there, or not readable, is a failed call rather than a
// fault in the host.
#include "plugin_memory.h"

#include "guarded_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>

#include <utility>
#include <vector>
#else
#include <link.h>
#include <pthread.h>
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

// The ranges of hostMemoryMade, first byte to one past the last.
struct HostMemory {
    std::mutex lock;
    std::map<std::uintptr_t, std::uintptr_t> ranges;
};
HostMemory& hostMemory() {
    static HostMemory memory;
    return memory;
}

bool inHostMemory(std::uintptr_t at, std::size_t size) {
    HostMemory& memory = hostMemory();
    const std::lock_guard<std::mutex> held(memory.lock);
    auto after = memory.ranges.upper_bound(at);
    if (after == memory.ranges.begin()) return false;
    const auto& [start, end] = *std::prev(after);
    return at < end && size <= end - at;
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

bool knownReadable(std::uintptr_t at, std::size_t size) {
    return inHostMemory(at, size) || pagesAllow(reinterpret_cast<const void*>(at), size, false);
}

bool systemRead(const void* address, void* out, std::size_t size) {
    if (!knownReadable(reinterpret_cast<std::uintptr_t>(address), size)) return false;
    std::memcpy(out, address, size);
    return true;
}
bool systemWrite(void* address, const void* bytes, std::size_t size) {
    if (!inHostMemory(reinterpret_cast<std::uintptr_t>(address), size) && !pagesAllow(address, size, true))
        return false;
    std::memcpy(address, bytes, size);
    return true;
}
#else
// The process's own id, which the kernel's copy is told, asked of the system
// once and again in the child of every fork (the supervisor's child among
// them), rather than at every read.
pid_t g_ownId = 0;
void renewOwnId() { g_ownId = getpid(); }
pid_t ownId() {
    static const bool renewedOnFork = [] {
        renewOwnId();
        return pthread_atfork(nullptr, nullptr, &renewOwnId) == 0;
    }();
    return renewedOnFork ? g_ownId : getpid();
}

// Memory that is there for as long as the copy takes, so that the kernel
// need not be asked: a plug-in's property read passes a name from its own
// image and an answer on its stack, a dozen times in one call.
//
// The calling thread's stack from the reader's own frame up: every frame of
// the calls that led here lies there, the plug-in's among them.
bool inOwnStack(std::uintptr_t at, std::size_t size) {
    thread_local std::uintptr_t top = [] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::uintptr_t{0};
        void* lowest = nullptr;
        std::size_t bytes = 0;
        const bool known = pthread_attr_getstack(&attributes, &lowest, &bytes) == 0;
        pthread_attr_destroy(&attributes);
        return known ? reinterpret_cast<std::uintptr_t>(lowest) + bytes : std::uintptr_t{0};
    }();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return at >= here && at < top && size <= top - at;
}

// The readable segments of the libraries the dynamic loader has mapped,
// whole pages each; learnt again whenever it has mapped or unmapped one
// since (its counts of both say so), and after the host forgets.
struct ImageSegments {
    unsigned long long adds = 0, subs = 0;
    bool known = false;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t> > ranges;
};
thread_local ImageSegments g_images;

int countsOfLoader(dl_phdr_info* info, std::size_t, void* out) {
    *static_cast<std::pair<unsigned long long, unsigned long long>*>(out) = {info->dlpi_adds, info->dlpi_subs};
    return 1;  // the first object carries the loader's counts
}
int readableSegments(dl_phdr_info* info, std::size_t, void* out) {
    auto& ranges = *static_cast<std::vector<std::pair<std::uintptr_t, std::uintptr_t> >*>(out);
    for (std::size_t i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0 || segment.p_memsz == 0) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t end = start + segment.p_memsz;
        if (end < start) continue;
        const std::uintptr_t pageEnd = (end + kPage - 1) / kPage * kPage;
        ranges.emplace_back(start / kPage * kPage, pageEnd == 0 ? UINTPTR_MAX : pageEnd);
    }
    return 0;
}

bool inLoadedImage(std::uintptr_t at, std::size_t size) {
    std::pair<unsigned long long, unsigned long long> counts{0, 0};
    dl_iterate_phdr(&countsOfLoader, &counts);
    if (!g_images.known || counts.first != g_images.adds || counts.second != g_images.subs) {
        g_images.ranges.clear();
        dl_iterate_phdr(&readableSegments, &g_images.ranges);
        g_images.adds = counts.first;
        g_images.subs = counts.second;
        g_images.known = true;
    }
    return std::ranges::any_of(g_images.ranges, [at, size](const auto& range) {
        return at >= range.first && at < range.second && size <= range.second - at;
    });
}

bool knownReadable(std::uintptr_t at, std::size_t size) {
    return inOwnStack(at, size) || inHostMemory(at, size) || inLoadedImage(at, size);
}

bool systemRead(const void* address, void* out, std::size_t size) {
    if (knownReadable(reinterpret_cast<std::uintptr_t>(address), size)) {
        std::memcpy(out, address, size);
        return true;
    }
    iovec local{out, size};
    iovec remote{const_cast<void*>(address), size};
    return process_vm_readv(ownId(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}
bool systemWrite(void* address, const void* bytes, std::size_t size) {
    // An image may hold read-only pages; the stack and the host's memory are
    // written as they are read.
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    if (inOwnStack(at, size) || inHostMemory(at, size)) {
        std::memcpy(address, bytes, size);
        return true;
    }
    iovec local{const_cast<void*>(bytes), size};
    iovec remote{address, size};
    return process_vm_writev(ownId(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}
#endif

#if defined(_WIN32)
// Executable regions found by VirtualQuery, kept until the host forgets them
// as the readable ones are: registration asks this of every function of
// every record, and each query is a call into the system.
std::vector<std::pair<std::uintptr_t, std::uintptr_t> >& knownCode() {
    static std::vector<std::pair<std::uintptr_t, std::uintptr_t> > regions;
    return regions;
}

bool systemExecutable(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (const auto& [start, end] : knownCode())
        if (at >= start && at < end) return true;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return false;
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if ((info.Protect & executable) == 0 || (info.Protect & PAGE_GUARD) != 0) return false;
    // Guarded memory is never code, and its pages change; anything else
    // stays as it is while its library is loaded.
    const auto start = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    if (!inGuardedArena(info.BaseAddress)) knownCode().emplace_back(start, start + info.RegionSize);
    return true;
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

void hostMemoryMade(const void* start, std::size_t size) {
    if (size == 0) return;
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    HostMemory& memory = hostMemory();
    const std::lock_guard<std::mutex> held(memory.lock);
    memory.ranges.insert_or_assign(at, at + size);
}

void hostMemoryGone(const void* start) {
    HostMemory& memory = hostMemory();
    const std::lock_guard<std::mutex> held(memory.lock);
    memory.ranges.erase(reinterpret_cast<std::uintptr_t>(start));
}

void forgetPluginMemory() {
#if defined(_WIN32)
    knownRegions().clear();
    knownCode().clear();
#else
    mappingsRead = false;
    g_images.known = false;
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
        // Memory known to be there is searched where it lies; any other is
        // copied first, a page at most.
        const char* bytes = reinterpret_cast<const char*>(at);
        if (!knownReadable(at, want)) {
            if (!systemRead(bytes, chunk, want)) {
                s.state = s.text.empty() ? PluginString::State::Unreadable : PluginString::State::Unterminated;
                return s;
            }
            bytes = chunk;
        }
        if (const void* end = std::memchr(bytes, '\0', want)) {
            s.text.append(bytes, static_cast<const char*>(end) - bytes);
            s.state = PluginString::State::Text;
            return s;
        }
        s.text.append(bytes, want);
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
