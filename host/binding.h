// The thin layer between a plug-in's classes and the host: the one export
// `REALPluginMain`, the lazily bound host services and the registration calls.
//
// Rules of the binding table (the services and their types: host_services.h):
//  - one slot per host entry bound on first use; every slot is null when the
//    library is loaded;
//  - a slot is filled only by its entry's own binder, which only that entry's
//    wrapper calls (or the wrapper's run form, below), at its first use, by
//    asking the host's resolver for the entry by name;
//  - a null answer is not remembered: the next call asks the resolver again;
//  - a filled slot keeps its value for the life of the library;
//  - while a slot is null its wrapper gives a fixed neutral answer and has no
//    other effect, so a host that lacks a service never makes a caller crash;
//  - "RegisterPluginVersion" has no slot: REALPluginMain asks the resolver for
//    it once, directly, and calls it once, at start-up only.
// Class code calls the wrappers below, never the resolver.
//
// Once its slot is filled, a wrapper costs a load, a test and the indirect
// call: the object services are inline, and asking the resolver is out of
// line, one binder per entry.  A member that calls one entry several times
// holds it in a run form, which tests the slot once for the whole run.
#pragma once

// The same header serves C11 and C++20.  Both faces share the host's
// services (host_services.h), the slots and their binders, and the
// registration calls, which have C linkage; C++ adds the inline wrappers'
// templates and the run forms below.
#if defined(__cplusplus)
#include <atomic>
#include <cstdint>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

#include "host_services.h"
#include "records.h"

// The host's resolver: answers the address of the host function of that
// zero-terminated ASCII name, or null.
typedef void* (*HostResolver)(const char* entryName);  // NOLINT(modernize-use-using): C reads it too

#if defined(__cplusplus)
#define PLUGIN_C_LINKAGE extern "C"
#else
#define PLUGIN_C_LINKAGE extern
#endif

#if defined(_WIN32)
#define PLUGIN_EXPORT PLUGIN_C_LINKAGE __declspec(dllexport)
#else
#define PLUGIN_EXPORT PLUGIN_C_LINKAGE __attribute__((visibility("default")))
#endif

// Called once by the host after loading the library.
PLUGIN_EXPORT void REALPluginMain(HostResolver resolver);

// Defined by the plug-in, in either language: hands each of its class records
// to PluginRegisterClass or PluginRegisterClassExtension.  REALPluginMain
// calls it once, after announcing the interface version.
PLUGIN_C_LINKAGE void registerClasses(void);

// Expands to the macro named for a service's binding group (host_services.h):
//     HOSTBINDING_BY_##bound(ifStartUp, ifRegistration, ifMembers)(service)
#define HOSTBINDING_BY_StartUp(startUp, registration, members) startUp
#define HOSTBINDING_BY_Registration(startUp, registration, members) registration
#define HOSTBINDING_BY_Members(startUp, registration, members) members
#define HOSTBINDING_NOTHING(service)

// One slot per service bound on first use, in the order of the rows.
#define HOSTBINDING_SLOT(service) HostServiceFunction_##service service;
#define HOSTBINDING_SLOT_ROW(service, bound, ...) \
    HOSTBINDING_BY_##bound(HOSTBINDING_NOTHING, HOSTBINDING_SLOT, HOSTBINDING_SLOT)(service)
typedef struct HostBinding {  // NOLINT(modernize-use-using): C reads it too
    HOST_SERVICES(HOSTBINDING_SLOT_ROW)
} HostBinding;
#undef HOSTBINDING_SLOT_ROW
#undef HOSTBINDING_SLOT

// Wrappers are forced inline: members make their host calls in runs (a dozen
// property reads in one member is no rarity), and a call into a wrapper of
// its own would double what each of them costs.
#if defined(__cplusplus)
#define PLUGIN_INLINE [[gnu::always_inline]] inline
#else
#define PLUGIN_INLINE __attribute__((always_inline)) static inline
#endif

// Hidden in the ELF build, so that the inline wrappers reach the slots
// without a detour through the global offset table.
#if defined(_WIN32)
#define PLUGIN_INTERNAL
#else
#define PLUGIN_INTERNAL __attribute__((visibility("hidden")))
#endif

// Shared by the wrappers; not for class code.  The resolver and the slots,
// and one binder per slot: each asks the resolver for its entry while the
// slot is null, stores the answer there, null included (one pointer-sized
// store, so concurrent binders agree), and answers the slot.  The binders
// are defined with HOSTBINDING_BINDER in the file of their group:
// registration.cpp for Registration, services.cpp for Members.
PLUGIN_C_LINKAGE HostResolver hostbinding_resolver PLUGIN_INTERNAL;
PLUGIN_C_LINKAGE HostBinding hostbinding_slots PLUGIN_INTERNAL;
#define HOSTBINDING_DECLARE_BINDER(service) \
    PLUGIN_C_LINKAGE PLUGIN_INTERNAL HostServiceFunction_##service hostbinding_bind##service(void);
#define HOSTBINDING_DECLARE_BINDER_ROW(service, bound, ...) \
    HOSTBINDING_BY_##bound(HOSTBINDING_NOTHING, HOSTBINDING_DECLARE_BINDER, HOSTBINDING_DECLARE_BINDER)(service)
HOST_SERVICES(HOSTBINDING_DECLARE_BINDER_ROW)
#undef HOSTBINDING_DECLARE_BINDER_ROW
#undef HOSTBINDING_DECLARE_BINDER

// The registration wrappers and the host's version.  Each bears its entry's
// name and answers, when the host lacks the entry: nothing registered (the
// version gate still rewrites the method table), or 0.0.
PLUGIN_C_LINKAGE PLUGIN_INTERNAL void PluginRegisterClass(ClassDefinition* definition);
PLUGIN_C_LINKAGE PLUGIN_INTERNAL void PluginRegisterClassExtension(ClassDefinition* definition);
PLUGIN_C_LINKAGE PLUGIN_INTERNAL double REALGetRBVersion(void);

// The 12-byte method tables for old hosts are the layer's only allocation.
// They come from the process heap and are never freed; null when the heap
// cannot supply the bytes.  The binding library defines it; a test build of a
// plug-in may link its own instead.
PLUGIN_C_LINKAGE void* allocateFromProcessHeap(uint32_t bytes);

#if defined(__cplusplus)

namespace hostbinding {
// The C++ names of the resolver and the slots.
inline constexpr HostResolver& resolver = hostbinding_resolver;
inline constexpr HostBinding& slots = hostbinding_slots;
extern std::atomic_flag started PLUGIN_INTERNAL;  // REALPluginMain has run in this load

// Binding<S> names the slot and binder of service S.
template <class Service>
struct Binding;
#define HOSTBINDING_BINDING(service)                                                                \
    template <>                                                                                     \
    struct Binding<hostservice::service> {                                                          \
        static constexpr hostservice::service::Function HostBinding::*slot = &HostBinding::service; \
        static constexpr hostservice::service::Function (*bind)() = &hostbinding_bind##service;     \
    };
#define HOSTBINDING_BINDING_ROW(service, bound, ...) \
    HOSTBINDING_BY_##bound(HOSTBINDING_NOTHING, HOSTBINDING_BINDING, HOSTBINDING_BINDING)(service)
HOST_SERVICES(HOSTBINDING_BINDING_ROW)
#undef HOSTBINDING_BINDING_ROW
#undef HOSTBINDING_BINDING

// The body of every binder.
template <class Fn>
Fn bind(Fn& slot, const char* entry) {
    if (slot == nullptr && resolver != nullptr) slot = reinterpret_cast<Fn>(resolver(entry));
    return slot;
}

// The binder of one service, defined in the file of its group.
#define HOSTBINDING_BINDER(service)                                                      \
    HostServiceFunction_##service hostbinding_bind##service(void) {                      \
        return hostbinding::bind(hostbinding_slots.service, hostservice::service::name); \
    }

// The host's function for service S, its slot bound on first use; null
// while the host lacks the entry.
template <class Service>
PLUGIN_INLINE typename Service::Function bound() {
    typename Service::Function host = slots.*Binding<Service>::slot;
    if (host == nullptr) host = Binding<Service>::bind();
    return host;
}

// Calls service S with `arguments` when the host has it; otherwise answers
// the row's neutral answer and has no other effect.
template <class Service, class... Arguments>
PLUGIN_INLINE auto call(Arguments... arguments) {
    const typename Service::Function host = bound<Service>();
    if (host == nullptr) return Service::neutralAnswer();
    return host(arguments...);
}
}  // namespace hostbinding

// The object services' wrappers.  Each bears its entry's name and answers,
// when the host lacks the entry: nil, nothing (a lock answers false), or
// false with the integer left unwritten.
PLUGIN_INLINE HostObject PluginNewInstance(const char* className) {
    return hostbinding::call<hostservice::PluginNewInstance>(className);
}

// Answers whether the reference was taken, so that a caller drops only the
// references it holds.
PLUGIN_INLINE bool REALLockObject(HostObject object) {
    const hostservice::REALLockObject::Function host = hostbinding::bound<hostservice::REALLockObject>();
    if (host == nullptr) return false;
    host(object);
    return true;
}

PLUGIN_INLINE void REALUnlockObject(HostObject object) { hostbinding::call<hostservice::REALUnlockObject>(object); }

// Only the low byte of the host's answer carries the truth value.
PLUGIN_INLINE bool REALGetPropValueInt(HostObject object, const char* name, std::int32_t* value) {
    return (hostbinding::call<hostservice::REALGetPropValueInt>(object, name, value) & 0xFFu) != 0;
}

// A wrapper held for a run of calls of one entry within one member: the
// first call binds and tests the slot as the wrapper does; once one has found
// the slot filled, the later ones call through it without a test, since a
// filled slot keeps its value for the life of the library.  While the slot is
// null every call asks again.  So the host sees exactly the calls of as many
// wrapper calls, and the slot is tested once per run instead of per call.
// Every call reads the function from the slot in its own instruction, the
// one that binds as well as the ones after it.  No register holds a copy: a
// copy would take a register from the member's own values, and where a call
// is reached both from a binder and from a filled slot the two copies would
// be brought into one register first, an instruction more for that call.
template <class Service>
class PLUGIN_INTERNAL BoundRun {
protected:
    // Whether the slot is filled, binding it while it is not.
    PLUGIN_INLINE bool ready() {
        using Bound = hostbinding::Binding<Service>;
        if (!filled_) filled_ = hostbinding::slots.*Bound::slot != nullptr || Bound::bind() != nullptr;
        return filled_;
    }
    // The filled slot's function.
    PLUGIN_INLINE static typename Service::Function host() {
        return hostbinding::slots.*hostbinding::Binding<Service>::slot;
    }

private:
    bool filled_ = false;
};

// REALLockObject, REALUnlockObject and REALGetPropValueInt for a run of calls.
class PLUGIN_INTERNAL ObjectLocks : BoundRun<hostservice::REALLockObject> {
public:
    PLUGIN_INLINE bool operator()(HostObject object) {
        if (!ready()) return false;
        host()(object);
        return true;
    }
};

class PLUGIN_INTERNAL ObjectUnlocks : BoundRun<hostservice::REALUnlockObject> {
public:
    PLUGIN_INLINE void operator()(HostObject object) {
        if (ready()) host()(object);
    }
};

class PLUGIN_INTERNAL PropertyReads : BoundRun<hostservice::REALGetPropValueInt> {
public:
    PLUGIN_INLINE bool operator()(HostObject object, const char* name, std::int32_t* value) {
        return ready() && (host()(object, name, value) & 0xFFu) != 0;
    }
};

#else

// The C face of the object services' wrappers, as the C++ ones answer.
#define HOSTBINDING_BOUND(service, host)                            \
    HostServiceFunction_##service host = hostbinding_slots.service; \
    if ((host) == NULL) (host) = hostbinding_bind##service()

PLUGIN_INLINE HostObject PluginNewInstance(const char* className) {
    HOSTBINDING_BOUND(PluginNewInstance, host);
    return host != NULL ? host(className) : NULL;
}

// Answers whether the reference was taken, so that a caller drops only the
// references it holds.
PLUGIN_INLINE bool REALLockObject(HostObject object) {
    HOSTBINDING_BOUND(REALLockObject, host);
    if (host == NULL) return false;
    host(object);
    return true;
}

PLUGIN_INLINE void REALUnlockObject(HostObject object) {
    HOSTBINDING_BOUND(REALUnlockObject, host);
    if (host != NULL) host(object);
}

// Only the low byte of the host's answer carries the truth value.
PLUGIN_INLINE bool REALGetPropValueInt(HostObject object, const char* name, int32_t* value) {
    HOSTBINDING_BOUND(REALGetPropValueInt, host);
    return host != NULL && (host(object, name, value) & 0xFFu) != 0;
}

#endif
