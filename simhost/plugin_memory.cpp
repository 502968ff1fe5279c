// The probe of plug-in memory: the system copies the bytes for us, so that a
// page that is not there, or not readable, is a failed call rather than a
// fault in the host.
#include "plugin_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace simhost {

namespace {

constexpr std::size_t kPage = 4096;

bool plausible(const void* address, std::size_t size) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= kLowestPluginAddress && size <= UINTPTR_MAX - at;
}

#if defined(_WIN32)
bool systemRead(const void* address, void* out, std::size_t size) {
    SIZE_T done = 0;
    return ReadProcessMemory(GetCurrentProcess(), address, out, size, &done) != 0 && done == size;
}
// Writable pages only: the system's own write would lift a read-only
// protection rather than refuse.
bool systemWrite(void* address, const void* bytes, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(address);
    for (std::size_t checked = 0; checked < size;) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(at + checked, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return false;
        const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if ((info.Protect & writable) == 0 || (info.Protect & PAGE_GUARD) != 0) return false;
        const auto end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
        checked = end - reinterpret_cast<std::uintptr_t>(at);
    }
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

}  // namespace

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

PluginString readPluginString(const void* address) {
    PluginString s;
    s.address = reinterpret_cast<std::uintptr_t>(address);
    if (address == nullptr) return s;
    s.state = PluginString::State::Unreadable;
    if (!plausible(address, 1)) return s;
    // Page by page, so that a string that ends just before an unmapped page
    // is read whole.
    char chunk[kPage];
    std::uintptr_t at = s.address;
    while (s.text.size() < kMaxStringBytes) {
        const std::size_t toPageEnd = kPage - at % kPage;
        const std::size_t want = std::min(toPageEnd, kMaxStringBytes - s.text.size());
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
