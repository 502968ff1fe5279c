// The whole path a plug-in takes through the simulated host: start-up that
// registers records whose counts, sizes, pointers and strings are drawn
// wide (refused and unmapped ones included), then the validator, the
// listing, and a probe of every member the host accepted.  Oracles: nothing
// crashes or trips a sanitizer; every line of text is one printable line;
// and every class the validator passes can be made and each of its members
// found by its declaration.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "simhost.h"

using namespace simhost;

namespace {

constexpr std::size_t kPage = 4096;

// The pages a run's records live in.  Records, short tables and strings are
// packed into one region with an unreadable page after it.  A table or string
// that is meant to run into unreadable memory goes into a window of its own,
// which ends at an unreadable page: a count of thousands then costs the host
// the records written and a few more, not every record the packed region
// could hold, so each run stays short however the counts are drawn.
struct Arena {
    static constexpr std::size_t kPackedPages = 3;
    static constexpr std::size_t kWindows = 16;  // one page each, with an unreadable page after it
    static constexpr std::size_t kPages = kPackedPages + 1 + 2 * kWindows;
    unsigned char* base = nullptr;
    std::size_t used = 0;
    std::size_t windowsUsed = 0;
    unsigned char* longString = nullptr;

    Arena() {
        base = static_cast<unsigned char*>(
            mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + kPackedPages * kPage, kPage, PROT_NONE);
        for (std::size_t w = 0; w < kWindows; ++w) mprotect(windowEnd(w), kPage, PROT_NONE);
    }
    unsigned char* windowEnd(std::size_t w) const { return base + (kPackedPages + 2 + 2 * w) * kPage; }
    // Clears only what the last run wrote.
    void reset() {
        std::memset(base, 0, std::min(used, kPackedPages * kPage));
        for (std::size_t w = 0; w < windowsUsed; ++w) std::memset(windowEnd(w) - kPage, 0, kPage);
        used = 0;
        windowsUsed = 0;
        longString = nullptr;
    }
    // `bytes` of room in the packed region, or null when it is full.
    unsigned char* take(std::size_t bytes) {
        if (used + bytes > kPackedPages * kPage) return nullptr;
        unsigned char* at = base + used;
        used += (bytes + 7) & ~std::size_t{7};
        return at;
    }
    // `bytes` of room followed by `slack` zero bytes and then the unreadable
    // page; null when the windows are used up.
    unsigned char* takeBeforeEnd(std::size_t bytes, std::size_t slack = 0) {
        if (windowsUsed == kWindows || bytes + slack > kPage) return nullptr;
        return windowEnd(windowsUsed++) - slack - bytes;
    }
    // A string longer than the host reads, one a run, wherever it is drawn.
    const char* endless() {
        if (longString == nullptr) {
            longString = take(kMaxStringBytes + 8);
            if (longString != nullptr) std::memset(longString, 'y', kMaxStringBytes + 8);
        }
        return reinterpret_cast<const char*>(longString);
    }
    const unsigned char* unreadable() const { return base + kPackedPages * kPage; }
};

Arena& arena() {
    static Arena a;
    return a;
}

Resolver g_resolver = nullptr;
FuzzedDataProvider* g_input = nullptr;
std::vector<ClassDefinition*> g_records;  // what start-up registers, in order

// ---- native functions a record may name ----

std::int32_t answerZero() { return 0; }
double answerDouble() { return 0.0; }
std::int32_t answerOne() { return 1; }
// Registers from inside a call: out of turn, to be refused.
void registerAgain() {
    if (g_resolver == nullptr || g_records.empty()) return;
    reinterpret_cast<void (*)(ClassDefinition*)>(g_resolver("PluginRegisterClass"))(g_records.front());
}
// Asks the host for an object and lets it go again.
void makeAndDrop() {
    if (g_resolver == nullptr || g_records.empty()) return;
    auto newInstance = reinterpret_cast<void* (*)(const char*)>(g_resolver("PluginNewInstance"));
    auto unlock = reinterpret_cast<void (*)(void*)>(g_resolver("REALUnlockObject"));
    if (newInstance == nullptr || unlock == nullptr) return;
    if (void* o = newInstance(g_records.front()->className)) unlock(o);
}

const NativeFunction kFunctions[] = {NATIVE(answerZero), NATIVE(answerDouble), NATIVE(answerOne),
                                     NATIVE(registerAgain), NATIVE(makeAndDrop)};

const char* const kStrings[] = {
    "Value as integer",
    "Go(a as integer, b as double) as boolean",
    "Pick(x as integer, m as picture=nil)",
    "Fired(x as integer)",
    "kConstant = &h70",
    "kNegative = -5",
    "Integer",
    "Boolean",
    "double",
    "Date",
    "Handle",
    "SampleVKZ",
    "OtherVKZ",
    "Date",
    "String",
    "Two  Blanks",
    "Tab\tHere",
    "New\nLine\x1B[31m",
    "\xFF\xFE not UTF-8",
    "",
    " lead",
    "trail ",
    "Empty() as integer",
    "kHuge = &h100000000",
    "Go(a as integer)",
    "Go(b as Integer)",
};

// ---- drawing values wide ----

std::uint32_t drawCount(FuzzedDataProvider& in) {
    static const std::uint32_t kCounts[] = {0, 1, 2, 3, 4, 7, 4095, 4096, 4097, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    return in.ConsumeBool() ? in.PickValueInArray(kCounts) : in.ConsumeIntegralInRange<std::uint32_t>(0, 8);
}

// Any word but the address of code.  A word of one record may be read as a
// function of another (a table that reaches past its records, methods read
// in the 12-byte form), and the fuzzer learns where code lies from the
// host's own test of it; a jump into the middle of code is the plug-in's
// fault, which no host can catch, and says nothing of this one.
std::uint32_t notCode(std::uint32_t word) {
    return isExecutable(reinterpret_cast<const void*>(std::uintptr_t{word})) ? 0 : word;
}

std::uint32_t drawSize(FuzzedDataProvider& in) {
    static const std::uint32_t kSizes[] = {0, 1, 4, 8, 84, 0x000F0000u, 0x00100001u, 0xFFF20000u, 0xFFFFFFF0u,
                                           0xFFFFFFFFu};
    return in.ConsumeBool() ? in.PickValueInArray(kSizes) : notCode(in.ConsumeIntegral<std::uint32_t>());
}

// A pointer for a string field: null, a small number, unreadable, a string
// of the pool, one cut off by the unreadable page, or one without an end.
// The pool is drawn most: its declarations are what the parser, the
// validator and the calls work on; the string without an end, thousands of
// bytes the host reads and escapes wherever it stands, least (one in 80).
const char* drawString(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 19)) {
    case 0: return nullptr;
    case 1: return reinterpret_cast<const char*>(std::uintptr_t{in.ConsumeIntegralInRange<std::uint32_t>(1, 0xFFFF)});
    case 2: return reinterpret_cast<const char*>(arena().unreadable());
    case 3: {
        const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, 8);
        auto* at = arena().takeBeforeEnd(n);
        if (at == nullptr) return nullptr;
        std::memset(at, 'x', n);
        return reinterpret_cast<const char*>(at);
    }
    case 4:
        if (in.ConsumeIntegralInRange(0, 3) == 0) return arena().endless();
        return in.PickValueInArray(kStrings);
    default: return in.PickValueInArray(kStrings);
    }
}

// A function field: null, one of the functions above, direct access, a
// small number, data, or the unreadable page.
NativeFunction drawFunction(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: return nullptr;
    case 1: return DIRECT_ACCESS;
    case 2: return reinterpret_cast<NativeFunction>(std::uintptr_t{in.ConsumeIntegralInRange<std::uint32_t>(1, 0xFFFF)});
    case 3: return reinterpret_cast<NativeFunction>(const_cast<char*>(kStrings[0]));
    case 4: return reinterpret_cast<NativeFunction>(const_cast<unsigned char*>(arena().unreadable()));
    default: return in.PickValueInArray(kFunctions);
    }
}

// A table of `count` records for a pointer field, of which as many as fit
// are written: null, a small number, unreadable, a short table, or one that
// ends at (or a record or two before) an unreadable page.  A table whose
// count reaches well past what is written always ends so: the host then
// reads its written records and finds the fault right after them.
template <class Record, class Fill>
void* drawTable(FuzzedDataProvider& in, std::uint32_t count, Fill&& fill) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0: return nullptr;
    case 1: return reinterpret_cast<void*>(std::uintptr_t{in.ConsumeIntegralInRange<std::uint32_t>(1, 0xFFFF)});
    case 2: return const_cast<unsigned char*>(arena().unreadable());
    default: break;
    }
    const std::size_t written = std::min<std::uint64_t>(count, in.ConsumeIntegralInRange<std::uint32_t>(1, 4));
    // Past the written records the host reads whatever follows: in the
    // packed region the next records and strings, up to kPackedTail of them.
    constexpr std::uint32_t kPackedTail = 16;
    const bool beforeEnd = in.ConsumeBool() || count > written + kPackedTail;
    auto* at = beforeEnd ? arena().takeBeforeEnd(written * sizeof(Record),
                                                 in.ConsumeIntegralInRange<std::size_t>(0, 2) * sizeof(Record))
                         : arena().take(written * sizeof(Record));
    if (at == nullptr) return nullptr;
    for (std::size_t i = 0; i < written; ++i) {
        Record r{};
        fill(r);
        std::memcpy(at + i * sizeof(Record), &r, sizeof r);
    }
    return at;
}

std::uint32_t drawWord(FuzzedDataProvider& in) { return in.ConsumeBool() ? 0 : notCode(in.ConsumeIntegral<std::uint32_t>()); }

ClassDefinition* drawRecord(FuzzedDataProvider& in) {
    auto* d = reinterpret_cast<ClassDefinition*>(arena().take(sizeof(ClassDefinition)));
    if (d == nullptr) return nullptr;
    *d = ClassDefinition{};
    d->formatVersion = in.ConsumeBool() ? 9 : drawWord(in);
    d->className = drawString(in);
    d->superclassName = in.ConsumeBool() ? nullptr : drawString(in);
    d->instanceDataSize = drawSize(in);
    d->dataOffset = in.ConsumeIntegralInRange(0, 7) == 0 ? drawWord(in) : 0;
    d->constructor = in.ConsumeBool() ? nullptr : drawFunction(in);
    d->destructor = in.ConsumeBool() ? nullptr : drawFunction(in);
    d->propertyCount = drawCount(in);
    d->properties = static_cast<PropertyDefinition*>(drawTable<PropertyDefinition>(in, d->propertyCount, [&](auto& p) {
        p.reserved0 = in.ConsumeIntegralInRange(0, 7) == 0 ? drawWord(in) : 0;
        p.name = drawString(in);
        p.type = drawString(in);
        p.flags = drawWord(in);
        p.getter = drawFunction(in);
        p.setter = drawFunction(in);
        p.param = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 16) : drawWord(in);
    }));
    d->methodCount = drawCount(in);
    d->methods = drawTable<MethodDefinition>(in, d->methodCount, [&](auto& m) {
        m.function = drawFunction(in);
        m.setter = in.ConsumeBool() ? nullptr : drawFunction(in);
        m.declaration = drawString(in);
        m.flags = drawWord(in);
    });
    d->eventCount = drawCount(in);
    d->events = static_cast<EventDefinition*>(drawTable<EventDefinition>(in, d->eventCount, [&](auto& e) {
        e.declaration = drawString(in);
        e.reserved4 = in.ConsumeIntegralInRange(0, 7) == 0 ? drawWord(in) : 0;
    }));
    d->constantCount = drawCount(in);
    d->constants = static_cast<ConstantDefinition*>(drawTable<ConstantDefinition>(in, d->constantCount, [&](auto& k) {
        k.declaration = drawString(in);
    }));
    d->classFlags = drawWord(in);
    d->reserved60 = in.ConsumeIntegralInRange(0, 7) == 0 ? drawWord(in) : 0;
    d->sharedMethodCount = drawCount(in);
    d->sharedMethods = static_cast<MethodDefinition*>(drawTable<MethodDefinition>(in, d->sharedMethodCount, [&](auto& m) {
        m.function = drawFunction(in);
        m.declaration = drawString(in);
        m.flags = drawWord(in);
    }));
    return d;
}

// ---- start-up ----

void fuzzedPluginMain(Resolver resolver) {
    g_resolver = resolver;
    FuzzedDataProvider& in = *g_input;
    if (auto announce = reinterpret_cast<void (*)(std::int32_t)>(resolver("RegisterPluginVersion"))) announce(9);
    auto registerClass = reinterpret_cast<void (*)(ClassDefinition*)>(resolver("PluginRegisterClass"));
    auto registerExtension = reinterpret_cast<void (*)(ClassDefinition*)>(resolver("PluginRegisterClassExtension"));
    auto version = reinterpret_cast<double (*)()>(resolver("REALGetRBVersion"));
    const int records = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < records && in.remaining_bytes() > 0; ++i) {
        ClassDefinition* d = nullptr;
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: d = nullptr; break;
        case 1: d = reinterpret_cast<ClassDefinition*>(const_cast<unsigned char*>(arena().unreadable())); break;
        case 2: d = g_records.empty() ? nullptr : g_records.back(); break;  // handed over twice
        default: d = drawRecord(in); break;
        }
        if (d != nullptr && reinterpret_cast<const unsigned char*>(d) != arena().unreadable()) g_records.push_back(d);
        if (in.ConsumeBool() && version != nullptr) version();
        if (in.ConsumeIntegralInRange(0, 4) == 0)
            registerExtension(d);
        else
            registerClass(d);
    }
}

void checkLine(const std::string& line) {
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20) std::abort();  // a line split, or a terminal escape
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    arena().reset();
    g_records.clear();
    g_input = &in;
    HostConfig config;
    if (in.ConsumeBool()) config.version = in.ConsumeBool() ? 5.0 : 5.9;
    {
        Host host(config);
        Library& library = host.attach("Fuzzed.dll", &fuzzedPluginMain);
        const std::vector<Finding> violations = validate(library);
        for (const Finding& v : violations) checkLine(v.toString());
        const std::string listing = apiListing(library);
        for (const Fault& f : host.faults()) checkLine(printable(f.what));

        // Every class the validator passed is made, and each member found by
        // its declaration and called with neutral arguments.
        for (const Class* cls : library.classes) {
            if (cls->refused || cls->extension) continue;
            bool clean = true;
            for (const Finding& v : violations) clean = clean && v.place.className != cls->name;
            Ref self = host.newInstance(cls->name);
            if (clean && self == nullptr) std::abort();
            if (self == nullptr) continue;
            for (const Member& m : cls->methods) {
                if (clean && host.findMember(*cls, m.declaration.text, {}) == nullptr) std::abort();
                std::vector<Value> args;
                for (const Parameter& p : m.declaration.parameters) args.push_back(neutralValue(p.type));
                try {
                    const Value answer = host.invoke(self, m, args);
                    if (answer.kind == Kind::Reference && host.alive(answer.ref)) host.unlock(answer.ref);
                } catch (const std::exception&) {
                    // A member the host cannot call (no function, too many words) says so.
                }
            }
            for (const Property& p : cls->properties) {
                try {
                    host.get(self, p.name);
                } catch (const std::exception&) {
                }
            }
            if (host.alive(self)) host.unlock(self);
        }
    }
    g_input = nullptr;
    g_resolver = nullptr;
    return 0;
}
