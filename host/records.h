// Registration records: the byte layout in which a plug-in describes its
// classes to the host.  Every field is one 32-bit little-endian word; the host
// keeps pointers into these records for as long as the library is loaded and
// writes `dataOffset` (and, for hosts older than 5.9, `methods`) itself, so the
// records are writable static data, never built at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert(sizeof(void*) == 4,
              "The host reads 32-bit registration records: build for a 32-bit "
              "target (the win32 or linux32 preset), not for a 64-bit one.");

// A native function as the records store it.  The host calls it through the
// platform's C convention with the argument words that its declaration gives,
// so the stored type is only a container for the address.
using NativeFunction = void (*)();

// The host's reference to one of its objects (a Date, a string, an instance of
// a registered class).  Opaque to plug-ins; nil is the null reference.
using HostObject = void*;

// Stores a native function of any signature in a record slot.
#define NATIVE(fn) reinterpret_cast<NativeFunction>(fn)

// A property getter or setter of -1: the host reads or writes the field at
// `param` in the instance data itself.
#define DIRECT_ACCESS reinterpret_cast<NativeFunction>(~std::uintptr_t{0})

// The only interface version and record format these libraries speak.
constexpr std::uint32_t kPluginInterfaceVersion = 9;

// Flag words.  4 is set on everything but the picker class and the members
// that take or answer a host picture; 2 is added on the properties that the
// host treats as plain fields of the object.
constexpr std::uint32_t kFlagsNone = 0;
constexpr std::uint32_t kFlagsStandard = 4;
constexpr std::uint32_t kFlagsField = 6;

struct PropertyDefinition {
    std::uint32_t reserved0;
    const char* name;
    const char* type;
    std::uint32_t flags;
    NativeFunction getter;
    NativeFunction setter;
    std::uint32_t param;
    std::uint32_t reserved28;
    std::uint32_t reserved32;
    std::uint32_t reserved36;
};

struct MethodDefinition {
    NativeFunction function;
    NativeFunction setter;
    const char* declaration;
    std::uint32_t flags;
};

// The method record of hosts older than 5.9: MethodDefinition without flags.
struct LegacyMethodDefinition {
    NativeFunction function;
    NativeFunction setter;
    const char* declaration;
};

struct EventDefinition {
    const char* declaration;
    std::uint32_t reserved4;
};

struct ConstantDefinition {
    const char* declaration;
    std::uint32_t reserved4;
    std::uint32_t reserved8;
};

struct ClassDefinition {
    std::uint32_t formatVersion;
    const char* className;
    const char* superclassName;
    std::uint32_t instanceDataSize;
    std::uint32_t dataOffset;
    NativeFunction constructor;
    NativeFunction destructor;
    PropertyDefinition* properties;
    std::uint32_t propertyCount;
    // Points to MethodDefinition records, or to LegacyMethodDefinition records
    // once the registration wrapper has adapted the class for an old host.
    void* methods;
    std::uint32_t methodCount;
    EventDefinition* events;
    std::uint32_t eventCount;
    std::uint32_t reserved52;
    std::uint32_t reserved56;
    std::uint32_t reserved60;
    std::uint32_t reserved64;
    std::uint32_t reserved68;
    ConstantDefinition* constants;
    std::uint32_t constantCount;
    std::uint32_t classFlags;
    std::uint32_t reserved84;
    std::uint32_t reserved88;
    MethodDefinition* sharedMethods;
    std::uint32_t sharedMethodCount;
};

// Builds the pointer/count pair of a ClassDefinition from a static array, so
// that no count is ever typed by hand.
template <class Record, std::size_t N>
constexpr std::uint32_t countOf(Record (&)[N]) {
    return static_cast<std::uint32_t>(N);
}
#define TABLE(array) (array), countOf(array)
#define NO_TABLE nullptr, 0

// ---- layout, as the host reads it ----------------------------------------
#define RECORD_FIELD(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "::" #field " must lie at byte " #offset)

static_assert(std::is_standard_layout_v<ClassDefinition> && sizeof(ClassDefinition) == 100);
RECORD_FIELD(ClassDefinition, formatVersion, 0);
RECORD_FIELD(ClassDefinition, className, 4);
RECORD_FIELD(ClassDefinition, superclassName, 8);
RECORD_FIELD(ClassDefinition, instanceDataSize, 12);
RECORD_FIELD(ClassDefinition, dataOffset, 16);
RECORD_FIELD(ClassDefinition, constructor, 20);
RECORD_FIELD(ClassDefinition, destructor, 24);
RECORD_FIELD(ClassDefinition, properties, 28);
RECORD_FIELD(ClassDefinition, propertyCount, 32);
RECORD_FIELD(ClassDefinition, methods, 36);
RECORD_FIELD(ClassDefinition, methodCount, 40);
RECORD_FIELD(ClassDefinition, events, 44);
RECORD_FIELD(ClassDefinition, eventCount, 48);
RECORD_FIELD(ClassDefinition, reserved52, 52);
RECORD_FIELD(ClassDefinition, reserved68, 68);
RECORD_FIELD(ClassDefinition, constants, 72);
RECORD_FIELD(ClassDefinition, constantCount, 76);
RECORD_FIELD(ClassDefinition, classFlags, 80);
RECORD_FIELD(ClassDefinition, reserved84, 84);
RECORD_FIELD(ClassDefinition, reserved88, 88);
RECORD_FIELD(ClassDefinition, sharedMethods, 92);
RECORD_FIELD(ClassDefinition, sharedMethodCount, 96);

static_assert(std::is_standard_layout_v<PropertyDefinition> && sizeof(PropertyDefinition) == 40);
RECORD_FIELD(PropertyDefinition, reserved0, 0);
RECORD_FIELD(PropertyDefinition, name, 4);
RECORD_FIELD(PropertyDefinition, type, 8);
RECORD_FIELD(PropertyDefinition, flags, 12);
RECORD_FIELD(PropertyDefinition, getter, 16);
RECORD_FIELD(PropertyDefinition, setter, 20);
RECORD_FIELD(PropertyDefinition, param, 24);
RECORD_FIELD(PropertyDefinition, reserved28, 28);
RECORD_FIELD(PropertyDefinition, reserved36, 36);

static_assert(std::is_standard_layout_v<MethodDefinition> && sizeof(MethodDefinition) == 16);
RECORD_FIELD(MethodDefinition, function, 0);
RECORD_FIELD(MethodDefinition, setter, 4);
RECORD_FIELD(MethodDefinition, declaration, 8);
RECORD_FIELD(MethodDefinition, flags, 12);

static_assert(std::is_standard_layout_v<LegacyMethodDefinition> && sizeof(LegacyMethodDefinition) == 12);
RECORD_FIELD(LegacyMethodDefinition, function, 0);
RECORD_FIELD(LegacyMethodDefinition, setter, 4);
RECORD_FIELD(LegacyMethodDefinition, declaration, 8);

static_assert(std::is_standard_layout_v<EventDefinition> && sizeof(EventDefinition) == 8);
RECORD_FIELD(EventDefinition, declaration, 0);
RECORD_FIELD(EventDefinition, reserved4, 4);

static_assert(std::is_standard_layout_v<ConstantDefinition> && sizeof(ConstantDefinition) == 12);
RECORD_FIELD(ConstantDefinition, declaration, 0);
RECORD_FIELD(ConstantDefinition, reserved4, 4);
RECORD_FIELD(ConstantDefinition, reserved8, 8);

#undef RECORD_FIELD
