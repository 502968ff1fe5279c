// Host objects: made, counted, dead at their last reference, and watched
// after every call into plug-in code.
#include "objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "native_call.h"
#include "plugin_memory.h"
#include "registry.h"

namespace simhost {

namespace {

std::string hexAddress(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
    return buffer;
}

// What the host keeps before the chain's data: the header, and the bytes a
// host of another layout keeps after it (HostConfig::dataMovedBy).
std::size_t frontSizeOf(const Class* c) {
    while (c != nullptr && c->superclass != nullptr) c = c->superclass;
    // The root class's offset decides for the whole chain. A null class, or a root whose offset
    // does not lie past the header, gets the plain header size.
    return c != nullptr && c->dataOffset > kHeaderSize ? c->dataOffset : kHeaderSize;
}

// The first and the last byte of `bytes` that is not `fill`; false when all are.
bool changedFill(const std::uint8_t* bytes, std::size_t size, std::uint8_t fill, std::size_t& first, std::size_t& last) {
    // `first` and `last` are written only when some byte differs, so a caller may read them only
    // after true. With bytes 3 and 7 changed they come back as 3 and 7, whatever lies between.
    bool any = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == fill) continue;
        if (!any) first = i;
        last = i;
        any = true;
    }
    return any;
}

// The header from the host's own bookkeeping, into the object's memory.
void writeHeader(Object& o) {
    const ObjectHeader header = o.header();
    // Never more than the front, so the header cannot run into the plug-in's data.
    const std::size_t size = std::min<std::size_t>(sizeof header, o.dataStart);
    if (o.block.start != nullptr)
        writeGuardedFront(o.block, 0, &header, size);
    else
        std::memcpy(o.memory, &header, size);
}

// The first byte of the object's front that is not as the host keeps it.
bool changedFront(const Object& o, std::size_t& first) {
    const ObjectHeader header = o.header();
    const auto* kept = reinterpret_cast<const std::uint8_t*>(&header);
    const std::size_t headerBytes = std::min<std::size_t>(sizeof header, o.dataStart);
    for (std::size_t i = 0; i < headerBytes; ++i)
        if (o.memory[i] != kept[i]) {
            first = i;
            return true;
        }
    // The rest of the front must still hold the fill that allocate() laid there. The scan counts
    // from the end of the header, hence the shift below: with 16 header bytes, a change at byte 3
    // of the rest is byte 19 of the object.
    std::size_t last = 0;
    if (!changedFill(o.memory + headerBytes, o.dataStart - headerBytes, kMovedFill, first, last)) return false;
    first += headerBytes;
    return true;
}

// Walks from the class up to its root and then reverses, so that instantiate() constructs a base
// before what derives from it.
std::vector<const Class*> chainRootFirst(const Class* c) {
    std::vector<const Class*> chain;
    for (; c != nullptr; c = c->superclass) chain.push_back(c);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

}  // namespace

// Finds dead objects too: their entries stay after release(), which lets faults name them.
Object* Objects::find(Ref ref) const {
    const auto it = byAddress_.find(reinterpret_cast<std::uintptr_t>(ref));
    return it == byAddress_.end() ? nullptr : it->second;
}
// An object whose destructors are running still counts as live, because destroy() sets `dead` only
// after the last of them.
Object* Objects::live(Ref ref) const {
    Object* o = find(ref);
    return o != nullptr && !o->dead ? o : nullptr;
}

// A known object reads as its class name and id, such as Foo#3, even when dead; an address the
// host never handed out reads as ? and its hexadecimal value.
std::string Objects::label(Ref ref) const {
    if (ref == nullptr) return "nil";
    const Object* o = find(ref);
    std::string out;
    if (o == nullptr) return out.append("?").append(hexAddress(ref));
    out = o->cls->name;
    out += '#';
    out += std::to_string(o->id);
    return out;
}

bool inChain(const Class* c, const Class* wanted) {
    for (; c != nullptr; c = c->superclass)
        if (c == wanted) return true;
    return false;
}

// The new object starts with one reference, which belongs to the caller. Each Object is held by
// its own unique_ptr, so the raw pointers in live_ and byAddress_ stay good when byId_ grows.
Object& Objects::allocate(const Class* cls, std::size_t dataBytes) {
    Object& o = *byId_.emplace_back(std::make_unique<Object>());
    o.id = nextId_++;
    o.cls = cls;
    o.references = 1;
    o.size = kHeaderSize + dataBytes;
    o.dataStart = std::min(frontSizeOf(cls), o.size);
    // After one guarded allocation fails, exhausted_ holds the reason and later objects go
    // straight to the heap, as this one then does.
    if (config_.memoryGuard != MemoryGuard::Off && exhausted_.empty()) {
        const GuardPlace place = config_.memoryGuard == MemoryGuard::Before ? GuardPlace::Before : GuardPlace::After;
        o.block = allocateGuarded(place, o.dataStart, o.size - o.dataStart, o.id, cls->name);
        if (o.block.start == nullptr) exhausted_ = guardedExhausted();
    }
    if (o.block.start != nullptr) {
        o.memory = o.block.start;
        o.lead = o.block.lead;
        // The cap bounds what checkAfterCall() has to read for each object.
        o.tail = std::min(o.block.tail, kGuardFillChecked);
        std::memset(o.memory - o.lead, kGuardFill, o.lead);
    } else {
        o.heap = std::make_unique<std::uint8_t[]>(o.size + kGuardBytes);  // zero-filled
        o.memory = o.heap.get();
        o.tail = kGuardBytes;
    }
    std::memset(o.memory + o.size, kGuardFill, o.tail);
    // The bytes of a host of another layout, after the header.
    const std::vector<std::uint8_t> moved(o.dataStart, kMovedFill);
    // The fill covers the whole front, header included, so it has to come before writeHeader(),
    // which then overwrites its start.
    if (o.block.start != nullptr)
        writeGuardedFront(o.block, 0, moved.data(), moved.size());
    else
        std::memcpy(o.memory, moved.data(), moved.size());
    writeHeader(o);
    hostMemoryMade(o.memory + o.dataStart, o.size - o.dataStart);
    // Should the address have belonged to an earlier object, it now leads to the new one.
    byAddress_.insert_or_assign(reinterpret_cast<std::uintptr_t>(o.ref()), &o);
    o.liveIndex = live_.size();
    live_.push_back(&o);
    return o;
}

// Out of the live: its guarded pages go to the quarantine.
void Objects::release(Object& o) {
    // Constant-time removal: the last entry moves into the gap. From A, B, C, releasing B leaves
    // A, C, with C's liveIndex now 1. The order of live_ is therefore not the order of creation.
    // When `o` is itself the last entry, the two assignments change nothing.
    Object* last = live_.back();
    live_[o.liveIndex] = last;
    last->liveIndex = o.liveIndex;
    live_.pop_back();
    hostMemoryGone(o.memory + o.dataStart);
    if (o.block.start != nullptr) retireGuarded(o.block);
}

// Runs the constructors from root to leaf on one block of memory, each with the object as its
// single argument word, and hands the first reference to the caller.
Ref Objects::instantiate(const Class& cls) {
    Object& o = allocate(&cls, static_cast<std::size_t>(chainSize(&cls)));
    for (const Class* c : chainRootFirst(&cls)) {
        if (c->constructor == nullptr) continue;
        log_.lifecycle("construct " + label(o.ref()) + " as " + c->name);
        WordList w;
        w.push(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(o.ref())));
        const GuardedReceiverScope receiver(o.ref());
        context_.run(c, CallKind::Constructor, {}, [&] { callNativeFunction(Kind::None, c->constructor, w); });
    }
    return o.ref();
}

// Runs the destructors from the object's own class up to the root, the reverse of instantiate().
void Objects::destroy(Object& o) {
    // Set before any destructor runs: countedObject() then refuses a lock or unlock made from
    // inside one, so the count cannot reach zero a second time and start destroy() again.
    o.dying = true;
    for (const Class* c = o.cls; c != nullptr; c = c->superclass) {
        if (c->destructor == nullptr) continue;
        log_.lifecycle("destruct " + label(o.ref()) + " as " + c->name);
        WordList w;
        w.push(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(o.ref())));
        const GuardedReceiverScope receiver(o.ref());
        context_.run(c, CallKind::Destructor, {}, [&] { callNativeFunction(Kind::None, c->destructor, w); });
    }
    o.dead = true;
    o.dying = false;
    o.references = 0;
    release(o);
    // Heap memory stays owned by the Object until clear(), so it can be filled to make stale reads
    // show. The fill starts right after the header, and the header is then written from the final
    // state.
    if (o.block.start == nullptr) {
        std::memset(o.memory + kHeaderSize, kDeadFill, o.size - kHeaderSize);
        writeHeader(o);
    }
}

// The object whose reference count `service` may change, or null and a
// fault for an unknown, dead or dying one.
Object* Objects::countedObject(Ref ref, const char* service) {
    Object* o = find(ref);
    if (o != nullptr && !o->dead && !o->dying) return o;
    log_.fault(std::string(service) + " of " + (o == nullptr ? "unknown object " : o->dying ? "dying object "
                                                                                            : "dead object ") +
                   label(ref),
               context_.place(), ref);
    return nullptr;
}

// The header is rewritten with the count, because changedFront() compares the object's memory with
// header() and would report a stale one as damage.
void Objects::lock(Ref ref, const char* service) {
    if (ref == nullptr) return;  // nil holds nothing: a neutral no-op
    if (Object* o = countedObject(ref, service)) {
        ++o->references;
        writeHeader(*o);
    }
}

void Objects::unlock(Ref ref, const char* service) {
    if (ref == nullptr) return;
    Object* o = countedObject(ref, service);
    if (o == nullptr) return;
    --o->references;
    writeHeader(*o);
    if (o->references == 0) destroy(*o);
}

// Throws for nil, unknown and dead references. A dying object passes, so a destructor can still
// call members on its own object.
Object* Objects::receiver(Ref self, std::string_view what) const {
    Object* o = live(self);
    if (o == nullptr)
        throw std::invalid_argument(std::string(what) + " on " + label(self) + ", which is not a live object");
    return o;
}

// Goes through byId_ rather than live_, whose order release() disturbs, so the result is in order
// of creation.
std::vector<Ref> Objects::liveObjects() const {
    std::vector<Ref> out;
    for (const auto& o : byId_)
        if (!o->dead) out.push_back(o->ref());
    return out;
}

// `from` is a position in order of creation, and dead objects are included. With 5 objects, 3
// gives the last two and 9 gives an empty list; the test in reserve() keeps the unsigned
// subtraction from wrapping.
std::vector<ObjectMemory> Objects::memory(std::size_t from) const {
    std::vector<ObjectMemory> out;
    out.reserve(from < byId_.size() ? byId_.size() - from : 0);
    for (std::size_t i = from; i < byId_.size(); ++i) {
        const Object& o = *byId_[i];
        out.push_back(ObjectMemory{o.ref(), o.readable() ? o.memory : nullptr, o.size, o.dataStart, o.tail, o.dead,
                                   o.block.start != nullptr, o.references});
    }
    return out;
}

// Drops every object without running destructors. live_ is emptied first, since its pointers lead
// into byId_. Ids are not restarted.
void Objects::clear() {
    while (!live_.empty()) release(*live_.back());
    byAddress_.clear();
    byId_.clear();
}

// Looks at live objects only, and reports each side of an object once in its life: frontTold and
// tailTold silence later calls.
void Objects::checkAfterCall() {
    for (Object* o : live_) {
        // The furthest byte written before the data (the fill before the
        // memory, then the front), and past it.
        std::size_t first = 0, last = 0;
        // Offsets count from the start of the data. With a front of 16 bytes, a change at front
        // byte 4 gives -12. With 32 bytes of data, tail byte 2 gives 34. The front is examined
        // only if the fill before it is intact, as that lies further out.
        std::int64_t offsets[2];
        std::size_t found = 0;
        if (!o->frontTold && changedFill(o->memory - o->lead, o->lead, kGuardFill, first, last))
            offsets[found++] = static_cast<std::int64_t>(first) - static_cast<std::int64_t>(o->lead + o->dataStart);
        else if (!o->frontTold && changedFront(*o, first))
            offsets[found++] = static_cast<std::int64_t>(first) - static_cast<std::int64_t>(o->dataStart);
        if (!o->tailTold && changedFill(o->memory + o->size, o->tail, kGuardFill, first, last))
            offsets[found++] = static_cast<std::int64_t>(o->size - o->dataStart) + static_cast<std::int64_t>(last);
        if (found == 0) continue;
        GuardedLocation at;
        at.id = o->id;
        at.dataSize = static_cast<std::uint32_t>(o->size - o->dataStart);
        at.start = reinterpret_cast<std::uintptr_t>(o->memory);
        // A longer class name is cut, which leaves the last byte of the field for the terminator.
        const std::size_t name = std::min(o->cls->name.size(), sizeof at.className - 1);
        std::memcpy(at.className, o->cls->name.data(), name);
        char words[256];
        for (std::size_t i = 0; i < found; ++i) {
            const std::int64_t offset = offsets[i];
            // Offset 0 can arise only past an object without data, so it rightly falls on the Past
            // side.
            at.relation = offset < 0 ? GuardedRelation::Before : GuardedRelation::Past;
            at.offset = offset;
            describeGuarded(at, true, guardedReceiver(), words, sizeof words);
            log_.memoryFault(words, context_.place());
            (offset < 0 ? o->frontTold : o->tailTold) = true;
        }
    }
}

}  // namespace simhost
