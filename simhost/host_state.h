// What the simulated host keeps, shared by its rooms: the loader's libraries
// (host.cpp), the services and the resolver (services.cpp), the registry
// (registry.cpp), and objects and calls (objects.cpp).  Internal to simhost.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loader.h"
#include "native_call.h"
#include "plugin_calls.h"
#include "resolver_rules.h"
#include "simhost.h"

namespace simhost {

// Every host object starts with this header; the instance data of each class
// of the chain follows it, superclass first.
struct ObjectHeader {
    std::uint32_t magic;
    std::uint32_t id;
    std::int32_t references;
    const Class* cls;
};
static_assert(sizeof(ObjectHeader) == 16);
constexpr std::uint32_t kObjectMagic = 0x4A424F48u;  // "HOBJ"
constexpr std::uint32_t kHeaderSize = sizeof(ObjectHeader);

// What the plug-in finds in the return register of REALGetPropValueInt above
// the one-byte truth value: never zero, so reading the whole word shows.
constexpr std::uint32_t kRegisterGarbage = 0xA5A5A5u << 8;

// Dead objects keep their memory until the Host goes, filled with this.
constexpr std::uint8_t kDeadFill = 0xDD;

// The most instance data one object may have, its whole chain counted: far
// above what any class needs, and far below what would wrap a 32-bit size.
constexpr std::uint64_t kMaxInstanceBytes = 1u << 20;

// Calls into plug-in code that may stand nested (a constructor that makes
// an object whose constructor makes another ...) before the host refuses
// to make more.
constexpr int kMaxNestedCalls = 32;

constexpr const char* kDateFields[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};

struct Object {
    std::uint32_t id = 0;
    const Class* cls = nullptr;
    int references = 0;
    bool dying = false;  // destructors running
    bool dead = false;
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t[]> memory;
    std::string text;  // host strings

    ObjectHeader* header() const { return reinterpret_cast<ObjectHeader*>(memory.get()); }
    Ref ref() const { return memory.get(); }
};

// What a library was last told of the host version: a registration call reads
// 12-byte method records unless the library asked since its previous one and
// got 5.9 or more (or NaN, which is not below 5.9).
struct VersionSeen {
    bool askedSinceRegistration = false;
    double answer = 0.0;
};

// One library of this host: what it registered, and the platform handle that
// keeps it loaded and the identity of its file (null and none for one
// attached from the caller's own code).
struct LoadedLibrary {
    std::unique_ptr<Library> library;
    void* handle = nullptr;
    std::optional<FileIdentity> file;
    std::optional<PluginFile> held;  // the open file, for as long as it is loaded
};

std::string hexAddress(const void* p);
std::string fileNameOf(const std::string& path);
std::string kindsOf(const std::vector<Value>& args);

struct HostState {
    HostConfig* config = nullptr;
    std::vector<LoadedLibrary> libraries;  // in load order
    std::vector<std::string> log;
    std::vector<std::string> lifecycle;
    std::vector<Fault> faults;
    Library* current = nullptr;  // the library being started or called

    const std::thread::id hostThread = std::this_thread::get_id();
    // Service calls from other threads, kept apart under their own lock and
    // moved into `faults` on the host's thread.
    std::mutex strayLock;
    std::vector<std::string> strayCalls;

    void fault(std::string what) { faults.push_back(Fault{std::move(what)}); }
    void collectStrayCalls() {
        const std::lock_guard<std::mutex> hold(strayLock);
        for (std::string& what : strayCalls) fault(std::move(what));
        strayCalls.clear();
    }

    // Runs plug-in code with its library as the one that asks the resolver,
    // announced as `member` (and `role`) of the class.
    template <class F>
    void callWithLibrary(const Class* c, std::string_view member, std::string_view role, F&& f) {
        Library* saved = current;
        if (c != nullptr && c->library != nullptr) current = c->library;
        const PluginCall call{current != nullptr ? std::string_view(current->path) : std::string_view(),
                              c != nullptr ? std::string_view(c->name) : std::string_view(), member, role};
        ++callDepth;
        const PluginCall* outer = running;
        running = &call;
        struct Restore {
            HostState& s;
            Library* saved;
            const PluginCall* outer;
            ~Restore() {
                --s.callDepth;
                s.current = saved;
                s.running = outer;
            }
        } restore{*this, saved, outer};
        callPluginCode(call, f);
    }

    // ---- the services (services.cpp) ----
    std::map<const Library*, VersionSeen> versions;
    ResolverAnswers resolverAnswers;
    int propertyReads = 0;

    // ---- the registry (registry.cpp) ----
    std::vector<std::unique_ptr<Class>> classes;
    Class dateClass;
    Class stringClass;
    std::vector<const Class*> registered;  // host classes first, then by registration
    std::vector<const Class*> extensions;
    std::vector<std::string> refusals;
    Library* starting = nullptr;          // the library whose REALPluginMain runs
    int callDepth = 0;                    // calls into plug-in code under way
    const PluginCall* running = nullptr;  // the innermost of them, to name what registered out of turn

    HostState();
    const Class* findClass(std::string_view name) const;
    // Reads the record's tables and strings into `c`; why they could not be
    // read whole, or empty.
    static std::string readDefinition(Class& c, const ClassDefinition& words);
    void refuse(Class* c, const std::string& why);
    // Why a registration now is out of turn ("after its start-up", ...), or
    // empty during the library's own start-up.
    std::string outOfTurn() const;
    void registerDefinition(ClassDefinition* def, bool extension);
    static std::uint64_t chainSize(const Class* c);

    // ---- objects and calls (objects.cpp) ----
    std::map<std::uintptr_t, std::unique_ptr<Object>> objects;  // by address, the dead included
    std::vector<Object*> byId;
    std::uint32_t nextId = 1;

    Object* find(Ref ref) const;
    Object* live(Ref ref) const;
    std::string label(Ref ref) const;
    Object* allocate(const Class* cls, std::size_t dataBytes);
    Ref instantiate(const Class& cls);
    void destroy(Object* o);
    Object* countedObject(Ref ref, const char* service);
    void lock(Ref ref, const char* service);
    void unlock(Ref ref, const char* service);
    static bool inChain(const Class* c, const Class* wanted);

    const Member* findMember(const Class& cls, std::string_view member, const std::vector<Value>& args,
                             bool shared) const;
    static const Property* findProperty(const Class& cls, std::string_view name, const Class** owner);
    Object* receiver(Ref self, std::string_view what) const;
    void checkReceiver(const Object& o, const Member& m) const;
    Value invoke(Ref self, const Member& m, const std::vector<Value>& args, const Value* assigned);
    std::uint8_t* field(const Object& o, const Class& owner, const Property& p) const;
    Value get(Ref self, std::string_view name);
    void set(Ref self, std::string_view name, const Value& value);
};

// The one state the services reach (the resolver is a plain C function with
// no context); null while no Host exists.
extern std::atomic<HostState*> g_state;

// The resolver handed to REALPluginMain (services.cpp).
void* resolve(const char* entryName);

}  // namespace simhost
