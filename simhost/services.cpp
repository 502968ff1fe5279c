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

// A string the plug-in passed, read through the probe: "nil" for null,
// "?0x00000010" for one that cannot be read.
std::string textOf(const char* p) {
    const PluginString s = readPluginString(p);
    if (s.state == PluginString::State::Null) return "nil";
    if (s.readable()) return s.text;
    std::string unreadable = "?";
    return unreadable.append(addressText(s.address));
}

// The class name of a record handed to a registration service, for the log.
std::string recordName(const ClassDefinition* def) {
    if (def == nullptr) return "nil";
    ClassDefinition words;
    if (!readPluginMemory(def, &words, sizeof words)) {
        std::string unreadable = "?";
        return unreadable.append(addressText(reinterpret_cast<std::uintptr_t>(def)));
    }
    return textOf(words.className);
}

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
    s->log.push_back("PluginRegisterClass(" + recordName(def) + ")");
    s->registerDefinition(def, false);
}

void servePluginRegisterClassExtension(ClassDefinition* def) {
    HostState* s = onHostThread("PluginRegisterClassExtension");
    if (s == nullptr) return;
    s->log.push_back("PluginRegisterClassExtension(" + recordName(def) + ")");
    s->registerDefinition(def, true);
}

Ref servePluginNewInstance(const char* className) {
    HostState* s = onHostThread("PluginNewInstance");
    if (s == nullptr) return nullptr;
    const PluginString name = readPluginString(className);
    s->log.push_back("PluginNewInstance(" + textOf(className) + ")");
    if (!name.readable()) {
        s->fault("PluginNewInstance with a class name that " + name.fault());
        return nullptr;
    }
    if (s->config->newInstanceAnswersNil) return nullptr;
    // A constructor that makes an object of its own class would recurse
    // until the stack runs out.
    if (s->callDepth >= kMaxNestedCalls) {
        s->fault("PluginNewInstance(" + name.text + ") from " + std::to_string(s->callDepth) +
                 " nested calls into plug-in code; nothing made");
        return nullptr;
    }
    const Class* c = s->findClass(name.text);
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
    s->log.emplace_back("REALGetRBVersion()");
    const double answer = s->config->version.value_or(0.0);
    VersionSeen& seen = s->versions[s->current];
    seen.askedSinceRegistration = true;
    seen.answer = answer;
    return answer;
}

std::uint32_t serveREALGetPropValueInt(Ref object, const char* name, std::int32_t* value) {
    HostState* s = onHostThread("REALGetPropValueInt");
    if (s == nullptr) return kRegisterGarbage;
    const std::string property = textOf(name);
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
        if (!writePluginMemory(value, o->memory.get() + kHeaderSize + 4 * i, 4)) {
            s->fault("REALGetPropValueInt into " + addressText(reinterpret_cast<std::uintptr_t>(value)) +
                     ", which cannot be written");
            return kRegisterGarbage;
        }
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
    const std::string entry = textOf(entryName);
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
