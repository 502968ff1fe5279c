// The host services and the resolver: the mirror of a plug-in's binding
// table.  Each service is a plain C-convention function that logs its call
// and works on the one HostState.
#include <cstring>
#include <thread>

#include "host_state.h"

namespace simhost {

std::atomic<HostState*> g_state{nullptr};

namespace {

// The state, for a service called on the host's thread.  A call from any
// other thread touches nothing: it is noted, under a lock of its own, and
// answered as if the host were absent.
HostState* onHostThread(const char* service) {
    HostState* s = g_state.load();
    if (s == nullptr || std::this_thread::get_id() == s->hostThread) return s;
    const std::lock_guard<std::mutex> hold(s->strayLock);
    s->strayCalls.push_back(std::string(service) + " called from a thread other than the host's");
    return nullptr;
}

std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// ---- the services, as plain C-convention functions ----------------------------------

void serveRegisterPluginVersion(std::int32_t version) {
    HostState* s = onHostThread("RegisterPluginVersion");
    if (s == nullptr) return;
    s->log.push_back("RegisterPluginVersion(" + std::to_string(version) + ")");
    if (s->current != nullptr) s->current->announcedVersion = version;
}

void servePluginRegisterClass(ClassDefinition* def) {
    HostState* s = onHostThread("PluginRegisterClass");
    if (s == nullptr) return;
    s->log.push_back("PluginRegisterClass(" + (def != nullptr ? text(def->className) : std::string("nil")) + ")");
    s->registerDefinition(def, false);
}

void servePluginRegisterClassExtension(ClassDefinition* def) {
    HostState* s = onHostThread("PluginRegisterClassExtension");
    if (s == nullptr) return;
    s->log.push_back("PluginRegisterClassExtension(" + (def != nullptr ? text(def->className) : std::string("nil")) + ")");
    s->registerDefinition(def, true);
}

Ref servePluginNewInstance(const char* className) {
    HostState* s = onHostThread("PluginNewInstance");
    if (s == nullptr) return nullptr;
    s->log.push_back("PluginNewInstance(" + (className != nullptr ? std::string(className) : std::string("nil")) + ")");
    if (className == nullptr) {
        s->fault("PluginNewInstance with a null class name");
        return nullptr;
    }
    if (s->config->newInstanceAnswersNil) return nullptr;
    const Class* c = s->findClass(className);
    if (c == nullptr || c->library == nullptr) return nullptr;  // unknown, or a host class: nothing made
    return s->instantiate(*c);
}

void serveREALLockObject(Ref object) {
    HostState* s = onHostThread("REALLockObject");
    if (s == nullptr) return;
    s->log.push_back("REALLockObject(" + s->label(object) + ")");
    s->lock(object, "REALLockObject");
}

void serveREALUnlockObject(Ref object) {
    HostState* s = onHostThread("REALUnlockObject");
    if (s == nullptr) return;
    s->log.push_back("REALUnlockObject(" + s->label(object) + ")");
    s->unlock(object, "REALUnlockObject");
}

double serveREALGetRBVersion() {
    HostState* s = onHostThread("REALGetRBVersion");
    if (s == nullptr) return 0.0;
    s->log.push_back("REALGetRBVersion()");
    const double answer = s->config->version.value_or(0.0);
    VersionSeen& seen = s->versions[s->current];
    seen.askedSinceRegistration = true;
    seen.answer = answer;
    return answer;
}

std::uint32_t serveREALGetPropValueInt(Ref object, const char* name, std::int32_t* value) {
    HostState* s = onHostThread("REALGetPropValueInt");
    if (s == nullptr) return kRegisterGarbage;
    const std::string property = name != nullptr ? name : "nil";
    s->log.push_back("REALGetPropValueInt(" + s->label(object) + ", " + property + ")");
    ++s->propertyReads;
    if (s->propertyReads == s->config->failPropertyReadAt) return kRegisterGarbage;
    if (object == nullptr || name == nullptr || value == nullptr) return kRegisterGarbage;
    const Object* o = s->find(object);
    if (o == nullptr || o->dead) {
        s->fault("REALGetPropValueInt of " + std::string(o == nullptr ? "unknown" : "dead") + " object " + s->label(object));
        return kRegisterGarbage;
    }
    if (o->cls != &s->dateClass) return kRegisterGarbage;
    for (std::size_t i = 0; i < std::size(kDateFields); ++i) {
        if (property != kDateFields[i]) continue;
        std::memcpy(value, o->memory.get() + kHeaderSize + 4 * i, 4);
        return kRegisterGarbage | 1u;
    }
    return kRegisterGarbage;
}

struct Service {
    const char* name;
    void* function;
};

const Service kServices[] = {
    {"RegisterPluginVersion", reinterpret_cast<void*>(&serveRegisterPluginVersion)},
    {"PluginRegisterClass", reinterpret_cast<void*>(&servePluginRegisterClass)},
    {"PluginRegisterClassExtension", reinterpret_cast<void*>(&servePluginRegisterClassExtension)},
    {"PluginNewInstance", reinterpret_cast<void*>(&servePluginNewInstance)},
    {"REALLockObject", reinterpret_cast<void*>(&serveREALLockObject)},
    {"REALUnlockObject", reinterpret_cast<void*>(&serveREALUnlockObject)},
    {"REALGetRBVersion", reinterpret_cast<void*>(&serveREALGetRBVersion)},
    {"REALGetPropValueInt", reinterpret_cast<void*>(&serveREALGetPropValueInt)},
};

}  // namespace

void* resolve(const char* entryName) {
    HostState* s = onHostThread("resolver");
    if (s == nullptr) return nullptr;
    const std::string entry = entryName != nullptr ? entryName : "nil";
    s->log.push_back("resolve " + entry);
    if (s->current != nullptr) s->current->resolved.push_back(entry);
    void* function = nullptr;
    for (const Service& service : kServices)
        if (entry == service.name) function = service.function;
    if (function == nullptr) return nullptr;
    const ResolverRules rules{s->config->absent, s->config->nullFirst, s->config->version.has_value()};
    return s->resolverAnswers.answers(entry, rules) ? function : nullptr;
}

Resolver Host::resolver() { return &resolve; }

}  // namespace simhost
