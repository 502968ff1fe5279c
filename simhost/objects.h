// Host objects: their memory, instance data and reference counts, and the
// dead.  Every reference coming from a plug-in is looked up before use, so
// that a stale one is a fault rather than a crash.
//
// Where an object lives is the host's configuration (HostConfig::memoryGuard):
//  - unguarded (the default): on the host's own heap, with guard bytes after
//    the data, and once dead filled with kDeadFill until the Host goes;
//  - guarded: in a block of guarded memory (guarded_memory.h), its data
//    against an inaccessible page, its pages inaccessible once it dies and
//    for as long as the quarantine keeps them.
// Either way the host's own bookkeeping (Object) lives apart from the
// object's memory; what it keeps in that memory before the data (the header
// and, on a host of another layout, the bytes up to the first class's data)
// and the fill bytes around it are checked after every call into plug-in
// code (checkAfterCall), and a write there is a fault of that call in the
// words of a page heap's report.  Internal to simhost.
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
#include "guarded_memory.h"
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

// Dead objects on the heap keep their memory until the Host goes, filled
// with this.
constexpr std::uint8_t kDeadFill = 0xDD;

// Bytes after each unguarded object's instance data that nothing may write,
// so that a write just past the end shows (ObjectMemory::guard); a guarded
// object's tail up to its page end is filled the same way.
constexpr std::size_t kGuardBytes = 16;
constexpr std::uint8_t kGuardFill = 0xFD;

struct Object {
    std::uint32_t id = 0;
    const Class* cls = nullptr;
    int references = 0;
    bool dying = false;  // destructors running
    bool dead = false;
    std::size_t size = 0;       // the front and the data
    std::size_t dataStart = 0;  // where the first class's data starts: the front's size
    std::uint8_t* memory = nullptr;
    GuardedBlock block;  // block.start null: the memory is `heap`
    std::unique_ptr<std::uint8_t[]> heap;
    std::size_t lead = 0, tail = 0;            // fill bytes watched before the memory and after the data
    std::size_t liveIndex = 0;                 // in Objects::live_
    bool frontTold = false, tailTold = false;  // a write there was a memory fault already
    std::string text;                          // host strings

    Ref ref() const { return memory; }
    // The header as the host keeps it, from its own bookkeeping.
    ObjectHeader header() const { return ObjectHeader{kObjectMagic, id, references, cls}; }
    // A guarded object's pages are inaccessible once it is dead.
    bool readable() const { return !(dead && block.start != nullptr); }
};

class Objects {
public:
    // Constructors and destructors run in `context`; their runs, the faults
    // of reference counting and the writes the guards see go to `log`.
    // `config` says where objects live.
    Objects(CallContext& context, CallLog& log, const HostConfig& config) : context_(context), log_(log), config_(config) {}
    ~Objects() { clear(); }
    Objects(const Objects&) = delete;
    Objects& operator=(const Objects&) = delete;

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
    std::size_t made() const { return byId_.size(); }

    // A new object of `cls` with `dataBytes` after its header, zero-filled
    // but for the bytes a host of another layout keeps before the chain's
    // data (kMovedFill), and one reference; no constructor runs.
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

    // After each call into plug-in code: every live object's header, the
    // bytes before its data and its fill bytes as the host left them; the
    // first write found before an object's data, and the first past it, is
    // a memory fault of that call (the context's place).  The bytes stay as
    // written, for whoever judges the memory itself (ObjectMemory).
    void checkAfterCall();
    // Why guarded memory could not hold an object, once it could not (that
    // object and the ones after it then live on the heap); "" otherwise.
    const std::string& guardExhausted() const { return exhausted_; }

private:
    void destroy(Object& o);
    Object* countedObject(Ref ref, const char* service);
    void release(Object& o);

    CallContext& context_;
    CallLog& log_;
    const HostConfig& config_;
    std::vector<std::unique_ptr<Object>> byId_;    // every object made, in order, the dead included
    std::map<std::uintptr_t, Object*> byAddress_;  // the latest object at each address
    std::vector<Object*> live_;
    std::uint32_t nextId_ = 1;
    std::string exhausted_;
};

// Whether `wanted` is `c` or one of its superclasses.
bool inChain(const Class* c, const Class* wanted);

}  // namespace simhost
