// Host objects: made, counted, and dead at their last reference.
#include "objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "native_call.h"
#include "registry.h"

namespace simhost {

namespace {

std::string hexAddress(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
    return buffer;
}

std::vector<const Class*> chainRootFirst(const Class* c) {
    std::vector<const Class*> chain;
    for (; c != nullptr; c = c->superclass) chain.push_back(c);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

}  // namespace

Object* Objects::find(Ref ref) const {
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(ref));
    return it == objects_.end() ? nullptr : it->second.get();
}
Object* Objects::live(Ref ref) const {
    Object* o = find(ref);
    return o != nullptr && !o->dead ? o : nullptr;
}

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

Object& Objects::allocate(const Class* cls, std::size_t dataBytes) {
    auto o = std::make_unique<Object>();
    o->id = nextId_++;
    o->cls = cls;
    o->references = 1;
    o->size = kHeaderSize + dataBytes;
    o->memory = std::make_unique<std::uint8_t[]>(o->size + kGuardBytes);  // zero-filled
    std::memset(o->memory.get() + o->size, kGuardFill, kGuardBytes);
    *o->header() = ObjectHeader{kObjectMagic, o->id, 1, cls};
    Object* raw = o.get();
    objects_.emplace(reinterpret_cast<std::uintptr_t>(raw->ref()), std::move(o));
    byId_.push_back(raw);
    return *raw;
}

Ref Objects::instantiate(const Class& cls) {
    Object& o = allocate(&cls, static_cast<std::size_t>(chainSize(&cls)));
    // The bytes a host of another layout keeps before the chain's data.
    const Class* root = &cls;
    while (root->superclass != nullptr) root = root->superclass;
    if (root->dataOffset > kHeaderSize) std::memset(o.memory.get() + kHeaderSize, kMovedFill, root->dataOffset - kHeaderSize);
    for (const Class* c : chainRootFirst(&cls)) {
        if (c->constructor == nullptr) continue;
        log_.lifecycle("construct " + label(o.ref()) + " as " + c->name);
        WordList w;
        w.push(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(o.ref())));
        context_.run(c, CallKind::Constructor, {}, [&] { callNativeFunction(Kind::None, c->constructor, w); });
    }
    return o.ref();
}

void Objects::destroy(Object& o) {
    o.dying = true;
    for (const Class* c = o.cls; c != nullptr; c = c->superclass) {
        if (c->destructor == nullptr) continue;
        log_.lifecycle("destruct " + label(o.ref()) + " as " + c->name);
        WordList w;
        w.push(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(o.ref())));
        context_.run(c, CallKind::Destructor, {}, [&] { callNativeFunction(Kind::None, c->destructor, w); });
    }
    o.dead = true;
    o.dying = false;
    std::memset(o.memory.get() + kHeaderSize, kDeadFill, o.size - kHeaderSize);
    o.header()->references = 0;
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

void Objects::lock(Ref ref, const char* service) {
    if (ref == nullptr) return;  // nil holds nothing: a neutral no-op
    if (Object* o = countedObject(ref, service)) o->header()->references = ++o->references;
}

void Objects::unlock(Ref ref, const char* service) {
    if (ref == nullptr) return;
    Object* o = countedObject(ref, service);
    if (o == nullptr) return;
    o->header()->references = --o->references;
    if (o->references == 0) destroy(*o);
}

Object* Objects::receiver(Ref self, std::string_view what) const {
    Object* o = live(self);
    if (o == nullptr)
        throw std::invalid_argument(std::string(what) + " on " + label(self) + ", which is not a live object");
    return o;
}

std::vector<Ref> Objects::liveObjects() const {
    std::vector<Ref> out;
    for (const Object* o : byId_)
        if (!o->dead) out.push_back(o->ref());
    return out;
}

std::vector<ObjectMemory> Objects::memory(std::size_t from) const {
    std::vector<ObjectMemory> out;
    for (std::size_t i = from; i < byId_.size(); ++i) {
        const Object& o = *byId_[i];
        out.push_back(ObjectMemory{o.ref(), o.memory.get(), o.size, kHeaderSize, kGuardBytes, o.dead, o.references});
    }
    return out;
}

void Objects::clear() {
    objects_.clear();
    byId_.clear();
}

}  // namespace simhost
