// A host's table of served functions, built as every host here builds it
// (simhost/services.cpp, fake_host.cpp, bench/calc_host.cpp), with one
// mistake under each MISUSE number: none of them may compile (the tests
// service_misuse_*, which look for the compiler's own words).  Without
// MISUSE every service is served by a function of its row's type and the
// table must compile, so a failing case fails for its mistake alone.
#include <cstdint>

#include "host_services.h"

namespace {

void serveRegisterPluginVersion(std::int32_t) {}
void servePluginRegisterClassExtension(ClassDefinition*) {}
HostObject servePluginNewInstance(const char*) { return nullptr; }
void serveREALUnlockObject(HostObject) {}

#if MISUSE == 1  // a parameter of another type
void serveREALLockObject(std::int32_t) {}
#else
void serveREALLockObject(HostObject) {}
#endif

#if MISUSE == 2  // a result of another type
float serveREALGetRBVersion() { return 0.0f; }
#else
double serveREALGetRBVersion() { return 0.0; }
#endif

#if MISUSE == 3  // another service's type
void servePluginRegisterClass(HostObject) {}
#else
void servePluginRegisterClass(ClassDefinition*) {}
#endif

#if MISUSE == 4  // the whole register where the row says it, a truth value in its place
bool serveREALGetPropValueInt(HostObject, const char*, std::int32_t*) { return false; }
#elif MISUSE != 5  // 5: a service left unserved
std::uint32_t serveREALGetPropValueInt(HostObject, const char*, std::int32_t*) { return 0; }
#endif

#define SERVED(service, ...) hostservice::served<hostservice::service>(&serve##service),
[[maybe_unused]] const hostservice::Served served[] = {HOST_SERVICES(SERVED)};
#undef SERVED

}  // namespace
