// plughost's supervisor, inside: the channel between the parent and its
// child (supervisor.h).  The shared page, which the child's host side (and
// its crash handlers) writes and the parent reads, and the result messages,
// one per unit on a token-bound pipe, with the parent's reader of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "supervisor.h"

namespace plughost::supervision {

using Clock = std::chrono::steady_clock;

// The status a child ends with when plughost ends it: never a plug-in's "done".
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
inline void copyInto(char (&to)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    if (n > 0) std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

template <std::size_t N>
inline std::string_view textOf(const char (&buffer)[N]) {
    return {buffer, strnlen(buffer, N)};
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
inline std::uint64_t checksum(std::uint64_t h, std::string_view bytes) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;  // FNV-1a
    return h;
}
inline std::uint64_t checksumOf(const std::string& result, const std::string& out, const std::string& err) {
    return checksum(checksum(checksum(kChecksumStart, result), out), err);
}

inline void putWord(std::string& to, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>((value >> (8 * i)) & 0xFFu);
}
inline std::uint64_t getWord(const char* from, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(from[i]);
    return v;
}

inline std::string resultHeader(const std::uint8_t (&token)[16], std::uint32_t unit, ResultKind kind, const std::string& result,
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

}  // namespace plughost::supervision
