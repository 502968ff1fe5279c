// How the host views records: one view of a method record, whichever of its
// two forms a table holds (the 16-byte MethodDefinition of hosts from 5.9
// on, or the 12-byte LegacyMethodDefinition that older hosts read), and the
// reserved words of each record, which must be 0.  The simulated host's
// registry, validator and listing and the test fake host all read records
// through these; header-only, so that the fake host needs no more of the
// simulated host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../host/records.h"

namespace simhost {

struct MethodRecord {
    NativeFunction function = nullptr;
    NativeFunction setter = nullptr;
    const char* declaration = nullptr;  // the plug-in's pointer, as stored
    std::uint32_t flags = 0;            // 0 in a 12-byte record, which has none
};

constexpr std::size_t methodRecordBytes(bool legacy) {
    return legacy ? sizeof(LegacyMethodDefinition) : sizeof(MethodDefinition);
}

// Record `index` of a table of the given form, copied out of `table`.
inline MethodRecord methodRecordAt(const void* table, std::size_t index, bool legacy) {
    const auto* at = static_cast<const unsigned char*>(table) + index * methodRecordBytes(legacy);
    MethodRecord r;
    if (legacy) {
        LegacyMethodDefinition m;
        std::memcpy(&m, at, sizeof m);
        r.function = m.function;
        r.setter = m.setter;
        r.declaration = m.declaration;
    } else {
        MethodDefinition m;
        std::memcpy(&m, at, sizeof m);
        r.function = m.function;
        r.setter = m.setter;
        r.declaration = m.declaration;
        r.flags = m.flags;
    }
    return r;
}

// ---- reserved words ----

struct ReservedField {
    const char* name;
    std::size_t offset;
};

inline constexpr ReservedField kReservedClassFields[] = {
    {"reserved52", offsetof(ClassDefinition, reserved52)}, {"reserved56", offsetof(ClassDefinition, reserved56)},
    {"reserved60", offsetof(ClassDefinition, reserved60)}, {"reserved64", offsetof(ClassDefinition, reserved64)},
    {"reserved68", offsetof(ClassDefinition, reserved68)}, {"reserved84", offsetof(ClassDefinition, reserved84)},
    {"reserved88", offsetof(ClassDefinition, reserved88)},
};
inline constexpr ReservedField kReservedPropertyFields[] = {
    {"reserved0", offsetof(PropertyDefinition, reserved0)},
    {"reserved28", offsetof(PropertyDefinition, reserved28)},
    {"reserved32", offsetof(PropertyDefinition, reserved32)},
    {"reserved36", offsetof(PropertyDefinition, reserved36)},
};
inline constexpr ReservedField kReservedEventFields[] = {
    {"reserved4", offsetof(EventDefinition, reserved4)},
};
inline constexpr ReservedField kReservedConstantFields[] = {
    {"reserved4", offsetof(ConstantDefinition, reserved4)},
    {"reserved8", offsetof(ConstantDefinition, reserved8)},
};

// The reserved word `field` of a record.
template <class Record>
std::uint32_t reservedWord(const Record& record, const ReservedField& field) {
    std::uint32_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&record) + field.offset, sizeof word);
    return word;
}

}  // namespace simhost
