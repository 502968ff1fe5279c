// The record format: the byte layout in which a plug-in describes its classes
// to the host, and the few numbers that both sides of the boundary must agree
// on.  A plug-in builds these records and the host reads them; the kit's
// simulated host (plughost) reads them through this same header, so each
// field is written once, here.
//
// Every field is one 32-bit little-endian word; the host keeps pointers into
// these records for as long as the library is loaded and writes `dataOffset`
// (and, for hosts older than kFirstHostWithMethodFlags, `methods`) itself, so
// the records are writable static data, never built at run time.
#pragma once

// The same header serves C11 and C++20: the field tables below make the
// structs, their layout checks and (in C++) the field lists of readers, in
// both languages; a C plug-in writes its records as a C++ one does.
#if defined(__cplusplus)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>
#define RECORD_FORMAT_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#include <stddef.h>
#include <stdint.h>
#define RECORD_FORMAT_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
// uint32_t in the global namespace, as the tables name it in both languages.
#include <stdint.h>  // NOLINT(modernize-deprecated-headers)

RECORD_FORMAT_STATIC_ASSERT(sizeof(void*) == 4,
                            "The host reads 32-bit registration records: build for a 32-bit "
                            "target (the kit's mingw-i686.cmake toolchain file), not for a 64-bit one.");

// ---- the numbers both sides agree on --------------------------------------

// A number of the format: a typed constant in C++, an enumerator in C, where
// only that is a constant a static initialiser may take.
#if defined(__cplusplus)
#define RECORD_FORMAT_NUMBER(name, value) constexpr uint32_t name = value;
#else
#define RECORD_FORMAT_NUMBER(name, value) \
    enum {                                \
        name = value                      \
    };
#endif

// The interface version of this record format, the only one it speaks:
// announced through "RegisterPluginVersion" and written into every
// ClassDefinition.
RECORD_FORMAT_NUMBER(kPluginInterfaceVersion, 9)

// Hosts below this version read 12-byte method records (LegacyMethodDefinition);
// from this version on, 16-byte ones with flags.
#define RECORD_FORMAT_FIRST_HOST_WITH_METHOD_FLAGS 5.9
#if defined(__cplusplus)
constexpr double kFirstHostWithMethodFlags = RECORD_FORMAT_FIRST_HOST_WITH_METHOD_FLAGS;
#else
static const double kFirstHostWithMethodFlags = RECORD_FORMAT_FIRST_HOST_WITH_METHOD_FLAGS;
#endif

// No table of a record holds more records than this: a reader takes a larger
// count for garbage rather than follow it, and countOf() refuses to build a
// table beyond it.
RECORD_FORMAT_NUMBER(kMaxRecordsPerTable, 4096)

// ---- field values -------------------------------------------------------------

// A native function as the records store it.  The host calls it through the
// platform's C convention with the argument words that its declaration gives,
// so the stored type is only a container for the address.
typedef void (*NativeFunction)(void);  // NOLINT(modernize-use-using,modernize-redundant-void-arg): C reads it too

// The host's reference to one of its objects (a Date, a string, an instance of
// a registered class).  Opaque to plug-ins; nil is the null reference.
typedef void* HostObject;  // NOLINT(modernize-use-using): C reads it too

#if defined(__cplusplus)
// Stores a native function of any signature in a record slot.
#define NATIVE(fn) reinterpret_cast<NativeFunction>(fn)

// A property getter or setter of -1: the host reads or writes the field at
// `param` in the instance data itself.  Written as the cast of one integer
// literal, which GCC folds at once: cast from a computed constant such as
// ~uintptr_t{0}, a record with default member initialisers would get a static
// constructor, which must not run in a plug-in (it would run under the
// loader lock, before the host is there).
#define DIRECT_ACCESS reinterpret_cast<NativeFunction>(std::uintptr_t(-1))
#else
#define NATIVE(fn) ((NativeFunction)(fn))
#define DIRECT_ACCESS ((NativeFunction)(uintptr_t)-1)
#endif

// Flag words.  4, standard, is set on classes and members but an on-screen
// view class and the members that take or answer a host picture; 2, field,
// is added on the properties that the host treats as plain fields of the
// object.
RECORD_FORMAT_NUMBER(kFlagsNone, 0)
RECORD_FORMAT_NUMBER(kFlagsStandard, 4)
RECORD_FORMAT_NUMBER(kFlagsField, 6)

// ---- the field tables -----------------------------------------------------------
//
// Each record is one table, a row per field: type, name, byte offset, kind.
// The table makes the struct in C and C++ (every field 0 unless a record
// names it, so a record names only the fields it sets and stays a
// constant-initialised aggregate), pins each offset and the size with a
// static assertion in both languages, and is kept as data for readers of
// foreign records (C++):
//
//     for (const RecordField& f : recordFields<ClassDefinition>())
//         if (f.kind == FieldKind::Reserved && recordWord(definition, f) != 0) ...
//
// So a field is added once, here, and its pin, its check and its listing follow.

#if defined(__cplusplus)
// What a field holds, as a reader of the record must treat it.
enum class FieldKind {
    Word,      // a plain 32-bit number (version, size, offset, param)
    Flags,     // a flag word
    String,    // pointer to a zero-terminated string, or null
    Function,  // native function, null, or DIRECT_ACCESS where a property allows it
    Pointer,   // pointer to a table of records, or null; its Count is the next field
    Count,     // number of records in the table of the field before it
    Reserved,  // not filled by a plug-in: 0 in every record
};

struct RecordField {
    const char* name;
    std::uint32_t offset;
    FieldKind kind;
};
#endif

// The tables stay aligned in columns, one row per field.
// clang-format off
// PropertyDefinition: 10 words, 40 bytes.
#define PROPERTY_DEFINITION_FIELDS(FIELD)                 \
    FIELD(uint32_t,       reserved0,   0, Reserved)        \
    FIELD(const char*,    name,        4, String)          \
    FIELD(const char*,    type,        8, String)          \
    FIELD(uint32_t,       flags,      12, Flags)           \
    FIELD(NativeFunction, getter,     16, Function)        \
    FIELD(NativeFunction, setter,     20, Function)        \
    FIELD(uint32_t,       param,      24, Word)            \
    FIELD(uint32_t,       reserved28, 28, Reserved)        \
    FIELD(uint32_t,       reserved32, 32, Reserved)        \
    FIELD(uint32_t,       reserved36, 36, Reserved)

// MethodDefinition: 4 words, 16 bytes; the records of `methods` and `sharedMethods`.
#define METHOD_DEFINITION_FIELDS(FIELD)                   \
    FIELD(NativeFunction, function,     0, Function)       \
    FIELD(NativeFunction, setter,       4, Function)       \
    FIELD(const char*,    declaration,  8, String)         \
    FIELD(uint32_t,       flags,       12, Flags)

// LegacyMethodDefinition: the method record of hosts older than
// kFirstHostWithMethodFlags, MethodDefinition without its flags; 12 bytes.
#define LEGACY_METHOD_DEFINITION_FIELDS(FIELD)            \
    FIELD(NativeFunction, function,     0, Function)       \
    FIELD(NativeFunction, setter,       4, Function)       \
    FIELD(const char*,    declaration,  8, String)

// EventDefinition: 2 words, 8 bytes.
#define EVENT_DEFINITION_FIELDS(FIELD)                    \
    FIELD(const char*,    declaration,  0, String)         \
    FIELD(uint32_t,       reserved4,    4, Reserved)

// ConstantDefinition: 3 words, 12 bytes.
#define CONSTANT_DEFINITION_FIELDS(FIELD)                 \
    FIELD(const char*,    declaration,  0, String)         \
    FIELD(uint32_t,       reserved4,    4, Reserved)       \
    FIELD(uint32_t,       reserved8,    8, Reserved)

// ClassDefinition: 25 words, 100 bytes.  `methods` points to MethodDefinition
// records, or to LegacyMethodDefinition records once the registration wrapper
// has adapted the class for an old host; hence its untyped pointer.
#define CLASS_DEFINITION_FIELDS(FIELD)                                 \
    FIELD(uint32_t,            formatVersion,      0, Word)             \
    FIELD(const char*,         className,          4, String)           \
    FIELD(const char*,         superclassName,     8, String)           \
    FIELD(uint32_t,            instanceDataSize,  12, Word)             \
    FIELD(uint32_t,            dataOffset,        16, Word)             \
    FIELD(NativeFunction,      constructor,       20, Function)         \
    FIELD(NativeFunction,      destructor,        24, Function)         \
    FIELD(PropertyDefinition*, properties,        28, Pointer)          \
    FIELD(uint32_t,            propertyCount,     32, Count)            \
    FIELD(void*,               methods,           36, Pointer)          \
    FIELD(uint32_t,            methodCount,       40, Count)            \
    FIELD(EventDefinition*,    events,            44, Pointer)          \
    FIELD(uint32_t,            eventCount,        48, Count)            \
    FIELD(uint32_t,            reserved52,        52, Reserved)         \
    FIELD(uint32_t,            reserved56,        56, Reserved)         \
    FIELD(uint32_t,            reserved60,        60, Reserved)         \
    FIELD(uint32_t,            reserved64,        64, Reserved)         \
    FIELD(uint32_t,            reserved68,        68, Reserved)         \
    FIELD(ConstantDefinition*, constants,         72, Pointer)          \
    FIELD(uint32_t,            constantCount,     76, Count)            \
    FIELD(uint32_t,            classFlags,        80, Flags)            \
    FIELD(uint32_t,            reserved84,        84, Reserved)         \
    FIELD(uint32_t,            reserved88,        88, Reserved)         \
    FIELD(MethodDefinition*,   sharedMethods,     92, Pointer)          \
    FIELD(uint32_t,            sharedMethodCount, 96, Count)
// clang-format on

// ---- what the tables make -----------------------------------------------------

#if defined(__cplusplus)

// The table of a record type, as data: RecordLayout<R>::fields.
template <class Record>
struct RecordLayout;

namespace record_format {

#define RECORD_FORMAT_MEMBER(type, field, offset, kind) type field = {};
#define RECORD_FORMAT_ROW(type, field, offset, kind) RecordField{#field, offset, FieldKind::kind},
// NOLINTBEGIN(bugprone-sizeof-expression): the size of a table pointer is the point: each field is one word.
#define RECORD_FORMAT_PIN(type, field, offset, kind)                     \
    static_assert(sizeof(type) == 4, #field " must be one 32-bit word"); \
    static_assert(offsetof(Pinned, field) == (offset), #field " must lie at byte " #offset);
// NOLINTEND(bugprone-sizeof-expression)

// A Pointer is always followed by its Count, and a Count always follows a
// Pointer: readers find a table's count at the pointer's offset plus 4.
template <std::size_t N>
constexpr bool wellFormed(const RecordField (&fields)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].offset != 4 * i) return false;
        const bool pointer = fields[i].kind == FieldKind::Pointer;
        const bool countNext = i + 1 < N && fields[i + 1].kind == FieldKind::Count;
        const bool count = fields[i].kind == FieldKind::Count;
        const bool pointerBefore = i > 0 && fields[i - 1].kind == FieldKind::Pointer;
        if ((pointer && !countNext) || (count && !pointerBefore)) return false;
    }
    return true;
}

}  // namespace record_format

// Defines the struct `Record` from its table, its RecordLayout with the pins,
// and checks its size.
#define RECORD_FORMAT_DEFINE(Record, bytes, FIELDS)                                  \
    struct Record {                                                                  \
        FIELDS(RECORD_FORMAT_MEMBER)                                                 \
    };                                                                               \
    template <>                                                                      \
    struct RecordLayout<Record> {                                                    \
        using Pinned = Record;                                                       \
        FIELDS(RECORD_FORMAT_PIN)                                                    \
        static constexpr RecordField fields[] = {FIELDS(RECORD_FORMAT_ROW)};         \
    };                                                                               \
    static_assert(std::is_standard_layout_v<Record> && std::is_aggregate_v<Record>); \
    static_assert(sizeof(Record) == (bytes), #Record " must be " #bytes " bytes");   \
    static_assert(std::size(RecordLayout<Record>::fields) * 4 == (bytes),            \
                  #Record ": one table row per word");                               \
    static_assert(record_format::wellFormed(RecordLayout<Record>::fields), #Record ": offsets or table pairs out of order")

#else

// The same struct and pins in C.  The pins stand in a function that is never
// called, where a local name can stand for the record; the order of the
// table's offsets and its pairs is checked where it is kept as data (C++).
#define RECORD_FORMAT_MEMBER(type, field, offset, kind) type field;
#define RECORD_FORMAT_PIN(type, field, offset, kind)                      \
    _Static_assert(sizeof(type) == 4, #field " must be one 32-bit word"); \
    _Static_assert(offsetof(Pinned, field) == (offset), #field " must lie at byte " #offset);
#define RECORD_FORMAT_ROW(type, field, offset, kind) +1
#define RECORD_FORMAT_DEFINE(Record, bytes, FIELDS)                                 \
    typedef struct Record {                                                         \
        FIELDS(RECORD_FORMAT_MEMBER)                                                \
    } Record;                                                                       \
    static inline void record_format_pins_##Record(void) {                          \
        typedef Record Pinned;                                                      \
        FIELDS(RECORD_FORMAT_PIN)                                                   \
    }                                                                               \
    _Static_assert(sizeof(Record) == (bytes), #Record " must be " #bytes " bytes"); \
    _Static_assert((0 FIELDS(RECORD_FORMAT_ROW)) * 4 == (bytes), #Record ": one table row per word")

#endif

RECORD_FORMAT_DEFINE(PropertyDefinition, 40, PROPERTY_DEFINITION_FIELDS);
RECORD_FORMAT_DEFINE(MethodDefinition, 16, METHOD_DEFINITION_FIELDS);
RECORD_FORMAT_DEFINE(LegacyMethodDefinition, 12, LEGACY_METHOD_DEFINITION_FIELDS);
RECORD_FORMAT_DEFINE(EventDefinition, 8, EVENT_DEFINITION_FIELDS);
RECORD_FORMAT_DEFINE(ConstantDefinition, 12, CONSTANT_DEFINITION_FIELDS);
RECORD_FORMAT_DEFINE(ClassDefinition, 100, CLASS_DEFINITION_FIELDS);

#undef RECORD_FORMAT_DEFINE
#undef RECORD_FORMAT_MEMBER
#undef RECORD_FORMAT_ROW
#undef RECORD_FORMAT_PIN

#if defined(__cplusplus)

// The fields of a record type, in the order of their offsets.
template <class Record>
constexpr std::span<const RecordField> recordFields() {
    return RecordLayout<Record>::fields;
}

// The word that the host reads at a field of a record.
template <class Record>
std::uint32_t recordWord(const Record& record, const RecordField& field) {
    std::uint32_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&record) + field.offset, sizeof word);
    return word;
}

// ---- the member tables of a class --------------------------------------------
//
// A ClassDefinition points to five tables of member records, each a Pointer
// field with its Count.  One row per table: its kind, the two fields and the
// type of its records (MethodDefinition for `methods`, which an old host
// reads in the 12-byte form).  Readers walk these rows rather than name each
// table, in the order the host reads them.
// clang-format off
#define CLASS_DEFINITION_TABLES(TABLE)                                  \
    TABLE(Properties,    properties,    propertyCount,     PropertyDefinition) \
    TABLE(Methods,       methods,       methodCount,       MethodDefinition)   \
    TABLE(SharedMethods, sharedMethods, sharedMethodCount, MethodDefinition)   \
    TABLE(Events,        events,        eventCount,        EventDefinition)    \
    TABLE(Constants,     constants,     constantCount,     ConstantDefinition)
// clang-format on

#define RECORD_TABLE_KIND(kind, pointer, count, Record) kind,
enum class TableKind {
    CLASS_DEFINITION_TABLES(RECORD_TABLE_KIND)
};
#undef RECORD_TABLE_KIND

struct RecordTable {
    TableKind kind;
    const char* pointerField;  // "properties"
    const char* countField;    // "propertyCount"
    std::uint32_t pointerOffset;
    std::uint32_t recordBytes;
};

#define RECORD_TABLE_ROW(kind, pointer, count, Record) \
    RecordTable{TableKind::kind, #pointer, #count, offsetof(ClassDefinition, pointer), sizeof(Record)},
constexpr RecordTable kRecordTables[] = {CLASS_DEFINITION_TABLES(RECORD_TABLE_ROW)};
#undef RECORD_TABLE_ROW

namespace record_format {

// Every Pointer of the class record's field table is the pointer of exactly
// one row, and the Count after it the row's count.
constexpr bool coversEveryTable() {
    std::size_t pointers = 0;
    for (const RecordField& f : RecordLayout<ClassDefinition>::fields) {
        if (f.kind != FieldKind::Pointer) continue;
        ++pointers;
        std::size_t rows = 0;
        for (const RecordTable& t : kRecordTables)
            if (t.pointerOffset == f.offset) ++rows;
        if (rows != 1) return false;
    }
    return pointers == std::size(kRecordTables);
}

}  // namespace record_format

// NOLINTBEGIN(bugprone-macro-parentheses): a type argument cannot stand in parentheses.
#define RECORD_TABLE_PIN(kind, pointer, count, Record)                                              \
    static_assert(offsetof(ClassDefinition, count) == offsetof(ClassDefinition, pointer) + 4,       \
                  #count " must follow " #pointer);                                                 \
    static_assert(std::is_same_v<decltype(ClassDefinition::pointer), std::add_pointer_t<Record>> || \
                      std::is_same_v<decltype(ClassDefinition::pointer), void*>,                    \
                  #pointer " must point to " #Record " records");
// NOLINTEND(bugprone-macro-parentheses)
CLASS_DEFINITION_TABLES(RECORD_TABLE_PIN)
#undef RECORD_TABLE_PIN
static_assert(record_format::coversEveryTable(), "CLASS_DEFINITION_TABLES: one row for each table of the record");

// The pointer and count of a table as they stand in a class record.
inline const void* tablePointer(const ClassDefinition& definition, const RecordTable& table) {
    const void* pointer;
    std::memcpy(&pointer, reinterpret_cast<const unsigned char*>(&definition) + table.pointerOffset, sizeof pointer);
    return pointer;
}
inline std::uint32_t tableCount(const ClassDefinition& definition, const RecordTable& table) {
    std::uint32_t count;
    std::memcpy(&count, reinterpret_cast<const unsigned char*>(&definition) + table.pointerOffset + 4, sizeof count);
    return count;
}

#endif  // __cplusplus

// ---- building records -------------------------------------------------------
//
// A record names only the fields it sets, with designated initialisers (C++20
// or C11), and fills each table pointer together with its count from one
// static array:
//
//     ClassDefinition counterClass = {
//         .formatVersion = kPluginInterfaceVersion,
//         .className = "Counter",
//         .instanceDataSize = sizeof(CounterData),
//         .constructor = NATIVE(counterConstructor),
//         .destructor = NATIVE(counterDestructor),
//         PROPERTIES(counterProperties),
//         METHODS(counterMethods),
//         .classFlags = kFlagsStandard,
//     };
//
// In C++ designators must follow the order of the fields; in both languages
// each table helper takes only an array of its own record type, so a table in
// the wrong slot or a count apart from its table does not compile.

#if defined(__cplusplus)

// The count beside a table pointer, from the static array itself, so that no
// count is ever typed by hand.
template <class Record, std::size_t N>
constexpr std::uint32_t countOf(Record (&)[N]) {
    static_assert(N <= kMaxRecordsPerTable, "more records than a table may hold");
    constexpr std::uint32_t count = N;  // fits: N is at most kMaxRecordsPerTable
    return count;
}

// `methods` is untyped (it may come to hold legacy records); this keeps its
// table a MethodDefinition array all the same.
template <std::size_t N>
constexpr void* methodTable(MethodDefinition (&table)[N]) {
    return table;
}

#define PROPERTIES(table) .properties = (table), .propertyCount = countOf(table)
#define METHODS(table) .methods = methodTable(table), .methodCount = countOf(table)
#define EVENTS(table) .events = (table), .eventCount = countOf(table)
#define CONSTANTS(table) .constants = (table), .constantCount = countOf(table)
#define SHARED_METHODS(table) .sharedMethods = (table), .sharedMethodCount = countOf(table)

#else

// The count of a static array of `Record` records, checked at compile time
// as countOf() checks it: an array, not a pointer, of that record type, and
// no more records than a table may hold.
#define RECORD_FORMAT_TABLE_CHECKS(table, Record)                                                            \
    struct {                                                                                                 \
        _Static_assert(!__builtin_types_compatible_p(__typeof__(table), __typeof__(&(table)[0])),            \
                       "a table is a static array of records");                                              \
        _Static_assert(__builtin_types_compatible_p(__typeof__((table)[0]), Record), "a table of " #Record); \
        _Static_assert(sizeof(table) / sizeof((table)[0]) <= kMaxRecordsPerTable,                            \
                       "more records than a table may hold");                                                \
        int unused;                                                                                          \
    }
#define RECORD_FORMAT_COUNT_OF(table, Record) \
    ((uint32_t)(sizeof(table) / sizeof((table)[0]) + 0 * sizeof(RECORD_FORMAT_TABLE_CHECKS(table, Record))))

#define PROPERTIES(table) .properties = (table), .propertyCount = RECORD_FORMAT_COUNT_OF(table, PropertyDefinition)
#define METHODS(table) .methods = (table), .methodCount = RECORD_FORMAT_COUNT_OF(table, MethodDefinition)
#define EVENTS(table) .events = (table), .eventCount = RECORD_FORMAT_COUNT_OF(table, EventDefinition)
#define CONSTANTS(table) .constants = (table), .constantCount = RECORD_FORMAT_COUNT_OF(table, ConstantDefinition)
#define SHARED_METHODS(table) .sharedMethods = (table), .sharedMethodCount = RECORD_FORMAT_COUNT_OF(table, MethodDefinition)

#endif

// The "Handle" property: an Integer at offset 0 of the class's data that the
// host reads and writes itself.
#define HANDLE_PROPERTY(flagWord) \
    { .name = "Handle", .type = "Integer", .flags = (flagWord), .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS }
