// plughost's supervisor: the child's side (supervisor_child.h).
#include "supervisor_child.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "dry_heap.h"
#include "guarded_memory.h"
#include "plugin_calls.h"
#include "simhost.h"
#include "supervisor_platform.h"

namespace plughost {

namespace supervision {

Page* g_page = nullptr;
std::uint8_t g_token[16];
std::uint32_t g_hostThread = 0;

void recordMemoryFault(std::uintptr_t address, bool write) {
    simhost::describeGuardedFault(address, write, g_page->memoryFault, sizeof g_page->memoryFault);
}

void recordFailedAllocation() {
    const simhost::DryHeapFailure failed = simhost::lastDryHeapFailure();
    if (failed.function == nullptr) return;
    std::size_t n = 0;
    for (; failed.function[n] != '\0' && n + 1 < sizeof g_page->failedAllocator; ++n)
        g_page->failedAllocator[n] = failed.function[n];
    g_page->failedAllocator[n] = '\0';
    g_page->failedAllocation = failed.ordinal;
}

// Records what ended the child; the first record wins.
bool recordEnding(Ending ending, const char* text) {
    std::uint32_t none = kNoEnding;
    if (!g_page->ending.compare_exchange_strong(none, ending)) return false;
    copyInto(g_page->endingText, text);
    return true;
}

// The library a path names, added to the page's table when it is new.
std::uint32_t libraryIndex(std::string_view path) {
    static std::string_view last;
    static std::uint32_t lastIndex = kNoLibrary;
    if (lastIndex != kNoLibrary && path.data() == last.data() && path.size() == last.size()) return lastIndex;
    const std::uint32_t count = g_page->libraryCount.load(std::memory_order_relaxed);
    const std::uint32_t known = std::min<std::uint32_t>(count, kKnownLibraries);
    const std::string_view kept = path.substr(0, std::min(path.size(), kPathBytes - 1));
    std::uint32_t index = kNoLibrary;
    for (std::uint32_t i = 0; i < known && index == kNoLibrary; ++i)
        if (textOf(g_page->libraries[i].path) == kept) index = i;
    if (index == kNoLibrary) {
        index = count % kKnownLibraries;
        copyInto(g_page->libraries[index].path, path);
        g_page->libraryCount.store(count + 1, std::memory_order_release);
    }
    last = path;
    lastIndex = index;
    return index;
}

// Each call into plug-in code, begun and ended, in the page: no system call.
class PageWatch final : public simhost::PluginCallWatch {
public:
    void entering(const simhost::PluginCall& call) override {
        const std::int32_t depth = g_page->depth.load(std::memory_order_relaxed);
        if (depth >= 0 && static_cast<std::size_t>(depth) < kCallSlots) {
            CallSlot& slot = g_page->calls[depth];
            slot.library = call.library.empty() ? kNoLibrary : libraryIndex(call.library);
            g_page->lastLibrary = slot.library;
            slot.kind = static_cast<std::uint32_t>(call.kind);
            copyInto(slot.className, call.className);
            copyInto(slot.member, call.member);
            if (depth == 0 && !call.ofLibrary()) g_page->lastClassCall = slot;
        }
        g_page->depth.store(depth + 1, std::memory_order_release);
        g_page->progress.fetch_add(1, std::memory_order_release);
    }
    void returned() override {
        g_page->depth.fetch_sub(1, std::memory_order_release);
        g_page->progress.fetch_add(1, std::memory_order_release);
    }
    void threw(const std::string& what) override {
        recordFailedAllocation();
        recordEnding(kThrew, what.c_str());
        std::_Exit(kFailed);
    }
    void mapped(std::string_view library, std::uintptr_t code) override {
        g_page->libraries[libraryIndex(library)].code = code;
    }
};

// Whether the code running now is what the system loader runs for a
// library: the innermost call loads or unloads one, or the process exits.
[[maybe_unused]] bool inLoaderCall() {
    const std::int32_t depth = g_page->depth.load(std::memory_order_acquire);
    if (depth <= 0) return g_page->phase.load(std::memory_order_acquire) == kExiting;
    const CallSlot& slot = g_page->calls[std::min<std::size_t>(static_cast<std::size_t>(depth), kCallSlots) - 1];
    const auto kind = static_cast<simhost::CallKind>(slot.kind);
    return kind == simhost::CallKind::Load || kind == simhost::CallKind::Unload;
}

// The library whose image holds the faulting instruction: `module` is that
// image (its base), `name` its path as the system names it.
void recordCrashModule(const void* module, std::string_view name) {
    copyInto(g_page->crashModule, name);
    g_page->crashModuleBase = reinterpret_cast<std::uintptr_t>(module);
    const std::string key = fileNameKey(name);
    const std::uint32_t known = std::min<std::uint32_t>(g_page->libraryCount.load(), kKnownLibraries);
    for (std::uint32_t i = 0; i < known; ++i)
        if (fileNameKey(textOf(g_page->libraries[i].path)) == key) g_page->crashLibrary = i;
    // The address the library was mapped with beats a name, which the
    // system may keep in another form (a descriptor's, a short one).
    for (std::uint32_t i = 0; i < known; ++i) {
        const std::uint64_t code = g_page->libraries[i].code;
        if (code != 0 && sameModule(static_cast<std::uintptr_t>(code), module)) g_page->crashLibrary = i;
    }
}

void sendResult(std::uint32_t unit, ResultKind kind, const std::string& result, const std::string& out,
                const std::string& err) {
    const std::string header = resultHeader(g_token, unit, kind, result, out, err);
    sendBytes(header.data(), header.size());
    sendBytes(result.data(), result.size());
    sendBytes(out.data(), out.size());
    sendBytes(err.data(), err.size());
}

// Runs the units from the one the parent named, sends each result, then ends
// the process, whose exit runs what is left of plug-in code under watch.
[[noreturn]] void runChild(std::size_t count, const std::function<std::string(std::size_t)>& unit) {
    g_hostThread = currentThread();
    installCrashReports();
    if (g_page->unitCount != count) {
        recordEnding(kMismatch, "the child process came to another run of units than plughost");
        std::_Exit(kFailed);
    }
    // plughost's own output goes with the results; the process's stdout and
    // stderr are left to plug-in code.
    std::stringbuf out, err;
    std::streambuf* const savedOut = std::cout.rdbuf(&out);
    std::streambuf* const savedErr = std::cerr.rdbuf(&err);
    static PageWatch watch;
    simhost::setPluginCallWatch(&watch);
    // An exception cannot unwind out of plug-in code through the native call
    // thunk, which has no unwind tables: it ends in terminate with the
    // exception current, and is said as the exception it is.
    std::set_terminate([] {
        if (std::current_exception() != nullptr) watch.threw(simhost::describeCurrentException());
        std::abort();
    });
    g_page->phase.store(kRunning, std::memory_order_release);
    const std::size_t end = std::min<std::size_t>(g_page->endUnit, count);
    for (std::size_t i = g_page->firstUnit; i < end; ++i) {
        g_page->unit.store(static_cast<std::uint32_t>(i), std::memory_order_release);
        g_page->progress.fetch_add(1, std::memory_order_release);
        ResultKind kind = kFinished;
        std::string result;
        try {
            result = unit(i);
        } catch (const std::bad_alloc&) {
            kind = kUnitThrew;
            result = "ran out of memory";
        } catch (const std::exception& e) {
            kind = kUnitThrew;
            result = e.what();
        } catch (...) {
            kind = kUnitThrew;
            result = "an exception of unknown type";
        }
        // Guarded memory that could not hold every object left some unguarded:
        // the run did not try what it says it tried.
        if (const char* why = simhost::guardedExhausted(); kind == kFinished && *why != '\0') {
            kind = kUnitThrew;
            result = std::string(why) + "; run again with --memory-guard off";
        }
        std::cout.flush();
        std::cerr.flush();
        sendResult(static_cast<std::uint32_t>(i), kind, result, out.str(), err.str());
        out.str({});
        err.str({});
    }
    g_page->unit.store(static_cast<std::uint32_t>(end), std::memory_order_release);
    recordResidentLibraries();
    g_page->phase.store(kExiting, std::memory_order_release);
    g_page->progress.fetch_add(1, std::memory_order_release);
    simhost::setPluginCallWatch(nullptr);
    std::cout.rdbuf(savedOut);
    std::cerr.rdbuf(savedErr);
    std::fflush(nullptr);
    std::exit(0);
}

// The unit running now in this child, for reportPartial.
std::uint32_t runningUnit() { return g_page->unit.load(std::memory_order_relaxed); }

}  // namespace supervision

using namespace supervision;

void reportPartial(const std::string& result) {
    if (g_page == nullptr) return;  // not in a contained run's child
    sendResult(runningUnit(), kPartial, result, {}, {});
}

std::vector<HungCall> callsThatHung() {
    std::vector<HungCall> out;
    if (g_page == nullptr) return out;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(g_page->hungCount, kHungCalls); ++i) {
        const HungSlot& slot = g_page->hung[i];
        HungCall h;
        h.library = textOf(slot.library);
        h.kind = static_cast<simhost::CallKind>(slot.kind);
        h.className = textOf(slot.className);
        h.member = textOf(slot.member);
        h.unit = slot.unit;
        out.push_back(std::move(h));
    }
    return out;
}

}  // namespace plughost
