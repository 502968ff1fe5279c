// One view of a method record, whichever of its two forms a table holds: the
// 16-byte MethodDefinition of hosts from 5.9 on, or the 12-byte
// LegacyMethodDefinition that older hosts read.  The simulated host's
// registry, validator and listing and the test fake host all read method
// tables through this view; header-only, so that the fake host needs no more of the
// simulated host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "records.h"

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

}  // namespace simhost
