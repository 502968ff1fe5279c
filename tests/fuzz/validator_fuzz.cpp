// The record validator and the API listing on random records.  The input
// builds up to three ClassDefinitions whose tables and strings all lie in
// storage owned here (so every pointer and count the host follows is sound),
// a plug-in main of this program hands them to a fresh host, and the
// validator and the listing must then read them without fault of their own.
// A clean verdict is then held to what it promises: the host took every
// class, makes and destroys an instance of each without a fault, reads its
// direct-access fields, and finds each member by its own declaration.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "simhost.h"

namespace {

// Strings the records point at: good and bad declarations, type names and
// names, and one that the input fills.
const char* const kStrings[] = {
    "Calc(StartDate as date, EndDate as date) as boolean",
    "isLeapYear(year as integer) as boolean",
    "length as Integer",
    "DeselectAll",
    "mask as picture=nil",
    "children() as ABSearchElementVKZ",
    "kABSearchOr = 1",
    "kABNameOrderingMask = &h70",
    "GroupSelectionChanged",
    "Integer",
    "Boolean",
    "Date",
    "String",
    "Single",
    "Handle",
    "FuzzVKZ",
    "FuzzChildVKZ",
    "Date",
    "",
    " trailing ",
    "x(",
    "a as",
    "= 1",
};
constexpr std::size_t kRecords = 4;
constexpr std::size_t kClasses = 3;

struct Storage {
    ClassDefinition classes[kClasses];
    PropertyDefinition properties[kClasses][kRecords];
    MethodDefinition methods[kClasses][kRecords];
    MethodDefinition shared[kClasses][kRecords];
    EventDefinition events[kClasses][kRecords];
    ConstantDefinition constants[kClasses][kRecords];
    char text[64];
    std::uint8_t extension[kClasses];
    std::size_t count = 0;
} storage;

void nothing() {}

struct Reader {
    const std::uint8_t* at;
    std::size_t left;
    std::uint32_t byte() {
        if (left == 0) return 0;
        --left;
        return *at++;
    }
    std::uint32_t word() { return byte() | byte() << 8 | byte() << 16 | byte() << 24; }
    const char* string() {
        const std::uint32_t pick = byte();
        if (pick == 255) return nullptr;
        if (pick == 254) return storage.text;
        return kStrings[pick % std::size(kStrings)];
    }
    NativeFunction function() {
        switch (byte() % 3) {
        case 0: return nullptr;
        case 1: return DIRECT_ACCESS;
        default: return NATIVE(nothing);
        }
    }
};
void registerAll(simhost::Resolver resolve) {
    using RegisterFn = void (*)(ClassDefinition*);
    using VersionFn = double (*)();
    auto announce = reinterpret_cast<void (*)(std::int32_t)>(resolve("RegisterPluginVersion"));
    if (announce != nullptr) announce(9);
    auto plain = reinterpret_cast<RegisterFn>(resolve("PluginRegisterClass"));
    auto extend = reinterpret_cast<RegisterFn>(resolve("PluginRegisterClassExtension"));
    auto version = reinterpret_cast<VersionFn>(resolve("REALGetRBVersion"));
    for (std::size_t i = 0; i < storage.count; ++i) {
        // Asked before every registration, so that the host reads the
        // 16-byte method records that are given.
        if (version != nullptr) version();
        (storage.extension[i] != 0 ? extend : plain)(&storage.classes[i]);
    }
}

// What a library that validates clean must bear; traps where it does not.
void expectUsable(simhost::Host& host, const simhost::Library& library) {
    if (!host.refusals().empty()) __builtin_trap();
    for (const simhost::Class* c : library.classes) {
        if (c->refused) __builtin_trap();
        for (bool shared : {false, true})
            for (const simhost::Member& m : shared ? c->sharedMethods : c->methods) {
                const simhost::Member* found = host.findMember(*c, m.declaration.text, {}, shared);
                if (found == nullptr || found->declaration.name != m.declaration.name) __builtin_trap();
            }
        if (c->extension) continue;
        const simhost::Ref object = host.newInstance(c->name);
        if (object == nullptr) __builtin_trap();
        for (const simhost::Property& p : c->properties)
            if (p.directGetter()) host.get(object, p.name);
        host.unlock(object);
    }
    if (!host.faults().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    storage = Storage{};
    Reader in{bytes, size};
    for (char& c : storage.text) c = static_cast<char>(in.byte() % 96 + 32);
    storage.text[sizeof storage.text - 1] = '\0';
    storage.count = in.byte() % (kClasses + 1);
    for (std::size_t i = 0; i < storage.count; ++i) {
        ClassDefinition& c = storage.classes[i];
        storage.extension[i] = in.byte() % 4 == 0;
        c.formatVersion = in.byte() % 4 == 0 ? in.word() : 9;
        c.className = in.string();
        c.superclassName = in.byte() % 3 == 0 ? in.string() : nullptr;
        c.instanceDataSize = in.byte();
        c.constructor = in.function();
        c.destructor = in.function();
        // A count no larger than the table it goes with; now and then no
        // table at all, whatever the count says.
        const auto table = [&in](auto* rows, auto& pointer, std::uint32_t& count) {
            count = in.byte() % (kRecords + 1);
            pointer = in.byte() % 4 == 0 ? nullptr : rows;
        };
        table(storage.properties[i], c.properties, c.propertyCount);
        for (PropertyDefinition& p : storage.properties[i]) {
            p.name = in.string();
            p.type = in.string();
            p.flags = in.byte() % 8;
            p.getter = in.function();
            p.setter = in.function();
            p.param = in.byte();
        }
        table(storage.methods[i], c.methods, c.methodCount);
        table(storage.shared[i], c.sharedMethods, c.sharedMethodCount);
        for (auto* table : {storage.methods[i], storage.shared[i]})
            for (std::size_t r = 0; r < kRecords; ++r) {
                table[r].function = in.function();
                table[r].setter = in.function();
                table[r].declaration = in.string();
                table[r].flags = in.byte() % 8;
            }
        table(storage.events[i], c.events, c.eventCount);
        for (EventDefinition& e : storage.events[i]) e.declaration = in.string();
        table(storage.constants[i], c.constants, c.constantCount);
        for (ConstantDefinition& k : storage.constants[i]) k.declaration = in.string();
        c.classFlags = in.byte() % 8;
        if (in.byte() % 8 == 0) c.reserved52 = in.word();
    }

    simhost::Host host;
    const simhost::Library& library = host.attach("FuzzPlugin", &registerAll);
    const std::vector<simhost::Finding> violations = simhost::validate(library);
    for (const simhost::Finding& v : violations)
        if (v.toString().empty()) __builtin_trap();
    const std::string listing = simhost::apiListing(library);
    if (listing.rfind("library FuzzPlugin", 0) != 0) __builtin_trap();
    if (violations.empty()) expectUsable(host, library);
    return 0;
}
