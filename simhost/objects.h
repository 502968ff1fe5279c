// Host objects: their memory, instance data and reference counts, and the
// dead, which keep their memory, marked, until the Host goes, so that a
// stale reference a plug-in hands back is a fault rather than a crash.
// Every reference coming from a plug-in is looked up before use.  Internal
// to simhost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "call_context.h"
#include "call_log.h"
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
static_assert(offsetof(ObjectHeader, references) == ObjectMemory::kReferencesAt);
constexpr std::uint32_t kObjectMagic = 0x4A424F48u;  // "HOBJ"
constexpr std::uint32_t kHeaderSize = sizeof(ObjectHeader);

// Dead objects keep their memory until the Host goes, filled with this.
constexpr std::uint8_t kDeadFill = 0xDD;

// Bytes after each object's instance data that nothing may write, so that
// a write just past the end shows (ObjectMemory::guard).
constexpr std::size_t kGuardBytes = 16;
constexpr std::uint8_t kGuardFill = 0xFD;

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

class Objects {
public:
    // Constructors and destructors run in `context`; their runs and the
    // faults of reference counting go to `log`.
    Objects(CallContext& context, CallLog& log) : context_(context), log_(log) {}

    Object* find(Ref ref) const;  // the dead included
    Object* live(Ref ref) const;
    // The live object `self`; throws std::invalid_argument naming `what` otherwise.
    Object* receiver(Ref self, std::string_view what) const;
    // "Date#2", "nil", or "?0x1234" for an address the host never made.
    std::string label(Ref ref) const;
    std::vector<Ref> liveObjects() const;  // in the order they were made
    // Every object's memory, the dead included, in the order they were made
    // from the `from`-th on.
    std::vector<ObjectMemory> memory(std::size_t from = 0) const;

    // A new object of `cls` with zero-filled data and one reference; no
    // constructor runs.
    Object& allocate(const Class* cls, std::size_t dataBytes);
    // A new object of a registered class, the constructors of its chain run,
    // superclass first.
    Ref instantiate(const Class& cls);
    // Reference counting as `service` does it: nil is a no-op, an unknown,
    // dead or dying object a fault; the last reference gone, the object dies.
    void lock(Ref ref, const char* service);
    void unlock(Ref ref, const char* service);
    // Every object goes, without running plug-in code.
    void clear();

private:
    void destroy(Object& o);
    Object* countedObject(Ref ref, const char* service);

    CallContext& context_;
    CallLog& log_;
    std::map<std::uintptr_t, std::unique_ptr<Object>> objects_;  // by address, the dead included
    std::vector<Object*> byId_;
    std::uint32_t nextId_ = 1;
};

// Whether `wanted` is `c` or one of its superclasses.
bool inChain(const Class* c, const Class* wanted);

}  // namespace simhost
