// Start-up and class registration: REALPluginMain, the version gate and the
// two registration wrappers.
#include "binding.h"

HostResolver hostbinding_resolver = nullptr;
HostBinding hostbinding_slots = {};
constinit std::atomic_flag hostbinding::started;  // clear

// The binders of the services bound with registration.
#define REGISTRATION_BINDER(service, bound, ...) \
    HOSTBINDING_BY_##bound(HOSTBINDING_NOTHING, HOSTBINDING_BINDER, HOSTBINDING_NOTHING)(service)
HOST_SERVICES(REGISTRATION_BINDER)
#undef REGISTRATION_BINDER

double REALGetRBVersion() { return hostbinding::call<hostservice::REALGetRBVersion>(); }

// Copies the 16-byte method records into the 12-byte form, dropping flags.
// Answers null for an empty table, and null when the heap fails.
static LegacyMethodDefinition* buildLegacyMethodTable(const MethodDefinition* methods, std::uint32_t count) {
    if (count == 0 || methods == nullptr) return nullptr;
    if (count > UINT32_MAX / sizeof(LegacyMethodDefinition)) return nullptr;
    auto* table = static_cast<LegacyMethodDefinition*>(
        allocateFromProcessHeap(count * static_cast<std::uint32_t>(sizeof(LegacyMethodDefinition))));
    if (table == nullptr) return nullptr;
    for (std::uint32_t i = 0; i < count; ++i) {
        table[i].function = methods[i].function;
        table[i].setter = methods[i].setter;
        table[i].declaration = methods[i].declaration;
    }
    return table;
}

// The common path of both registration wrappers.  The entry is bound before
// the version is asked, so that start-up asks the resolver in a fixed order.
// An old host (below 5.9, or one that cannot say) reads 12-byte method
// records; when that table cannot be built the record is not handed over at
// all, because an old host would misread the 16-byte one.
using RegisterClassFunction = hostservice::PluginRegisterClass::Function;
static_assert(std::is_same_v<RegisterClassFunction, hostservice::PluginRegisterClassExtension::Function>,
              "both registration services take one record");

static void registerDefinition(RegisterClassFunction (*bindEntry)(), ClassDefinition* definition) {
    RegisterClassFunction host = bindEntry();
    if (definition == nullptr) return;

    const double version = REALGetRBVersion();
    if (version < kFirstHostWithMethodFlags) {  // false for NaN: a NaN host is not old
        const auto* methods = static_cast<const MethodDefinition*>(definition->methods);
        LegacyMethodDefinition* legacy = buildLegacyMethodTable(methods, definition->methodCount);
        if (legacy == nullptr && definition->methodCount != 0) return;
        definition->methods = legacy;
    }
    if (host != nullptr) host(definition);
}

void PluginRegisterClass(ClassDefinition* definition) {
    registerDefinition(&hostbinding_bindPluginRegisterClass, definition);
}

void PluginRegisterClassExtension(ClassDefinition* definition) {
    registerDefinition(&hostbinding_bindPluginRegisterClassExtension, definition);
}

// Announces the interface version, then registers.  A host that offers no
// "RegisterPluginVersion" is not called through a null pointer; the classes
// are registered all the same, each registration call binding its own entry.
// The records are rewritten in place at registration, so a second call in
// the same load would adapt an adapted table: it is ignored, even when it
// comes from another thread at the same moment (the test and the setting of
// the flag are one atomic step).
PLUGIN_EXPORT void REALPluginMain(HostResolver resolver) {
    if (hostbinding::started.test_and_set()) return;
    hostbinding::resolver = resolver;
    if (resolver != nullptr) {
        using Announce = hostservice::RegisterPluginVersion;
        auto announce = reinterpret_cast<Announce::Function>(resolver(Announce::name));
        if (announce != nullptr) announce(static_cast<std::int32_t>(kPluginInterfaceVersion));
    }
    registerClasses();
}
