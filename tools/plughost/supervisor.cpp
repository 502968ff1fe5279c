// plughost's supervisor: units of work in a child process, the parent
// watching it through a shared page and a token-bound result pipe (see
// supervisor.h).

// rand_s, for the run's token, is declared only on request.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier)

#include "supervisor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dry_heap.h"
#include "guarded_memory.h"
#include "plugin_calls.h"
#include "simhost.h"

#if defined(_WIN32)
#include <windows.h>

#include <csignal>
#include <mutex>
#include <thread>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction and siginfo_t are POSIX, declared here
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#endif

namespace plughost {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFailed = 2;

// ---- the shared page ----------------------------------------------------------------
//
// Written by the child's host side (and its crash handlers), read by the
// parent.  Plain words and fixed buffers: the child's signal handlers write
// it, and on Windows it is a section that both processes map.

constexpr std::uint32_t kPageMagic = 0x31434850;  // "PHC1"
constexpr std::size_t kCallSlots = 16;            // the innermost calls under way
constexpr std::size_t kKnownLibraries = 64;       // the libraries seen in calls, the latest kept
constexpr std::size_t kPathBytes = 1024;
constexpr std::size_t kNameBytes = 256;
constexpr std::size_t kTextBytes = 512;
constexpr std::uint32_t kNoLibrary = 0xFFFFFFFFu;
constexpr std::size_t kHungCalls = 16;  // the calls that ran out of time, the first kept

enum Phase : std::uint32_t {
    kStarting,
    kRunning,
    kExiting
};

enum Ending : std::uint32_t {
    kNoEnding,
    kCrash,       // a signal or a fault of the processor
    kThrew,       // a C++ exception left plug-in code
    kResultLost,  // a result could not be written to the pipe
    kMismatch     // the child came to another run than the parent
};

struct CallSlot {
    std::uint32_t library;  // index into Page::libraries, or kNoLibrary
    std::uint32_t kind;     // a simhost::CallKind
    char className[kNameBytes];
    char member[kNameBytes];
};

// A call that ran out of time in an earlier child, as the next one is told of it.
struct HungSlot {
    char library[kPathBytes];
    std::uint32_t kind;
    char className[kNameBytes];
    char member[kNameBytes];
    std::uint32_t unit;
};

struct KnownLibrary {
    char path[kPathBytes];  // as the host names it
    std::uint64_t code;     // an address in its image, once it is mapped; else 0
};

struct Page {
    std::uint32_t magic;
    std::uint32_t size;
    std::uint8_t token[16];
    std::uint32_t firstUnit, unitCount;
    std::uint32_t endUnit;     // the child ends before this unit, which starts a child of its own
    std::uint64_t resultPipe;  // Windows: the handle of the result pipe in the child
    std::atomic<std::uint32_t> progress;
    std::atomic<std::uint32_t> unit;  // the unit running; unitCount after the last
    std::atomic<std::uint32_t> phase;
    std::atomic<std::int32_t> depth;  // calls into plug-in code under way
    CallSlot calls[kCallSlots];
    // The last call of a class's code (a member, an accessor, a constructor
    // or destructor) that was not nested in another: what ran last of the
    // plug-in when plughost's own code fails after it.
    CallSlot lastClassCall;
    std::atomic<std::uint32_t> libraryCount;  // ever seen; the table keeps the last kKnownLibraries
    KnownLibrary libraries[kKnownLibraries];
    std::uint32_t lastLibrary;  // of the latest call, or kNoLibrary
    // What ended the child, written once by its handlers.
    std::atomic<std::uint32_t> ending;
    char endingText[kTextBytes];
    std::uint32_t onOwnThread, systemLoader;
    std::uint32_t crashLibrary;  // whose image the faulting instruction is in, or kNoLibrary
    char crashModule[kPathBytes];
    std::uint64_t crashModuleBase;  // where that image was mapped, or 0
    std::uint64_t faultAddress, instructionAddress;
    // A fault in the host's guarded memory, in the words of simhost's
    // guards ("wrote 1 byte past its 8 bytes of instance data (at offset
    // +8)"), and the last allocation that a heap running dry failed on
    // purpose: empty and 0 when there was none.
    char memoryFault[kTextBytes];
    char failedAllocator[kNameBytes];
    std::uint32_t failedAllocation;
    std::uint32_t residentCount;  // at the exit: libraries still loaded
    // The calls of class code that ran out of time in earlier children of
    // this run, and the units they did it in: the units after them need
    // not make them again.
    std::uint32_t hungCount;
    HungSlot hung[kHungCalls];
    std::uint32_t resident[kKnownLibraries];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::int32_t>::is_always_lock_free,
              "the page's counters are shared between processes");

// A copy of `text` into a fixed buffer, cut to fit and always terminated.
template <std::size_t N>
void copyInto(char (&to)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    if (n > 0) std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

template <std::size_t N>
std::string_view textOf(const char (&buffer)[N]) {
    return {buffer, strnlen(buffer, N)};
}

// "Mine.dll" of ".../Mine.dll" or "...\Mine.dll", lower-cased on Windows,
// whose file names are not case-sensitive.
std::string fileNameKey(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
#if defined(_WIN32)
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return name;
}

// ---- the result messages --------------------------------------------------------
//
// One per unit: a header of fixed size, then the unit's result, what it wrote
// to std::cout and what to std::cerr.  The header starts with the magic and
// the run's token; the checksum covers the three texts.

constexpr char kResultMagic[4] = {'P', 'H', 'R', '1'};
constexpr std::size_t kPrefixBytes = sizeof kResultMagic + 16;
constexpr std::size_t kHeaderBytes = kPrefixBytes + 5 * 4 + 8;
// No unit of plughost answers anything near this; a length beyond it is
// taken for garbage.
constexpr std::uint64_t kMaxResultBytes = std::uint64_t{256} << 20;

enum ResultKind : std::uint32_t {
    kFinished,
    kUnitThrew,
    kPartial  // what the unit established so far (reportPartial)
};

constexpr std::uint64_t kChecksumStart = 0xCBF29CE484222325ull;
std::uint64_t checksum(std::uint64_t h, std::string_view bytes) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;  // FNV-1a
    return h;
}
std::uint64_t checksumOf(const std::string& result, const std::string& out, const std::string& err) {
    return checksum(checksum(checksum(kChecksumStart, result), out), err);
}

void putWord(std::string& to, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>((value >> (8 * i)) & 0xFFu);
}
std::uint64_t getWord(const char* from, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(from[i]);
    return v;
}

std::string resultHeader(const std::uint8_t (&token)[16], std::uint32_t unit, ResultKind kind, const std::string& result,
                         const std::string& out, const std::string& err) {
    std::string h(kResultMagic, sizeof kResultMagic);
    h.append(reinterpret_cast<const char*>(token), 16);
    putWord(h, unit, 4);
    putWord(h, kind, 4);
    putWord(h, result.size(), 4);
    putWord(h, out.size(), 4);
    putWord(h, err.size(), 4);
    putWord(h, checksumOf(result, out, err), 8);
    return h;
}

struct Received {
    std::uint32_t unit = 0;
    ResultKind kind = kFinished;
    std::string result, out, err;
    std::chrono::steady_clock::time_point at;  // when the parent had it whole
};

// The parent's reader of the result pipe: whole messages bound to the run;
// everything else is dropped.  Linear in what it is fed, and never holds
// more than one message.
class ResultReader {
public:
    explicit ResultReader(const std::uint8_t (&token)[16]) {
        prefix_.assign(kResultMagic, sizeof kResultMagic);
        prefix_.append(reinterpret_cast<const char*>(token), 16);
    }

    void feed(const char* data, std::size_t size) {
        buffer_.append(data, size);
        for (;;) {
            if (!inMessage_) {
                const std::size_t at = buffer_.find(prefix_);
                if (at == std::string::npos) {
                    // Keep what could still be the start of a prefix.
                    buffer_.erase(0, buffer_.size() - std::min(buffer_.size(), kPrefixBytes - 1));
                    return;
                }
                buffer_.erase(0, at);
                if (buffer_.size() < kHeaderBytes) return;
                const char* h = buffer_.data() + kPrefixBytes;
                unit_ = static_cast<std::uint32_t>(getWord(h, 4));
                kind_ = static_cast<std::uint32_t>(getWord(h + 4, 4));
                for (int i = 0; i < 3; ++i) lengths_[i] = getWord(h + 8 + 4 * i, 4);
                sum_ = getWord(h + 20, 8);
                const std::uint64_t total = lengths_[0] + lengths_[1] + lengths_[2];
                if (kind_ > kPartial || total > kMaxResultBytes) {
                    buffer_.erase(0, 1);  // a header that does not hold together: not ours after all
                    continue;
                }
                inMessage_ = true;
                need_ = kHeaderBytes + static_cast<std::size_t>(total);
            }
            if (buffer_.size() < need_) return;
            Received r;
            r.unit = unit_;
            r.kind = static_cast<ResultKind>(kind_);
            std::size_t at = kHeaderBytes;
            std::string* texts[3] = {&r.result, &r.out, &r.err};
            for (int i = 0; i < 3; ++i) {
                texts[i]->assign(buffer_, at, static_cast<std::size_t>(lengths_[i]));
                at += static_cast<std::size_t>(lengths_[i]);
            }
            inMessage_ = false;
            if (checksumOf(r.result, r.out, r.err) != sum_) {
                buffer_.erase(0, 1);
                continue;
            }
            buffer_.erase(0, need_);
            r.at = std::chrono::steady_clock::now();
            received.push_back(std::move(r));
        }
    }

    std::vector<Received> received;

private:
    std::string prefix_, buffer_;
    bool inMessage_ = false;
    std::size_t need_ = 0;
    std::uint32_t unit_ = 0, kind_ = 0;
    std::uint64_t lengths_[3] = {};
    std::uint64_t sum_ = 0;
};

// ---- what plug-in code wrote ---------------------------------------------------

// One stream of the child's output: the first kRelayedOutputBytes kept, the
// rest counted.
class OutputRelay {
public:
    explicit OutputRelay(const char* stream) : stream_(stream) {}
    void feed(const char* data, std::size_t size) {
        total_ += size;
        const std::size_t room = kRelayedOutputBytes - std::min(kept_.size(), kRelayedOutputBytes);
        kept_.append(data, std::min(room, size));
    }
    // Forgets the lines that start with `mark`: what the verdict already says.
    void drop(std::string_view mark) {
        std::string kept;
        for (std::size_t start = 0; start < kept_.size();) {
            std::size_t end = kept_.find('\n', start);
            end = end == std::string::npos ? kept_.size() : end + 1;
            const std::string_view line = std::string_view(kept_).substr(start, end - start);
            if (line.substr(0, mark.size()) == mark)
                total_ -= line.size();
            else
                kept.append(line);
            start = end;
        }
        kept_ = std::move(kept);
    }
    // One line each, escaped and marked; then how much was not shown.
    void relay() const {
        std::size_t shown = 0, lines = 0;
        for (std::size_t start = 0; start < kept_.size() && lines < kRelayedOutputLines; ++lines) {
            std::size_t end = kept_.find('\n', start);
            if (end == std::string::npos) end = kept_.size();
            std::cerr << "plughost: plug-in code wrote to " << stream_ << ": "
                      << simhost::printable(std::string_view(kept_).substr(start, end - start)) << "\n";
            start = end + 1;
            shown = std::min(start, kept_.size());
        }
        if (shown < total_)
            std::cerr << "plughost: plug-in code wrote " << total_ << " bytes to " << stream_ << " in all; "
                      << total_ - shown << " of them not shown\n";
    }

private:
    const char* stream_;
    std::string kept_;
    std::uint64_t total_ = 0;
};

// The child's stderr as the parent keeps it, to read a sanitizer's or the
// system loader's report and to show when the fault is plughost's own: its
// start and its end.
class ErrorText {
public:
    void feed(const char* data, std::size_t size) {
        const std::size_t toHead = std::min(kHead - std::min(head_.size(), kHead), size);
        head_.append(data, toHead);
        data += toHead;
        size -= toHead;
        if (size == 0) return;
        beyondHead_ += size;
        tail_.append(data, size);
        if (tail_.size() > 2 * kTail) tail_.erase(0, tail_.size() - kTail);
    }
    std::string text() const {
        const std::size_t tail = std::min(tail_.size(), kTail);
        const std::uint64_t dropped = beyondHead_ - tail;
        return head_ + (dropped > 0 ? "\n[" + std::to_string(dropped) + " bytes not shown]\n" : "") +
               tail_.substr(tail_.size() - tail);
    }

private:
    static constexpr std::size_t kHead = 64 * 1024, kTail = 16 * 1024;
    std::string head_, tail_;
    std::uint64_t beyondHead_ = 0;
};

// ---- the child's side -------------------------------------------------------------

Page* g_page = nullptr;
std::uint8_t g_token[16];
std::uint32_t g_hostThread = 0;

// Appends to a fixed buffer without allocating: usable in a signal handler.
struct SignalSafeLine {
    char text[kTextBytes] = {};
    std::size_t size = 0;
    void add(const char* s) {
        while (*s != '\0' && size < sizeof text - 1) text[size++] = *s++;
        text[size] = '\0';
    }
    void hex(std::uintptr_t v) {
        char digits[2 + 2 * sizeof v + 1];
        int n = 0;
        digits[n++] = '0';
        digits[n++] = 'x';
        for (int shift = 8 * static_cast<int>(sizeof v) - 4; shift >= 0; shift -= 4)
            digits[n++] = "0123456789abcdef"[(v >> shift) & 0xFu];
        digits[n] = '\0';
        add(digits);
    }
};

// What simhost's guards say of a fault at `address`, when it lies in the
// host's guarded memory.  From a crash handler.
void recordMemoryFault(std::uintptr_t address, bool write) {
    simhost::describeGuardedFault(address, write, g_page->memoryFault, sizeof g_page->memoryFault);
}

// The allocation that a heap running dry failed last, if one did: what
// ended the process may be its consequence.  From a crash handler.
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

bool sameModule(std::uintptr_t code, const void* module);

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

void sendBytes(const char* data, std::size_t size);

void sendResult(std::uint32_t unit, ResultKind kind, const std::string& result, const std::string& out,
                const std::string& err) {
    const std::string header = resultHeader(g_token, unit, kind, result, out, err);
    sendBytes(header.data(), header.size());
    sendBytes(result.data(), result.size());
    sendBytes(out.data(), out.size());
    sendBytes(err.data(), err.size());
}

void installCrashReports();
std::uint32_t currentThread();
void recordResidentLibraries();
std::uint32_t runningUnit();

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

// ---- the parent's side ------------------------------------------------------------

std::string secondsText(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g s", s);
    return buffer;
}

// How a child ended, as the parent saw it.
struct ChildEnd {
    Limit expired = Limit::None;
    bool exited = false;  // else killed by a signal (Linux) or ended by an exception (Windows)
    int exitStatus = 0;
    std::string signal;  // what ended it otherwise, in words
};

// What a child process may take to come to its units.
constexpr double kStartSeconds = 30;

// The limits over one child, by the page's counters and the parent's clock.
class Watchdog {
public:
    Watchdog(const RunLimits& limits, Clock::time_point runStart) : limits_(limits), runStart_(runStart) {}

    // Which limit has run out, if any, seen at `now`.
    Limit check(const Page& page, Clock::time_point now) {
        const std::uint32_t progress = page.progress.load(std::memory_order_acquire);
        const std::uint32_t unit = page.unit.load(std::memory_order_acquire);
        if (!started_ || progress != progress_) progress_ = progress, progressAt_ = now;
        if (!started_ || unit != unit_) unit_ = unit, unitAt_ = now, progressAt_ = now;
        if (!started_) childStart_ = now;
        started_ = true;
        const auto over = [&](Clock::time_point since, double seconds) {
            return seconds > 0 && std::chrono::duration<double>(now - since).count() > seconds;
        };
        if (over(runStart_, limits_.runSeconds)) return Limit::Run;
        // Until the child comes to its units, what it does is starting a
        // process, however slowly the machine does that: no call is due yet.
        if (page.phase.load(std::memory_order_acquire) == kStarting) {
            progressAt_ = now;
            if (over(childStart_, kStartSeconds)) return Limit::Start;
        }
        if (over(unitAt_, limits_.unitSeconds)) return Limit::Unit;
        if (over(progressAt_, limits_.callSeconds)) return Limit::Call;
        return Limit::None;
    }
    Clock::time_point unitStart() const { return started_ ? unitAt_ : runStart_; }
    Clock::time_point childStart() const { return started_ ? childStart_ : runStart_; }

private:
    const RunLimits& limits_;
    Clock::time_point runStart_;
    bool started_ = false;
    std::uint32_t progress_ = 0, unit_ = 0;
    Clock::time_point progressAt_{}, unitAt_{}, childStart_{};
};

// What the parent gathered of one child.
struct ChildRun {
    ChildEnd end;
    ErrorText errors;
};

std::string limitText(const RunLimits& limits, Limit limit) {
    switch (limit) {
    case Limit::Call: return secondsText(limits.callSeconds) + " (" + limits.callOption + ")";
    case Limit::Unit: return secondsText(limits.unitSeconds) + " in all (" + limits.unitOption + ")";
    case Limit::Run: return secondsText(limits.runSeconds) + " for the whole run (" + limits.runOption + ")";
    case Limit::Start: return secondsText(kStartSeconds);
    case Limit::None: break;
    }
    return {};
}

// How ld.so says that it gave up on a file, on stderr.
constexpr const char* kLoaderAssertion = "Inconsistency detected by ld.so: ";

// The state and the one line of a child that ended before its unit's result
// came, or that failed at its exit.  `plughostsOwn`: the fault is plughost's
// own, and what the child wrote to stderr is for its developer to see.
void explainEndingOf(const Page& page, const ChildRun& child, const RunLimits& limits, UnitOutcome& outcome,
                     bool& plughostsOwn) {
    const ChildEnd& end = child.end;
    const std::uint32_t ending = page.ending.load(std::memory_order_acquire);
    const std::string endingText = simhost::printable(textOf(page.endingText));
    const auto libraryName = [&](std::uint32_t index) -> std::string {
        if (index >= kKnownLibraries) return {};
        return simhost::printable(textOf(page.libraries[index].path));
    };
    outcome.exitStatus = end.exitStatus;
    outcome.faultAddress = static_cast<std::uintptr_t>(page.faultAddress);
    outcome.instructionAddress = static_cast<std::uintptr_t>(page.instructionAddress);
    // A library the host loaded goes by the host's name for it: the system's
    // may be its descriptor's.
    outcome.crashModule = page.crashLibrary != kNoLibrary ? libraryName(page.crashLibrary)
                                                          : simhost::printable(textOf(page.crashModule));
    outcome.crashModuleBase = static_cast<std::uintptr_t>(page.crashModuleBase);
    outcome.memoryFault = simhost::printable(textOf(page.memoryFault));
    outcome.failedAllocator = simhost::printable(textOf(page.failedAllocator));
    outcome.failedAllocation = page.failedAllocation;

    // A crash on a thread that plug-in code started is that code's, whatever
    // the host's thread was doing.
    if (ending == kCrash && page.onOwnThread != 0) {
        outcome.state = UnitState::Crashed;
        outcome.onOwnThread = true;
        outcome.library = libraryName(page.crashLibrary);
        outcome.function = "a thread it started";
        outcome.what = "crashed (" + endingText + ")";
        outcome.line = (outcome.library.empty() ? std::string("plug-in code") : outcome.library) + ": " +
                       outcome.function + " " + outcome.what;
        return;
    }

    const std::int32_t depth = page.depth.load(std::memory_order_acquire);
    const bool exiting = page.phase.load(std::memory_order_acquire) == kExiting;
    std::string where;
    if (depth > 0) {
        const CallSlot& slot = page.calls[std::min<std::size_t>(static_cast<std::size_t>(depth), kCallSlots) - 1];
        outcome.library = libraryName(slot.library);
        outcome.inCall = true;
        outcome.kind = slot.kind <= static_cast<std::uint32_t>(simhost::CallKind::Setter)
                           ? static_cast<simhost::CallKind>(slot.kind)
                           : simhost::CallKind::StartUp;
        outcome.className = simhost::printable(textOf(slot.className));
        outcome.member = simhost::printable(textOf(slot.member));
        outcome.function = outcome.call().describe();
        where = (outcome.library.empty() ? std::string("plug-in code") : outcome.library) + ": " + outcome.function;
    } else if (exiting && page.residentCount > 0) {
        outcome.library = libraryName(page.resident[0]);
        outcome.inCall = true;
        outcome.kind = simhost::CallKind::Unload;
        outcome.function = outcome.call().describe();
        where = outcome.library + ": " + outcome.function;
    }

    if (end.expired != Limit::None) {
        outcome.state = UnitState::TimedOut;
        outcome.limit = end.expired;
        if (end.expired == Limit::Start) {
            outcome.what = "its child process did not come to its work within " + limitText(limits, end.expired);
        } else if (where.empty()) {
            outcome.what = end.expired == Limit::Call
                               ? "no progress within " + limitText(limits, end.expired) + ", outside plug-in code"
                               : "the limit of " + limitText(limits, end.expired) + " ran out outside plug-in code";
        } else if (end.expired == Limit::Call) {
            outcome.what = "did not return within " + limitText(limits, end.expired);
        } else {
            outcome.what = "was running when the limit of " + limitText(limits, end.expired) + " ran out";
        }
        outcome.line = where.empty() ? outcome.what : where + " " + outcome.what;
        return;
    }

    // A sanitizer that caught the process, or the system loader that gave
    // up on a file, ends it with a report on stderr.
    const std::string errors = child.errors.text();
    const auto reportLine = [&](const std::string& mark) -> std::optional<std::string> {
        const auto at = errors.find(mark);
        if (at == std::string::npos) return std::nullopt;
        const auto from = at + mark.size();
        return simhost::printable(errors.substr(from, errors.find('\n', from) - from));
    };
    if (!where.empty()) {
        // What the code did, and the line that says it after whose code it was.
        const auto say = [&](std::string what) {
            outcome.what = std::move(what);
            outcome.line = where + " " + outcome.what;
        };
        // The system loader's own code, loading the library: said as its.
        const auto sayOfLoader = [&](std::string what) {
            outcome.systemLoader = true;
            outcome.function = "the system loader";
            where = outcome.library + ": " + outcome.function;
            say(std::move(what));
        };
        outcome.state = UnitState::Crashed;
        if (ending == kThrew && endingText.rfind("std::bad_alloc", 0) == 0)
            return say("ran out of memory (" + endingText + ")");  // the plug-in's own allocation, or one made for it
        if (ending == kThrew) return say("threw a C++ exception it did not catch (" + endingText + ")");
        if (ending == kCrash && page.systemLoader != 0 && outcome.kind == simhost::CallKind::Load)
            return sayOfLoader("crashed while mapping or relocating it (" + endingText + ")");
        // Plug-in code that ran off an object, or used one after it died,
        // faulted at the instruction in the host's guarded memory: that
        // write or read is what it did.
        if (ending == kCrash && !outcome.memoryFault.empty()) return say(outcome.memoryFault);
        if (ending == kCrash) return say("crashed (" + endingText + ")");
        if (outcome.kind == simhost::CallKind::Load)
            if (const auto text = reportLine(kLoaderAssertion)) return sayOfLoader("refused it (" + *text + ")");
        if (const auto text = reportLine("SUMMARY: ")) return say("crashed (" + *text + ")");
        if (const auto text = reportLine("runtime error: ")) return say("crashed (undefined behaviour: " + *text + ")");
        if (!end.exited) return say("crashed (" + end.signal + ")");
        outcome.state = UnitState::Ended;
        const bool aCall = depth > 0 && outcome.kind != simhost::CallKind::Load && outcome.kind != simhost::CallKind::Unload;
        return say("ended the process (exit status " + std::to_string(end.exitStatus) + ")" +
                   (aCall ? " instead of returning" : ""));
    }

    // Outside plug-in code, but after a library's code ran in this child:
    // the last call of its class code broke what plughost's own code relies
    // on (or, of none, the library's own code).
    const std::string last = libraryName(page.lastLibrary);
    if (!last.empty() && !exiting && (ending == kResultLost || ending == kCrash)) {
        const CallSlot& slot = page.lastClassCall;
        outcome.library = libraryName(slot.library).empty() ? last : libraryName(slot.library);
        outcome.inCall = slot.library != kNoLibrary;
        outcome.kind = slot.kind <= static_cast<std::uint32_t>(simhost::CallKind::Setter)
                           ? static_cast<simhost::CallKind>(slot.kind)
                           : simhost::CallKind::StartUp;
        outcome.className = simhost::printable(textOf(slot.className));
        outcome.member = simhost::printable(textOf(slot.member));
        outcome.function = outcome.inCall ? outcome.call().describe() : std::string();
        if (ending == kResultLost) {
            // A plug-in that closes plughost's channel cannot make a run look
            // finished: it is reported as ending the process.
            outcome.state = UnitState::Ended;
            outcome.what = "ended the process: it closed or broke plughost's channel, so no result could be sent";
        } else {
            outcome.state = UnitState::Crashed;
            outcome.what = "crashed the host after it returned (" + endingText +
                           "): it broke the host's memory, as a write outside what the host gave it does";
        }
        outcome.line = outcome.library + ": " + (outcome.inCall ? outcome.function + " " : std::string()) + outcome.what;
        return;
    }
    if (ending == kResultLost || ending == kMismatch) {
        outcome.state = UnitState::Failed;
        outcome.line = endingText;
        plughostsOwn = ending == kMismatch;
        return;
    }
    if (ending == kThrew || ending == kCrash || !end.exited) {
        outcome.state = UnitState::Crashed;
        plughostsOwn = true;
        outcome.line = ending == kThrew   ? "a C++ exception outside plug-in code (" + endingText + ")"
                       : ending == kCrash ? "crashed outside plug-in code (" + endingText + ")"
                                          : "crashed outside plug-in code (" + end.signal + ")";
        return;
    }
    outcome.state = UnitState::Ended;
    // No call into plug-in code was under way, but a library's code had run:
    // a thread it started, or code it left behind, ended the process.
    const std::string library = libraryName(page.lastLibrary);
    if (!library.empty() && !exiting) {
        outcome.library = library;
        outcome.what = "ended the process before plughost finished (exit status " + std::to_string(end.exitStatus) + ")";
        outcome.line = library + ": " + outcome.what;
        return;
    }
    plughostsOwn = true;
    outcome.line = exiting ? "failed at its exit, after finishing (exit status " + std::to_string(end.exitStatus) + ")"
                           : "ended without finishing its command (exit status " + std::to_string(end.exitStatus) +
                                 ")";
}

void explainEnding(const Page& page, const ChildRun& child, const RunLimits& limits, UnitOutcome& outcome,
                   bool& plughostsOwn) {
    explainEndingOf(page, child, limits, outcome, plughostsOwn);
    // What plug-in code did once an allocation failed on purpose may be how
    // it met the failure: said after it.
    const bool endedItself = outcome.state == UnitState::Crashed || outcome.state == UnitState::Ended;
    if (outcome.inCall && endedItself && !outcome.failedAllocator.empty() && outcome.memoryFault.empty()) {
        const std::string after = " after " + outcome.failedAllocator + " failed (the " +
                                  simhost::ordinal(outcome.failedAllocation) + " allocation)";
        outcome.what += after;
        outcome.line += after;
    }
    if (outcome.what.empty()) outcome.what = outcome.line;  // no code of a library's: the line says it all
}

void randomToken(std::uint8_t (&token)[16]);

// The page for one child, fresh and zeroed; platform code.
Page* makePage();
void releasePage(Page* page);

// Starts a child for the units from the page's first, watches it until it
// ends, and answers what it gathered; `started` says whether there was a
// child at all (else end.signal says why not).  On Linux the child is a fork
// that runs the units from here.  Platform code.
ChildRun superviseChild(Page& page, std::size_t count, const std::function<std::string(std::size_t)>& unit,
                        Watchdog& watchdog, OutputRelay& stdoutRelay, OutputRelay& stderrRelay, ResultReader& results,
                        bool& started);

// Whether this process is a child made to run units (Windows); it then has
// its page.  Platform code.
bool childMode();

}  // namespace

// ---- the run, platform-neutral ---------------------------------------------------

std::string secondsProblem(const std::string& text) {
    std::string complaint =
        "must be a number of seconds above 0 and at most " + std::to_string(static_cast<long>(kMaxTimeoutSeconds));
    if (text.empty() || text.size() > 32) return complaint;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) || !(value > 0) ||
        value > kMaxTimeoutSeconds)
        return complaint;
    return {};
}

RunLimits commandLimits(double timeoutSeconds) {
    RunLimits limits;
    limits.callSeconds = timeoutSeconds;
    limits.unitSeconds = kRunBudgetTimeouts * timeoutSeconds;
    limits.unitOption = std::to_string(static_cast<int>(kRunBudgetTimeouts)) + " x --timeout";
    return limits;
}

RunOutcome runUnits(std::size_t count, const RunLimits& limits, const std::function<std::string(std::size_t)>& unit,
                    const std::function<bool(std::size_t)>& freshChild) {
    static bool ran = false;
    if (ran) throw std::logic_error("plughost: one contained run per process");
    ran = true;
    if (childMode()) runChild(count, unit);

    RunOutcome run;
    run.units.resize(count);
    OutputRelay stdoutRelay("stdout"), stderrRelay("stderr");
    std::vector<HungSlot> hung;  // of class code, with the unit
    const Clock::time_point runStart = Clock::now();
    for (std::size_t first = 0; first < count;) {
        Page* page = makePage();
        if (page == nullptr) throw std::runtime_error("cannot make the memory it shares with its child process");
        page->magic = kPageMagic;
        page->size = sizeof(Page);
        randomToken(page->token);
        std::memcpy(g_token, page->token, sizeof g_token);
        page->firstUnit = static_cast<std::uint32_t>(first);
        page->unitCount = static_cast<std::uint32_t>(count);
        std::size_t end = first + 1;
        while (end < count && !(freshChild && freshChild(end))) ++end;
        page->endUnit = static_cast<std::uint32_t>(end);
        page->unit.store(static_cast<std::uint32_t>(first));
        page->lastLibrary = kNoLibrary;
        page->crashLibrary = kNoLibrary;
        page->lastClassCall.library = kNoLibrary;
        for (CallSlot& slot : page->calls) slot.library = kNoLibrary;
        for (const HungSlot& h : hung) page->hung[page->hungCount++] = h;
        ResultReader results(page->token);
        Watchdog watchdog(limits, runStart);
        bool started = false;
        const ChildRun child = superviseChild(*page, count, unit, watchdog, stdoutRelay, stderrRelay, results, started);
        if (!started) {
            releasePage(page);
            throw std::runtime_error(child.end.signal);
        }
        // The units this child finished, in order, and what the one it did
        // not finish had established.
        std::size_t next = first;
        std::string partial;
        Clock::time_point lastResult = watchdog.childStart();
        for (Received& r : results.received) {
            if (r.kind == kPartial) {
                if (r.unit == next) partial = std::move(r.result);
                continue;
            }
            if (r.unit != next || next >= end) break;
            partial.clear();
            UnitOutcome& u = run.units[next];
            u.state = r.kind == kFinished ? UnitState::Finished : UnitState::Failed;
            if (u.state == UnitState::Failed)
                u.line = simhost::printable(r.result);
            else
                u.result = std::move(r.result);
            u.out = std::move(r.out);
            u.err = std::move(r.err);
            u.seconds = std::max(0.0, std::chrono::duration<double>(r.at - lastResult).count());
            lastResult = r.at;
            ++next;
        }
        bool plughostsOwn = false;
        if (next >= end) {
            const bool clean = child.end.expired == Limit::None && child.end.exited && child.end.exitStatus == 0 &&
                               page->ending.load() == kNoEnding;
            if (!clean && !run.exit) {
                run.exit.emplace();
                explainEnding(*page, child, limits, *run.exit, plughostsOwn);
            }
        } else {
            UnitOutcome& u = run.units[next];
            explainEnding(*page, child, limits, u, plughostsOwn);
            u.partial = std::move(partial);
            // The call that ran out of time is not made again by the units after it.
            const std::int32_t depth = page->depth.load(std::memory_order_acquire);
            if (u.state == UnitState::TimedOut && (u.limit == Limit::Call || u.limit == Limit::Unit) && u.inCall &&
                !u.call().ofLibrary() &&
                depth > 0 && hung.size() < kHungCalls) {
                const CallSlot& slot = page->calls[std::min<std::size_t>(static_cast<std::size_t>(depth), kCallSlots) - 1];
                HungSlot& h = hung.emplace_back();
                if (slot.library < kKnownLibraries) copyInto(h.library, textOf(page->libraries[slot.library].path));
                h.kind = slot.kind;
                std::memcpy(h.className, slot.className, sizeof h.className);
                std::memcpy(h.member, slot.member, sizeof h.member);
                h.unit = static_cast<std::uint32_t>(next);
            }
            if (u.systemLoader) stderrRelay.drop(kLoaderAssertion);
            u.seconds = std::max(0.0, std::chrono::duration<double>(Clock::now() - watchdog.unitStart()).count());
            ++next;
            if (u.limit == Limit::Run) {
                for (std::size_t i = next; i < count; ++i)
                    run.units[i].line = "not run: the limit of " + limitText(limits, Limit::Run) + " was spent";
                next = count;
            }
        }
        // Outside plug-in code the fault is plughost's own: all it said, as it said it.
        if (plughostsOwn) {
            std::cout.flush();
            std::cerr << child.errors.text();
        }
        releasePage(page);
        first = next;
    }
    std::cout.flush();
    stdoutRelay.relay();
    stderrRelay.relay();
    std::cerr.flush();
    return run;
}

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

int runContained(const RunLimits& limits, const std::function<int()>& command) {
    const RunOutcome run = runUnits(1, limits, [&](std::size_t) { return std::to_string(command()); });
    const UnitOutcome& u = run.units[0];
    const auto say = [](const std::string& line) {
        std::cout.flush();
        std::cerr << "plughost: " << line << "\n";
        std::cerr.flush();
        return kFailed;
    };
    // A fault in the host's guarded memory is the plug-in's, found where it
    // happened: plughost ran as asked.
    if (u.state == UnitState::Crashed && !u.memoryFault.empty()) {
        say(u.line);
        return 1;
    }
    if (u.state != UnitState::Finished) return say(u.line);
    // A library's code that ran at the exit failed there: the run did not
    // end as the command said.
    if (run.exit && !run.exit->library.empty()) return say(run.exit->line);
    std::cout << u.out;
    std::cout.flush();
    std::cerr << u.err;
    std::cerr.flush();
    // Finished, then failed on the way out (a leak report, a fault at exit).
    if (run.exit) return run.exit->exitStatus != 0 ? run.exit->exitStatus : kFailed;
    return std::atoi(u.result.c_str());
}

namespace {

#if defined(_WIN32)

// ---- Windows --------------------------------------------------------------------

constexpr const wchar_t* kContainedVariable = L"PLUGHOST_CONTAINED";
HANDLE g_resultPipe = INVALID_HANDLE_VALUE;
HMODULE g_ntdll = nullptr;
HANDLE g_mapping = nullptr;  // the parent's: the section of the page for the next child

std::uint32_t currentThread() { return GetCurrentThreadId(); }

bool sameModule(std::uintptr_t code, const void* module) {
    HMODULE of = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(code), &of) &&
           of == static_cast<HMODULE>(const_cast<void*>(module));
}

void randomToken(std::uint8_t (&token)[16]) {
    for (std::size_t i = 0; i < sizeof token; i += 4) {
        unsigned int r = 0;
        if (rand_s(&r) != 0)
            r = static_cast<unsigned int>(GetTickCount() ^ (GetCurrentProcessId() << 16) ^ i ^
                                          static_cast<unsigned>(Clock::now().time_since_epoch().count()));
        std::memcpy(token + i, &r, 4);
    }
}

void sendBytes(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!WriteFile(g_resultPipe, data, want, &written, nullptr) || written == 0) {
            recordEnding(kResultLost, "its channel to plughost was closed or broken before a result was sent");
            TerminateProcess(GetCurrentProcess(), kFailed);
        }
        data += written;
        size -= written;
    }
}

std::wstring environmentValue(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

bool childMode() {
    const std::wstring value = environmentValue(kContainedVariable);
    if (value.empty()) return false;
    // Gone before any plug-in code runs: nothing it starts meets the page.
    SetEnvironmentVariableW(kContainedVariable, nullptr);
    auto* const mapping =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value.c_str(), nullptr, 10)));
    SetHandleInformation(mapping, HANDLE_FLAG_INHERIT, 0);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Page));
    CloseHandle(mapping);
    auto* page = static_cast<Page*>(view);
    if (page == nullptr || page->magic != kPageMagic || page->size != sizeof(Page)) std::_Exit(kFailed);
    g_page = page;
    std::memcpy(g_token, page->token, sizeof g_token);
    g_resultPipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(page->resultPipe));
    SetHandleInformation(g_resultPipe, HANDLE_FLAG_INHERIT, 0);
    return true;
}

Page* makePage() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    g_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(Page), nullptr);
    if (g_mapping == nullptr) return nullptr;
    void* view = MapViewOfFile(g_mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Page));
    if (view == nullptr) {
        CloseHandle(g_mapping);
        return nullptr;
    }
    return new (view) Page{};
}

void releasePage(Page* page) {
    UnmapViewOfFile(page);
    CloseHandle(g_mapping);
    g_mapping = nullptr;
}

[[noreturn]] void crashed() {
    TerminateProcess(GetCurrentProcess(), kFailed);
    std::_Exit(kFailed);
}

// Whether an exception is a fault of the processor, which no code raises on
// purpose (C++ exceptions and the system's own signalling exceptions are not).
bool isFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT: return true;
    default: return false;
    }
}

void reportException(EXCEPTION_POINTERS* pointers) {
    recordFailedAllocation();
    SignalSafeLine line;
    const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
    switch (r.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
        line.add(r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? "access violation " : "in-page error ");
        if (r.NumberParameters >= 2) {
            const ULONG_PTR how = r.ExceptionInformation[0];
            line.add(how == 1 ? "writing " : how == 8 ? "executing "
                                                      : "reading ");
            line.hex(r.ExceptionInformation[1]);
            g_page->faultAddress = r.ExceptionInformation[1];
            if (how != 8) recordMemoryFault(r.ExceptionInformation[1], how == 1);
        }
        break;
    case EXCEPTION_STACK_OVERFLOW: line.add("stack overflow"); break;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        line.add("illegal instruction at ");
        line.hex(reinterpret_cast<std::uintptr_t>(r.ExceptionAddress));
        break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: line.add("integer division by zero"); break;
    case EXCEPTION_BREAKPOINT: line.add("breakpoint"); break;
    default:
        line.add("exception ");
        line.hex(r.ExceptionCode);
        break;
    }
    const auto pc = reinterpret_cast<std::uintptr_t>(r.ExceptionAddress);
    g_page->instructionAddress = pc;
    g_page->onOwnThread = currentThread() != g_hostThread ? 1 : 0;
    if (!recordEnding(kCrash, line.text)) crashed();
    // Then, as far as the process still can, whose code it was.
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(pc), &module) &&
        module != nullptr) {
        g_page->systemLoader = module == g_ntdll ? 1 : 0;
        wchar_t name[MAX_PATH];
        const DWORD n = GetModuleFileNameW(module, name, MAX_PATH);
        if (n > 0 && n < MAX_PATH) recordCrashModule(module, simhost::utf8Of(std::wstring_view(name, n)));
    }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) {
    reportException(pointers);
    crashed();
}

// The system loader catches a fault in DllMain or a TLS callback and goes
// on as if nothing had happened; seen first, it is a crash like any other.
LONG WINAPI onFirstChance(EXCEPTION_POINTERS* pointers) {
    if (!isFault(pointers->ExceptionRecord->ExceptionCode) || !inLoaderCall()) return EXCEPTION_CONTINUE_SEARCH;
    reportException(pointers);
    crashed();
}

void onAbort(int) {
    recordFailedAllocation();
    g_page->onOwnThread = currentThread() != g_hostThread ? 1 : 0;
    recordEnding(kCrash, "abort: abort() or a C++ exception it did not catch");
    crashed();
}

void installCrashReports() {
    // No crash dialog, no debugger: the filter reports and ends the child.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    g_ntdll = GetModuleHandleW(L"ntdll.dll");
    SetUnhandledExceptionFilter(&onUnhandledException);
    AddVectoredExceptionHandler(1, &onFirstChance);
    std::signal(SIGABRT, &onAbort);
}

void recordResidentLibraries() {
    const std::uint32_t known = std::min<std::uint32_t>(g_page->libraryCount.load(), kKnownLibraries);
    for (std::uint32_t i = 0; i < known; ++i) {
        HMODULE image = nullptr;
        const auto code = static_cast<std::uintptr_t>(g_page->libraries[i].code);
        if (code != 0 &&
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(code), &image))
            g_page->resident[g_page->residentCount++] = i;
    }
}

// Collects what one pipe carries until it closes, on a thread of its own.
// A reader whose pipe something outside the job holds open is left to its
// thread, with nothing left to feed.
struct PipeReader {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::mutex lock;
    std::function<void(const char*, std::size_t)> take;
    std::atomic<bool> finished{false};
    char buffer[65536];
    void run() {
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            const std::lock_guard<std::mutex> hold(lock);
            take(buffer, got);
        }
        finished = true;
    }
};

// The job that every process of the child's belongs to: closing it ends them all.
HANDLE makeJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Only these handles go to the child, where the system can say so: nothing
// else of the parent's is inherited by accident.
class InheritedHandles {
public:
    InheritedHandles(HANDLE* handles, std::size_t count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return;
        storage_.resize(size);
        auto* candidate = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(candidate, 1, 0, &size)) return;
        if (!UpdateProcThreadAttribute(candidate, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            DeleteProcThreadAttributeList(candidate);
            return;
        }
        list_ = candidate;
    }
    ~InheritedHandles() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

ChildRun superviseChild(Page& page, std::size_t /*count*/, const std::function<std::string(std::size_t)>& /*unit*/,
                        Watchdog& watchdog, OutputRelay& stdoutRelay, OutputRelay& stderrRelay, ResultReader& results,
                        bool& started) {
    ChildRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE pipes[3][2];  // stdout, stderr, results: read end, write end
    for (auto& p : pipes) {
        if (!CreatePipe(&p[0], &p[1], &inherit, 0)) {
            run.end.signal = "cannot make a pipe for the child process";
            return run;
        }
        SetHandleInformation(p[0], HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    page.resultPipe = reinterpret_cast<std::uintptr_t>(pipes[2][1]);
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring commandLine = GetCommandLineW();
    SetEnvironmentVariableW(kContainedVariable, std::to_wstring(reinterpret_cast<std::uintptr_t>(g_mapping)).c_str());
    HANDLE handed[] = {pipes[0][1], pipes[1][1], pipes[2][1], g_mapping, nul};
    const InheritedHandles only(handed, nul != INVALID_HANDLE_VALUE ? 5 : 4);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = only.list() != nullptr ? sizeof startup : sizeof startup.StartupInfo;
    startup.lpAttributeList = only.list();
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = pipes[0][1];
    startup.StartupInfo.hStdError = pipes[1][1];
    PROCESS_INFORMATION child{};
    const DWORD flags = CREATE_SUSPENDED | (only.list() != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL created = CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &child);
    const DWORD startError = GetLastError();
    SetEnvironmentVariableW(kContainedVariable, nullptr);
    for (auto& p : pipes) CloseHandle(p[1]);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!created) {
        for (auto& p : pipes) CloseHandle(p[0]);
        run.end.signal = "cannot start its child process (Windows error " + std::to_string(startError) + ")";
        return run;
    }
    started = true;
    // Every process the child starts is in its job, and ends when the job does.
    HANDLE job = makeJob();
    if (job != nullptr && !AssignProcessToJobObject(job, child.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);

    PipeReader* readers[3] = {new PipeReader, new PipeReader, new PipeReader};
    readers[0]->take = [&](const char* d, std::size_t n) { stdoutRelay.feed(d, n); };
    readers[1]->take = [&](const char* d, std::size_t n) {
        stderrRelay.feed(d, n);
        run.errors.feed(d, n);
    };
    readers[2]->take = [&](const char* d, std::size_t n) { results.feed(d, n); };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        readers[i]->pipe = pipes[i][0];
        threads.emplace_back([r = readers[i]] { r->run(); });
    }
    while (WaitForSingleObject(child.hProcess, 20) == WAIT_TIMEOUT) {
        const Limit expired = watchdog.check(page, Clock::now());
        if (expired != Limit::None) {
            run.end.expired = expired;
            TerminateProcess(child.hProcess, kFailed);
            WaitForSingleObject(child.hProcess, INFINITE);
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    // Whatever it started goes with it; then the pipes close.
    if (job != nullptr) {
        TerminateJobObject(job, kFailed);
        CloseHandle(job);
    }
    const auto drainedBy = Clock::now() + std::chrono::seconds(2);
    const auto allFinished = [&] { return readers[0]->finished && readers[1]->finished && readers[2]->finished; };
    while (Clock::now() < drainedBy && !allFinished()) Sleep(5);
    for (int i = 0; i < 3; ++i) {
        // A pipe held open by a process outside the job: what came is what counts.
        {
            const std::lock_guard<std::mutex> hold(readers[i]->lock);
            readers[i]->take = [](const char*, std::size_t) {};
        }
        if (readers[i]->finished) {
            threads[static_cast<std::size_t>(i)].join();
            CloseHandle(readers[i]->pipe);
            delete readers[i];
        } else {
            threads[static_cast<std::size_t>(i)].detach();
        }
    }
    run.end.exited = code < 0xC0000000u;
    run.end.exitStatus = static_cast<int>(code);
    if (!run.end.exited) {
        char text[48];
        std::snprintf(text, sizeof text, "exception 0x%08lx", static_cast<unsigned long>(code));
        run.end.signal = text;
    }
    return run;
}

#else

// ---- Linux ------------------------------------------------------------------------

int g_resultPipe = -1;
void* g_interpreterBase = nullptr;
volatile sig_atomic_t g_childGroup = 0;

std::uint32_t currentThread() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

bool sameModule(std::uintptr_t code, const void* module) {
    Dl_info of{};
    return dladdr(reinterpret_cast<void*>(code), &of) != 0 && of.dli_fbase == module;
}

void randomToken(std::uint8_t (&token)[16]) {
    std::size_t got = 0;
    while (got < sizeof token) {
        const ssize_t n = getrandom(token + got, sizeof token - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Without the system's randomness, the clock and the process: still
    // nothing that plug-in code writes by accident.
    const auto now = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    for (std::size_t i = got; i < sizeof token; ++i)
        token[i] = static_cast<std::uint8_t>((now >> (i % 8 * 8)) ^ static_cast<std::uint64_t>(getpid()) ^ i);
}

void sendBytes(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(g_resultPipe, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            recordEnding(kResultLost, "its channel to plughost was closed or broken before a result was sent");
            _exit(kFailed);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool childMode() { return false; }  // the child is a fork, made in superviseChild

Page* makePage() {
    void* p = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) Page{};
}

void releasePage(Page* page) { munmap(page, sizeof(Page)); }

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    case SIGPIPE: return "SIGPIPE";
    }
    return nullptr;
}

void onCrashSignal(int signal, siginfo_t* info, void* context) {
    recordFailedAllocation();
    SignalSafeLine line;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    std::uintptr_t pc = 0;
#if defined(__i386__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#else
    (void)context;
#endif
    if (signal == SIGABRT) {
        line.add("abort, SIGABRT");
    } else if (signal == SIGSEGV) {
#if defined(__i386__)
        // A fault just below the stack pointer is the stack running out; a
        // page fault's error code tells a write (bit 1) from a read.
        const auto stackPointer = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
        const std::uintptr_t distance = address >= stackPointer ? address - stackPointer : stackPointer - address;
        if (distance < 65536) line.add("stack overflow, ");
        line.add("SIGSEGV ");
        const bool pageFault = uc->uc_mcontext.gregs[REG_TRAPNO] == 14;
        const bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        line.add(!pageFault ? "at " : write ? "writing "
                                            : "reading ");
        if (pageFault) recordMemoryFault(address, write);
#else
        line.add("SIGSEGV at ");
#endif
        line.hex(address);
    } else if (signal == SIGFPE && info->si_code == FPE_INTDIV) {
        line.add("SIGFPE, integer division by zero");
    } else {
        line.add(signalName(signal));
        line.add(" at ");
        line.hex(address);
    }
    g_page->faultAddress = address;
    g_page->instructionAddress = pc;
    g_page->onOwnThread = currentThread() != g_hostThread ? 1 : 0;
    if (recordEnding(kCrash, line.text) && pc != 0 && signal != SIGABRT) {
        // Then, as far as the process still can, whose code it was (a second
        // fault in here ends the process; what is recorded stays).
        Dl_info where{};
        if (dladdr(reinterpret_cast<void*>(pc), &where) != 0 && where.dli_fname != nullptr) {
            g_page->systemLoader = where.dli_fbase == g_interpreterBase ? 1 : 0;
            recordCrashModule(where.dli_fbase, where.dli_fname);
        }
    }
    _exit(kFailed);
}

void installCrashReports() {
    g_interpreterBase = reinterpret_cast<void*>(getauxval(AT_BASE));
    // Our own handlers, on a stack of their own (a stack overflow is a SIGSEGV
    // too), in place of the sanitizers' reports and the default core dump.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &onCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

void recordResidentLibraries() {
    const std::uint32_t known = std::min<std::uint32_t>(g_page->libraryCount.load(), kKnownLibraries);
    for (std::uint32_t i = 0; i < known; ++i) {
        Dl_info image{};
        const std::uint64_t code = g_page->libraries[i].code;
        if (code != 0 && dladdr(reinterpret_cast<void*>(static_cast<std::uintptr_t>(code)), &image) != 0)
            g_page->resident[g_page->residentCount++] = i;
    }
}

// The parent, stopped by a signal, takes the child's processes with it.
void onParentStopped(int signal) {
    if (g_childGroup > 0) kill(-g_childGroup, SIGKILL);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// A descriptor of no fixed number for the result pipe, closed on exec.
int movedAside(int fd) {
    rlimit limit{};
    unsigned ceiling = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        ceiling = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 65536));
    if (ceiling <= 128) return fd;
    std::uint16_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
        r = static_cast<std::uint16_t>((static_cast<unsigned>(getpid()) * 2654435761u) >> 16);
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(64 + r % (ceiling - 128)));
    if (moved < 0) return fd;
    close(fd);
    return moved;
}

ChildRun superviseChild(Page& page, std::size_t count, const std::function<std::string(std::size_t)>& unit,
                        Watchdog& watchdog, OutputRelay& stdoutRelay, OutputRelay& stderrRelay, ResultReader& results,
                        bool& started) {
    ChildRun run;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    int pipes[3][2];  // stdout, stderr, results: read end, write end
    for (auto& p : pipes) {
        if (pipe2(p, O_CLOEXEC) != 0) {
            run.end.signal = std::string("cannot make a pipe for the child process: ") + std::strerror(errno);
            return run;
        }
    }
    const pid_t pid = fork();
    if (pid < 0) {
        run.end.signal = std::string("cannot start its child process: ") + std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        // The child: a process group of its own, which ends with the parent.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nul >= 0) dup2(nul, STDIN_FILENO);
        dup2(pipes[0][1], STDOUT_FILENO);
        dup2(pipes[1][1], STDERR_FILENO);
        for (int i = 0; i < 2; ++i) close(pipes[i][0]), close(pipes[i][1]);
        close(pipes[2][0]);
        if (nul >= 0) close(nul);
        g_page = &page;
        g_resultPipe = movedAside(pipes[2][1]);
        signal(SIGPIPE, SIG_IGN);
        runChild(count, unit);
    }
    started = true;
    setpgid(pid, pid);
    g_childGroup = pid;
    signal(SIGINT, &onParentStopped);
    signal(SIGTERM, &onParentStopped);
    signal(SIGHUP, &onParentStopped);
    for (auto& p : pipes) close(p[1]);

    std::optional<Clock::time_point> drainedBy;  // set once the child has ended
    int waitStatus = 0;
    bool open[3] = {true, true, true};
    for (;;) {
        pollfd fds[3];
        for (int i = 0; i < 3; ++i) fds[i] = pollfd{open[i] ? pipes[i][0] : -1, POLLIN, 0};
        poll(fds, 3, 20);
        for (int i = 0; i < 3; ++i) {
            if (!open[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            static char buffer[65536];
            const ssize_t n = read(pipes[i][0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open[i] = false;
                continue;
            }
            const auto size = static_cast<std::size_t>(n);
            if (i == 0) {
                stdoutRelay.feed(buffer, size);
            } else if (i == 1) {
                stderrRelay.feed(buffer, size);
                run.errors.feed(buffer, size);
            } else {
                results.feed(buffer, size);
            }
        }
        if (!drainedBy) {
            siginfo_t info{};
            const bool ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                               info.si_pid == pid;
            const Limit expired = ended ? Limit::None : watchdog.check(page, Clock::now());
            if (ended || expired != Limit::None) {
                // Whatever it started goes with it, while its id is still taken.
                run.end.expired = expired;
                kill(-pid, SIGKILL);
                waitpid(pid, &waitStatus, 0);
                drainedBy = Clock::now() + std::chrono::milliseconds(500);
            }
        }
        // Until the pipes close, or for a moment when something that left the
        // child's process group holds them.
        if (drainedBy && ((!open[0] && !open[1] && !open[2]) || Clock::now() > *drainedBy)) break;
    }
    g_childGroup = 0;
    for (auto& p : pipes) close(p[0]);
    run.end.exited = WIFEXITED(waitStatus);
    run.end.exitStatus = run.end.exited ? WEXITSTATUS(waitStatus) : 0;
    if (!run.end.exited) {
        const int signal = WTERMSIG(waitStatus);
        const char* name = signalName(signal);
        run.end.signal = name != nullptr ? name : "signal " + std::to_string(signal);
    }
    return run;
}

#endif

}  // namespace

}  // namespace plughost
