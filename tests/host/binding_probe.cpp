// A test-only plug-in that uses the binding layer the way the deliverables
// do: one class with a property, methods, an event, a constant and a shared
// method, and one extension of the host's Date.  Its methods reach the host
// services so that a loader can watch them bind.
#include "binding.h"

struct ProbeData {
    std::int32_t handle;
};

static void probeConstructor(HostObject) {}
static void probeDestructor(HostObject) {}

static void retain(HostObject, HostObject other) { REALLockObject(other); }
static void release(HostObject, HostObject other) { REALUnlockObject(other); }

// Answers what the host stored, or the starting value when it stored nothing.
static std::int32_t yearOf(HostObject, HostObject date) {
    std::int32_t year = 1234;
    REALGetPropValueInt(date, "Year", &year);
    return year;
}

static HostObject make(HostObject) { return PluginNewInstance("ProbeVKZ"); }
static std::int32_t twice(std::int32_t value) { return static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(value)); }
static std::int32_t probeYear(HostObject date) { return yearOf(nullptr, date); }

static PropertyDefinition probeProperties[] = {
    {.name = "Handle", .type = "Integer", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS, .param = offsetof(ProbeData, handle)},
};

static MethodDefinition probeMethods[] = {
    {NATIVE(retain), nullptr, "Retain(other as Date)", kFlagsStandard},
    {NATIVE(release), nullptr, "Release(other as Date)", kFlagsStandard},
    {NATIVE(yearOf), nullptr, "YearOf(d as Date) as integer", kFlagsStandard},
    {NATIVE(make), nullptr, "Make as ProbeVKZ", kFlagsNone},
};

static MethodDefinition probeShared[] = {
    {NATIVE(twice), nullptr, "Twice(value as integer) as integer", kFlagsStandard},
};

static EventDefinition probeEvents[] = {
    {"Changed(value as integer)", 0},
};

static ConstantDefinition probeConstants[] = {
    {"kProbeMask = &h70", 0, 0},
};

static ClassDefinition probeClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ProbeVKZ",
    .instanceDataSize = sizeof(ProbeData),
    .constructor = NATIVE(probeConstructor),
    .destructor = NATIVE(probeDestructor),
    PROPERTIES(probeProperties),
    METHODS(probeMethods),
    EVENTS(probeEvents),
    CONSTANTS(probeConstants),
    .classFlags = kFlagsStandard,
    SHARED_METHODS(probeShared),
};

static MethodDefinition dateMethods[] = {
    {NATIVE(probeYear), nullptr, "ProbeYear as integer", kFlagsStandard},
};

static ClassDefinition dateExtension = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "Date",
    METHODS(dateMethods),
    .classFlags = kFlagsStandard,
};

void registerClasses() {
    PluginRegisterClass(&probeClass);
    PluginRegisterClassExtension(&dateExtension);
}
