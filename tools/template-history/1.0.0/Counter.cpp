// Counter: a plug-in class for the host, with one of each kind of member: a
// property, a method, a shared method and a constant.
//
//   Dim c As New Counter
//   c.Count = 5
//   Call c.Add(3)                        // c.Count is 8
//   If Counter.IsWithinLimit(c.Count) Then ...
//   If c.Count > Counter.kCounterLimit Then ...
#include <cstddef>
#include <cstdint>

#include "binding.h"

namespace {

extern ClassDefinition CounterClass;

// The greatest count IsWithinLimit admits: the constant kCounterLimit below.
constexpr std::int32_t kLimit = 1000;

// The instance data of one object.  The host reads and writes Count in
// place (a direct-access property), so its offset is part of the interface.
struct CounterData {
    std::int32_t count;
};

// The host places each class's data in its objects and writes the offset
// into the class record at registration; it is read at every call.
CounterData& dataOf(HostObject self) {
    return *reinterpret_cast<CounterData*>(static_cast<std::uint8_t*>(self) + CounterClass.dataOffset);
}

// The host's Integer is 32 bits and wraps, so the sum is taken unsigned.
std::int32_t Add(HostObject self, std::int32_t amount) {
    CounterData& data = dataOf(self);
    data.count = static_cast<std::int32_t>(static_cast<std::uint32_t>(data.count) + static_cast<std::uint32_t>(amount));
    return data.count;
}

// A shared method has no object: its arguments come first.  A Boolean
// answer is read from the low byte of the result.
bool IsWithinLimit(std::int32_t value) {
    return value >= 0 && value <= kLimit;
}

// ---- tables -----------------------------------------------------------------

PropertyDefinition CounterProperties[] = {
    {.name = "Count", .type = "Integer", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS, .param = offsetof(CounterData, count)},
};

MethodDefinition CounterMethods[] = {
    {NATIVE(Add), nullptr, "Add(amount as Integer) as Integer", kFlagsStandard},
};

MethodDefinition CounterSharedMethods[] = {
    {NATIVE(IsWithinLimit), nullptr, "IsWithinLimit(value as Integer) as Boolean", kFlagsStandard},
};

// A constant is its declaration alone: the host reads the value from the text.
ConstantDefinition CounterConstants[] = {
    {"kCounterLimit = 1000", 0, 0},
};

ClassDefinition CounterClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "Counter",
    .instanceDataSize = sizeof(CounterData),
    PROPERTIES(CounterProperties),
    METHODS(CounterMethods),
    CONSTANTS(CounterConstants),
    .classFlags = kFlagsStandard,
    SHARED_METHODS(CounterSharedMethods),
};

}  // namespace

// ---- registration -------------------------------------------------------------

// Called once, from REALPluginMain, after the interface version is announced.
void registerClasses() {
    PluginRegisterClass(&CounterClass);
}
