// The host services and the resolver: the mirror of a plug-in's binding
// table.  Each service is a plain C-convention function that logs its call
// and works on the one HostState.
#include "services.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "host_services.h"
#include "host_state.h"

namespace simhost {

std::atomic<HostState*> g_state{nullptr};

bool Services::answers(const std::string& entry, const HostConfig& config) {
    const ResolverRules rules{config.absent, config.nullFirst, config.version.has_value()};
    return resolverAnswers_.answers(entry, rules);
}

void Services::versionTold(const Library* library, double) { versions_[library].asked = true; }

void Services::versionEntryAsked(const Library* library, bool served) {
    VersionSeen& seen = versions_[library];
    seen.entryRefused = !served;
    seen.asked = seen.asked || !served;
}

Services::Registration Services::registration(const Library* library, const HostConfig& config) {
    const VersionSeen& seen = versions_[library];
    const bool withoutVersion = !config.version.has_value() || config.absent.contains("REALGetRBVersion") ||
                                seen.entryRefused;
    return {withoutVersion || *config.version < kFirstHostWithMethodFlags, seen.asked};
}

bool Services::propertyReadFails(const HostConfig& config) { return ++propertyReads_ == config.failPropertyReadAt; }

namespace {

// What the plug-in finds in the return register of REALGetPropValueInt above
// the one-byte truth value: never zero, so reading the whole word shows.
constexpr std::uint32_t kRegisterGarbage = 0xA5A5A5u << 8;

// The state, for a service called on the host's thread.  A call from any
// other thread touches nothing: it is noted, under a lock of its own, and
// answered as if the host were absent.
HostState* onHostThread(const char* service) {
    HostState* s = g_state.load();
    if (s == nullptr || s->context.onHostThread()) return s;
    s->log.strayCall(std::string(service) + " called from a thread other than the host's");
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

// A record handed to a registration service, taken in the library's turn:
// registration belongs to start-up; one from a member would change what the
// caller may be walking, so it is noted and goes no further.  From a call of
// the library's code, the finding is that call's: the class whose code ran
// and the call, its constructor, destructor or a member.
void registerDefinition(HostState& s, ClassDefinition* def, bool extension) {
    const char* service = extension ? "PluginRegisterClassExtension" : "PluginRegisterClass";
    if (def == nullptr) return s.log.fault(std::string(service) + " with a null record", s.context.place());
    ClassDefinition words;
    if (!readPluginMemory(def, &words, sizeof words))
        return s.log.fault(std::string(service) + " with a record at " +
                               addressText(reinterpret_cast<std::uintptr_t>(def)) + " that cannot be read",
                           s.context.place());

    Library* current = s.context.current();
    const std::string when = s.context.outOfTurn();
    if (!when.empty()) {
        const PluginString name = readPluginString(words.className);
        const std::string registering = name.readable() ? name.text : "-";
        if (current == nullptr)
            return s.log.fault(registering + ": " + service + " " + when + "; not registered", s.context.place());
        const PluginCall* running = s.context.running();
        if (running == nullptr || running->ofLibrary()) {
            current->outOfTurn.push_back(Finding{Rule::HostProtocol, Place{PlaceKind::Class, registering, 0, {}},
                                                 std::string(service) + " " + when + "; not registered"});
            return;
        }
        current->outOfTurn.push_back(Finding{Rule::HostProtocol, s.context.place(),
                                             std::string(service) + "(" + registering + ") " + when + "; not registered"});
        return;
    }
    const Services::Registration read = s.services.registration(current, s.config);
    s.registry.add(def, words, *current, extension, read.legacyMethods, read.versionAsked, s.config.dataMovedBy);
}

// ---- the services, as plain C-convention functions ----------------------------------

void serveRegisterPluginVersion(std::int32_t version) {
    HostState* s = onHostThread("RegisterPluginVersion");
    if (s == nullptr) return;
    s->log.add("RegisterPluginVersion(" + std::to_string(version) + ")");
    if (Library* current = s->context.current()) current->announcedVersion = version;
}

void servePluginRegisterClass(ClassDefinition* def) {
    HostState* s = onHostThread("PluginRegisterClass");
    if (s == nullptr) return;
    s->log.add("PluginRegisterClass(" + recordName(def) + ")");
    registerDefinition(*s, def, false);
}

void servePluginRegisterClassExtension(ClassDefinition* def) {
    HostState* s = onHostThread("PluginRegisterClassExtension");
    if (s == nullptr) return;
    s->log.add("PluginRegisterClassExtension(" + recordName(def) + ")");
    registerDefinition(*s, def, true);
}

Ref servePluginNewInstance(const char* className) {
    HostState* s = onHostThread("PluginNewInstance");
    if (s == nullptr) return nullptr;
    const PluginString name = readPluginString(className);
    s->log.add("PluginNewInstance(" + textOf(className) + ")");
    if (!name.readable()) {
        s->log.fault("PluginNewInstance with a class name that " + name.fault(), s->context.place());
        return nullptr;
    }
    if (s->config.newInstanceAnswersNil) return nullptr;
    // A constructor that makes an object of its own class would recurse
    // until the stack runs out.
    if (s->context.depth() >= kMaxNestedCalls) {
        s->log.fault("PluginNewInstance(" + name.text + ") from " + std::to_string(s->context.depth()) +
                         " nested calls into plug-in code; nothing made",
                     s->context.place());
        return nullptr;
    }
    const Class* c = s->registry.findClass(name.text);
    if (c == nullptr || c->library == nullptr) return nullptr;  // unknown, or a host class: nothing made
    return s->objects.instantiate(*c);
}

void serveREALLockObject(Ref object) {
    HostState* s = onHostThread("REALLockObject");
    if (s == nullptr) return;
    s->log.add("REALLockObject(" + s->objects.label(object) + ")");
    s->objects.lock(object, "REALLockObject");
}

void serveREALUnlockObject(Ref object) {
    HostState* s = onHostThread("REALUnlockObject");
    if (s == nullptr) return;
    s->log.add("REALUnlockObject(" + s->objects.label(object) + ")");
    s->objects.unlock(object, "REALUnlockObject");
}

double serveREALGetRBVersion() {
    HostState* s = onHostThread("REALGetRBVersion");
    if (s == nullptr) return 0.0;
    s->log.add("REALGetRBVersion()");
    const double answer = s->config.version.value_or(0.0);
    s->services.versionTold(s->context.current(), answer);
    return answer;
}

std::uint32_t serveREALGetPropValueInt(Ref object, const char* name, std::int32_t* value) {
    HostState* s = onHostThread("REALGetPropValueInt");
    if (s == nullptr) return kRegisterGarbage;
    const std::string property = textOf(name);
    s->log.add("REALGetPropValueInt(" + s->objects.label(object) + ", " + property + ")");
    if (s->services.propertyReadFails(s->config)) return kRegisterGarbage;
    if (object == nullptr || name == nullptr || value == nullptr) return kRegisterGarbage;
    const Object* o = s->objects.find(object);
    if (o == nullptr || o->dead) {
        s->log.fault("REALGetPropValueInt of " + std::string(o == nullptr ? "unknown" : "dead") + " object " +
                         s->objects.label(object),
                     s->context.place(), object);
        return kRegisterGarbage;
    }
    if (o->cls != &s->registry.dateClass()) return kRegisterGarbage;
    for (std::size_t i = 0; i < std::size(kDateFields); ++i) {
        if (property != kDateFields[i]) continue;
        if (!writePluginMemory(value, o->memory + kHeaderSize + 4 * i, 4)) {
            s->log.fault("REALGetPropValueInt into " + addressText(reinterpret_cast<std::uintptr_t>(value)) +
                             ", which cannot be written",
                         s->context.place());
            return kRegisterGarbage;
        }
        return kRegisterGarbage | 1u;
    }
    return kRegisterGarbage;
}

// The resolver's table: one served function per row of host_services.h,
// each of its row's type exactly.
#define SERVED(service, ...) hostservice::served<hostservice::service>(&serve##service),
const hostservice::Served kServices[] = {HOST_SERVICES(SERVED)};
#undef SERVED

std::size_t longestEntryName() {
    static const std::size_t longest = [] {
        std::size_t n = 0;
        for (const hostservice::Served& service : kServices) n = std::max(n, std::strlen(service.name));
        return n;
    }();
    return longest;
}

}  // namespace

void* resolve(const char* entryName) {
    HostState* s = onHostThread("resolver");
    if (s == nullptr) return nullptr;
    // Once neither the log nor the library's list keeps requests, a name is
    // read only as far as the longest the host serves: a start-up that asks
    // for ever is counted at the cost of a short read.
    Library* current = s->context.current();
    const bool kept = s->log.keeping() || (current != nullptr && current->resolved.size() < kMaxKeptRequests);
    const std::string entry = kept ? textOf(entryName) : readPluginString(entryName, longestEntryName() + 1).text;
    if (s->log.keeping())
        s->log.add("resolve " + entry);
    else
        s->log.countOne();
    if (current != nullptr) {
        if (current->resolved.size() < kMaxKeptRequests) current->resolved.push_back(entry);
        ++current->resolverRequests;
    }
    void* function = nullptr;
    for (const hostservice::Served& service : kServices)
        if (entry == service.name) function = service.function;
    if (function == nullptr) return nullptr;
    const bool served = s->services.answers(entry, s->config);
    if (entry == "REALGetRBVersion") s->services.versionEntryAsked(s->context.current(), served);
    return served ? function : nullptr;
}

Resolver Host::resolver() { return &resolve; }

}  // namespace simhost
