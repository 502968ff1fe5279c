// Fake host services for the binding tests.
#include "fake_host.h"

#include <cstdio>

#include "host_services.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// The method tables a library adapts for an old host are never freed, by
// design, and outlive an unloaded test library.
void startPlugin(void (*pluginMain)(void* (*)(const char*))) {
#if defined(__SANITIZE_ADDRESS__)
    // Blocks allocated between this call and the matching enable are left out of the leak report,
    // so the pair encloses the entry point alone.
    __lsan_disable();
#endif
    pluginMain(&fakeResolve);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
}

FakeHost fakeHost;

std::string objectText(const void* object) {
    // Room for 0x, 16 hexadecimal digits and the final zero, 19 bytes. The tests build their
    // expected lines with this function too, so the platform's spelling of %p does not matter.
    char text[24];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

namespace {

void serveRegisterPluginVersion(std::int32_t version) {
    fakeHost.calls.push_back("RegisterPluginVersion(" + std::to_string(version) + ")");
}
void servePluginRegisterClass(ClassDefinition* definition) {
    fakeHost.calls.push_back(std::string("PluginRegisterClass(") + definition->className + ")");
    // Keeps the address and not a copy, so tests see what the gate put into the record and must
    // read it while the record exists.
    fakeHost.registered.push_back(definition);
}
void servePluginRegisterClassExtension(ClassDefinition* definition) {
    fakeHost.calls.push_back(std::string("PluginRegisterClassExtension(") + definition->className + ")");
    fakeHost.extensions.push_back(definition);
}
HostObject servePluginNewInstance(const char* className) {
    fakeHost.calls.push_back(std::string("PluginNewInstance(") + className + ")");
    static int object;
    fakeHost.lastNewInstance = &object;
    return &object;
}
void serveREALLockObject(HostObject object) { fakeHost.calls.push_back("REALLockObject(" + objectText(object) + ")"); }
void serveREALUnlockObject(HostObject object) { fakeHost.calls.push_back("REALUnlockObject(" + objectText(object) + ")"); }
double serveREALGetRBVersion() {
    fakeHost.calls.push_back("REALGetRBVersion()");
    return fakeHost.version.value_or(0.0);
}
std::uint32_t serveREALGetPropValueInt(HostObject object, const char* name, std::int32_t* value) {
    fakeHost.calls.push_back("REALGetPropValueInt(" + objectText(object) + ", " + name + ")");
    // Writes only for a nonzero low byte: the default answer 0xA5A5A501 ends in 01 and stores 42,
    // while 0xFFFFFF00 stores nothing.
    if ((fakeHost.propertyAnswer & 0xFFu) != 0) *value = fakeHost.propertyValue;
    return fakeHost.propertyAnswer;
}

// Turns each row of HOST_SERVICES into a table entry for the function named serve plus the
// service, so a new row needs such a function here.
#define SERVED(service, ...) hostservice::served<hostservice::service>(&serve##service),
const hostservice::Served entries[] = {HOST_SERVICES(SERVED)};
#undef SERVED

}  // namespace

void* fakeResolve(const char* entryName) {
    const std::string name = entryName;
    // Logged before the lookup, so requests answered null are counted as well.
    fakeHost.asked.push_back(name);
    for (const hostservice::Served& entry : entries) {
        if (name != entry.name) continue;
        // Built anew for each request, so a test can change the settings midway; fakeHost.answers
        // keeps the count of null answers between requests.
        const simhost::ResolverRules rules{fakeHost.absent, fakeHost.nullFirst, fakeHost.version.has_value()};
        return fakeHost.answers.answers(name, rules) ? entry.function : nullptr;
    }
    return nullptr;
}

std::vector<MethodView> readMethods(const ClassDefinition& definition, bool legacy) {
    std::vector<MethodView> view;
    for (std::uint32_t i = 0; i < definition.methodCount; ++i) {
        const simhost::MethodRecord m = simhost::methodRecordAt(definition.methods, i, legacy);
        view.push_back({m.function, m.setter, m.declaration, m.flags});
    }
    return view;
}
