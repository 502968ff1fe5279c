// The host services: the functions a host serves by name through the
// resolver it hands to REALPluginMain, one row each.  The binding layer
// (binding.h) and the kit's simulated host expand their slots, binders,
// wrappers and tables of served functions from these rows, so that a
// service's name and type are written once and a host function of another
// type does not compile.
#pragma once

#if defined(__cplusplus)
#include <cstdint>
#include <type_traits>
#endif
#include <stdint.h>  // NOLINT(modernize-deprecated-headers): the rows name uint32_t in both languages

#include "records.h"

// Each row: the entry's name; when a plug-in binds it; the host function's
// result and parameters; the answer a plug-in takes in place of the host's
// while the host lacks the entry.  When a plug-in binds it:
//   StartUp       REALPluginMain asks for it once, directly, and calls it
//                 once: no slot.
//   Registration  on first use, into a slot; its binder comes with the
//                 registration calls that every library makes.
//   Members       on first use, into a slot; its binder is linked only into a
//                 library whose members call it, so that a library that never
//                 calls it never asks for it.
// "REALGetPropValueInt" answers a one-byte truth value and leaves the rest of
// the return register undefined, so its result here is the whole register.
// clang-format off
#define HOST_SERVICES(SERVICE)                                                                                                        \
    SERVICE(RegisterPluginVersion,        StartUp,      void,          (int32_t version),                                         void()) \
    SERVICE(PluginRegisterClass,          Registration, void,          (ClassDefinition* definition),                             void()) \
    SERVICE(PluginRegisterClassExtension, Registration, void,          (ClassDefinition* definition),                             void()) \
    SERVICE(PluginNewInstance,            Members,      HostObject,    (const char* className),                                   nullptr) \
    SERVICE(REALLockObject,               Members,      void,          (HostObject object),                                       void()) \
    SERVICE(REALUnlockObject,             Members,      void,          (HostObject object),                                       void()) \
    SERVICE(REALGetRBVersion,             Registration, double,        (void),                                                    0.0)    \
    SERVICE(REALGetPropValueInt,          Members,      uint32_t,      (HostObject object, const char* name, int32_t* value),     0u)
// clang-format on

// The host function of each row, in C and C++ alike: HostServiceFunction_REALLockObject.
// NOLINTBEGIN(bugprone-macro-parentheses): a result type and a parameter list stand as written.
#define HOST_SERVICE_FUNCTION_TYPE(service, bound, result, parameters, neutral) \
    typedef result(*HostServiceFunction_##service) parameters;
HOST_SERVICES(HOST_SERVICE_FUNCTION_TYPE)
#undef HOST_SERVICE_FUNCTION_TYPE

#if defined(__cplusplus)
namespace hostservice {

// One type per row, named as its entry: hostservice::REALLockObject::Function.
#define HOST_SERVICE_TYPE(service, bound, result, parameters, neutral) \
    struct service {                                                   \
        static constexpr const char* name = #service;                  \
        using Function = HostServiceFunction_##service;                \
        static constexpr result neutralAnswer() { return neutral; }    \
    };
// NOLINTEND(bugprone-macro-parentheses)
HOST_SERVICES(HOST_SERVICE_TYPE)
#undef HOST_SERVICE_TYPE

// The entries' names, in the order of the rows.
#define HOST_SERVICE_NAME(service, ...) #service,
inline constexpr const char* kNames[] = {HOST_SERVICES(HOST_SERVICE_NAME)};
#undef HOST_SERVICE_NAME

// One answer of a host's resolver: an entry's name and the function that
// serves it.
struct Served {
    const char* name;
    void* function;
};

// The answer for `Service`: `function`, which must have the row's type
// exactly.  A host builds its table with one of these per row,
//     #define SERVED(service, ...) hostservice::served<hostservice::service>(&serve##service),
//     const hostservice::Served kServed[] = {HOST_SERVICES(SERVED)};
// so that a service it does not serve, or serves by a function of another
// type, does not compile.
template <class Service, class Function>
Served served(Function function) {
    static_assert(std::is_same_v<Function, typename Service::Function>,
                  "a host function must have the type of its service's row (host_services.h)");
    return {Service::name, reinterpret_cast<void*>(function)};
}

}  // namespace hostservice
#endif  // __cplusplus
