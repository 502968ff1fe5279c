// The simulated host: loading, the resolver and its eight services, the class
// registry, host objects and calls into native functions.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "simhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace simhost {

namespace {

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

// Records are read through counts from the plug-in; beyond this a count is
// taken for garbage rather than followed.
constexpr std::uint32_t kMaxRecords = 4096;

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

std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::string hexAddress(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
    return buffer;
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string kindsOf(const std::vector<Value>& args) {
    static const char* names[] = {"none", "integer", "boolean", "double", "single", "reference"};
    std::string out = "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0) out += ", ";
        out += names[static_cast<int>(args[i].kind)];
    }
    return out + ")";
}

// ---- calling native functions ------------------------------------------------

// Up to 32 argument words; the callee reads what its declaration gives and the
// caller removes the rest, as the C convention on 32-bit x86 does.
using Words = std::array<std::uint32_t, 32>;

#define SIMHOST_W32                                                                                      \
    std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, \
        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, \
        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, \
        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, \
        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t

template <class R>
R callNative(NativeFunction fn, const Words& w) {
    using Fn = R (*)(SIMHOST_W32);
    return reinterpret_cast<Fn>(fn)(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
                                    w[12], w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22],
                                    w[23], w[24], w[25], w[26], w[27], w[28], w[29], w[30], w[31]);
}
#undef SIMHOST_W32

struct WordList {
    Words words{};
    std::size_t count = 0;

    void push(std::uint32_t w) {
        if (count == words.size()) throw std::invalid_argument("more than 32 argument words");
        words[count++] = w;
    }
    void push(const Value& v, Kind as) {
        switch (as) {
        case Kind::Integer:
        case Kind::Boolean: push(static_cast<std::uint32_t>(v.integer)); break;
        case Kind::Double: {
            std::uint64_t bits;
            std::memcpy(&bits, &v.real, sizeof bits);
            push(static_cast<std::uint32_t>(bits));
            push(static_cast<std::uint32_t>(bits >> 32));
            break;
        }
        case Kind::Single: {
            const float f = static_cast<float>(v.real);
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            push(bits);
            break;
        }
        case Kind::Reference: push(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(v.ref))); break;
        case Kind::None: break;
        }
    }
};

// Calls `fn` and reads its result by the declared kind: only the low byte of
// a boolean counts, floating-point results come from the FPU register.
Value callFor(Kind result, NativeFunction fn, const WordList& args) {
    switch (result) {
    case Kind::None: callNative<void>(fn, args.words); return Value::none();
    case Kind::Integer: return Value::of(static_cast<std::int32_t>(callNative<std::uint32_t>(fn, args.words)));
    case Kind::Boolean: return Value::boolean((callNative<std::uint32_t>(fn, args.words) & 0xFFu) != 0);
    case Kind::Double: return Value::real64(callNative<double>(fn, args.words));
    case Kind::Single: return Value::real32(callNative<float>(fn, args.words));
    case Kind::Reference:
        return Value::object(reinterpret_cast<Ref>(static_cast<std::uintptr_t>(callNative<std::uint32_t>(fn, args.words))));
    }
    return Value::none();
}

bool fits(const Value& v, Kind want) { return v.kind == want; }

// Arguments fit a parameter list when each has the parameter's kind (an array
// is one reference) and any left out are trailing "=nil" parameters.
bool argumentsFit(const std::vector<Parameter>& params, const std::vector<Value>& args) {
    if (args.size() > params.size()) return false;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Kind want = params[i].isArray ? Kind::Reference : kindOfType(params[i].type);
        if (i < args.size()) {
            if (!fits(args[i], want)) return false;
        } else if (!params[i].defaultsToNil) {
            return false;
        }
    }
    return true;
}

bool isDeclarationText(std::string_view member) {
    return member.find_first_of(" (") != std::string_view::npos;
}


}  // namespace

// ---- the host's state -------------------------------------------------------------

struct HostState {
    HostConfig* config = nullptr;
    std::vector<std::unique_ptr<Library>> ownedLibraries;
    std::vector<Library*> libraries;
    std::vector<void*> handles;  // beside libraries; null for attached ones
    std::vector<std::unique_ptr<Class>> classes;
    Class dateClass;
    Class stringClass;
    std::vector<const Class*> registered;  // host classes first, then by registration
    std::vector<const Class*> extensions;
    std::map<std::uintptr_t, std::unique_ptr<Object>> objects;  // by address, the dead included
    std::vector<Object*> byId;
    std::uint32_t nextId = 1;
    std::vector<std::string> log;
    std::vector<std::string> lifecycle;
    std::vector<std::string> refusals;
    std::vector<Fault> faults;
    Library* current = nullptr;  // the library being loaded or called
    std::map<const Library*, VersionSeen> versions;
    std::map<std::string, int> nullsServed;
    int propertyReads = 0;
    std::string staleRecord;  // set when a record arrives with dataOffset written

    HostState() {
        dateClass.name = "Date";
        dateClass.dataSize = sizeof(std::int32_t) * std::size(kDateFields);
        dateClass.dataOffset = kHeaderSize;
        stringClass.name = "String";
        stringClass.dataOffset = kHeaderSize;
        registered = {&dateClass, &stringClass};
    }

    void fault(std::string what) { faults.push_back(Fault{std::move(what)}); }

    const Class* findClass(std::string_view name) const {
        for (const Class* c : registered)
            if (c->name == name) return c;
        return nullptr;
    }

    Object* find(Ref ref) const {
        const auto it = objects.find(reinterpret_cast<std::uintptr_t>(ref));
        return it == objects.end() ? nullptr : it->second.get();
    }
    Object* live(Ref ref) const {
        Object* o = find(ref);
        return o != nullptr && !o->dead ? o : nullptr;
    }

    std::string label(Ref ref) const {
        if (ref == nullptr) return "nil";
        const Object* o = find(ref);
        if (o == nullptr) return "?" + hexAddress(ref);
        return o->cls->name + "#" + std::to_string(o->id);
    }

    static std::uint32_t chainSize(const Class* c) {
        std::uint32_t size = 0;
        for (; c != nullptr; c = c->superclass) size += c->dataSize;
        return size;
    }
    static std::vector<const Class*> chainRootFirst(const Class* c) {
        std::vector<const Class*> chain;
        for (; c != nullptr; c = c->superclass) chain.insert(chain.begin(), c);
        return chain;
    }
    static bool inChain(const Class* c, const Class* wanted) {
        for (; c != nullptr; c = c->superclass)
            if (c == wanted) return true;
        return false;
    }

    // ---- objects ----

    Object* allocate(const Class* cls, std::size_t dataBytes) {
        auto o = std::make_unique<Object>();
        o->id = nextId++;
        o->cls = cls;
        o->references = 1;
        o->size = kHeaderSize + dataBytes;
        o->memory = std::make_unique<std::uint8_t[]>(o->size);  // zero-filled
        *o->header() = ObjectHeader{kObjectMagic, o->id, 1, cls};
        Object* raw = o.get();
        objects.emplace(reinterpret_cast<std::uintptr_t>(raw->ref()), std::move(o));
        byId.push_back(raw);
        return raw;
    }

    Ref instantiate(const Class& cls) {
        Object* o = allocate(&cls, chainSize(&cls));
        for (const Class* c : chainRootFirst(&cls)) {
            if (c->constructor == nullptr) continue;
            lifecycle.push_back("construct " + label(o->ref()) + " as " + c->name);
            WordList w;
            w.push(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(o->ref())));
            callWithLibrary(c, [&] { callFor(Kind::None, c->constructor, w); });
        }
        return o->ref();
    }

    void destroy(Object* o) {
        o->dying = true;
        for (const Class* c = o->cls; c != nullptr; c = c->superclass) {
            if (c->destructor == nullptr) continue;
            lifecycle.push_back("destruct " + label(o->ref()) + " as " + c->name);
            WordList w;
            w.push(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(o->ref())));
            callWithLibrary(c, [&] { callFor(Kind::None, c->destructor, w); });
        }
        o->dead = true;
        o->dying = false;
        std::memset(o->memory.get() + kHeaderSize, kDeadFill, o->size - kHeaderSize);
        o->header()->references = 0;
    }

    // The object whose reference count `service` may change, or null and a
    // fault for an unknown, dead or dying one.
    Object* countedObject(Ref ref, const char* service) {
        Object* o = find(ref);
        if (o != nullptr && !o->dead && !o->dying) return o;
        fault(std::string(service) + " of " + (o == nullptr ? "unknown object " : o->dying ? "dying object " : "dead object ") +
              label(ref));
        return nullptr;
    }

    void lock(Ref ref, const char* service) {
        if (ref == nullptr) return;  // nil holds nothing: a neutral no-op
        if (Object* o = countedObject(ref, service)) o->header()->references = ++o->references;
    }

    void unlock(Ref ref, const char* service) {
        if (ref == nullptr) return;
        Object* o = countedObject(ref, service);
        if (o == nullptr) return;
        o->header()->references = --o->references;
        if (o->references == 0) destroy(o);
    }

    // Runs plug-in code with its library as the one that asks the resolver.
    template <class F>
    void callWithLibrary(const Class* c, F&& f) {
        Library* saved = current;
        if (c != nullptr && c->library != nullptr) current = c->library;
        f();
        current = saved;
    }

    // ---- registration ----

    Class* readDefinition(ClassDefinition* def, bool extension) {
        auto owned = std::make_unique<Class>();
        Class* c = owned.get();
        classes.push_back(std::move(owned));
        c->library = current;
        c->record = def;
        c->extension = extension;
        c->name = text(def->className);
        c->superclassName = text(def->superclassName);
        c->dataSize = def->instanceDataSize;
        c->constructor = def->constructor;
        c->destructor = def->destructor;

        VersionSeen& seen = versions[current];
        c->legacyMethods = !seen.askedSinceRegistration || seen.answer < kLegacyBelow;
        seen.askedSinceRegistration = false;

        const auto readable = [](const void* table, std::uint32_t count) { return table != nullptr && count <= kMaxRecords; };
        if (readable(def->properties, def->propertyCount)) {
            for (std::uint32_t i = 0; i < def->propertyCount; ++i) {
                const PropertyDefinition& p = def->properties[i];
                Property q;
                q.name = text(p.name);
                q.type = text(p.type);
                q.flags = p.flags;
                q.getter = p.getter;
                q.setter = p.setter;
                q.param = p.param;
                q.index = i;
                c->properties.push_back(q);
            }
        }
        const auto member = [c](NativeFunction fn, NativeFunction setter, const char* declaration, std::uint32_t flags,
                                std::size_t index, bool shared) {
            Member m;
            m.function = fn;
            m.setter = setter;
            m.flags = flags;
            m.index = index;
            m.shared = shared;
            m.owner = c;
            const std::string line = text(declaration);
            if (auto d = parseDeclaration(line, Form::Method)) m.declaration = *d;
            else m.declaration.text = line;
            return m;
        };
        if (readable(def->methods, def->methodCount)) {
            for (std::uint32_t i = 0; i < def->methodCount; ++i) {
                if (c->legacyMethods) {
                    const auto& r = static_cast<const LegacyMethodDefinition*>(def->methods)[i];
                    c->methods.push_back(member(r.function, r.setter, r.declaration, 0, i, false));
                } else {
                    const auto& r = static_cast<const MethodDefinition*>(def->methods)[i];
                    c->methods.push_back(member(r.function, r.setter, r.declaration, r.flags, i, false));
                }
            }
        }
        if (readable(def->sharedMethods, def->sharedMethodCount)) {
            for (std::uint32_t i = 0; i < def->sharedMethodCount; ++i) {
                const auto& r = def->sharedMethods[i];
                c->sharedMethods.push_back(member(r.function, r.setter, r.declaration, r.flags, i, true));
            }
        }
        const auto declaration = [](const char* line, Form form) {
            if (auto d = parseDeclaration(text(line), form)) return *d;
            Declaration d;
            d.form = form;
            d.text = text(line);
            return d;
        };
        if (readable(def->events, def->eventCount))
            for (std::uint32_t i = 0; i < def->eventCount; ++i)
                c->events.push_back(declaration(def->events[i].declaration, Form::Event));
        if (readable(def->constants, def->constantCount))
            for (std::uint32_t i = 0; i < def->constantCount; ++i)
                c->constants.push_back(declaration(def->constants[i].declaration, Form::Constant));
        return c;
    }

    void refuse(Class* c, std::string why) {
        c->refused = true;
        c->refusal = why;
        refusals.push_back((c->library != nullptr ? c->library->name + ": " : std::string()) + why);
    }

    void registerDefinition(ClassDefinition* def, bool extension) {
        if (def == nullptr) {
            fault(std::string(extension ? "PluginRegisterClassExtension" : "PluginRegisterClass") + " with a null record");
            return;
        }
        if (current == nullptr) {
            fault("registration of " + text(def->className) + " outside a library's start-up");
            return;
        }
        const std::uint32_t staleOffset = def->dataOffset;
        Class* c = readDefinition(def, extension);
        current->classes.push_back(c);

        if (staleOffset != 0) {
            const std::string why = "class " + c->name + " arrived with dataOffset " + std::to_string(staleOffset) +
                                    " already written: the library kept its state from an earlier load";
            if (staleRecord.empty()) staleRecord = why;
            return refuse(c, why);
        }
        if (def->className == nullptr) return refuse(c, "a class without a name");
        if (def->propertyCount > kMaxRecords || def->methodCount > kMaxRecords || def->sharedMethodCount > kMaxRecords ||
            def->eventCount > kMaxRecords || def->constantCount > kMaxRecords)
            return refuse(c, c->name + ": a record count beyond " + std::to_string(kMaxRecords));

        if (extension) {
            if (findClass(c->name) == nullptr) return refuse(c, "extension of " + c->name + ", which the host does not have");
            extensions.push_back(c);
            return;
        }
        if (findClass(c->name) != nullptr) return refuse(c, c->name + " is already registered");
        if (!c->superclassName.empty()) {
            const Class* super = findClass(c->superclassName);
            if (super == nullptr || super->library == nullptr)
                return refuse(c, c->name + ": superclass " + c->superclassName + " is not registered");
            c->superclass = super;
        }
        c->dataOffset = kHeaderSize + chainSize(c->superclass);
        def->dataOffset = c->dataOffset;
        registered.push_back(c);
    }

    static constexpr double kLegacyBelow = 5.9;

    // ---- finding members ----

    const Member* findMember(const Class& cls, std::string_view member, const std::vector<Value>& args, bool shared) const {
        const bool byText = isDeclarationText(member);
        const auto match = [&](const std::vector<Member>& table) -> const Member* {
            for (const Member& m : table) {
                if (byText ? m.declaration.text == member
                           : m.declaration.name == member && argumentsFit(m.declaration.parameters, args))
                    return &m;
            }
            return nullptr;
        };
        for (const Class* c = &cls; c != nullptr; c = c->superclass) {
            if (const Member* m = match(shared ? c->sharedMethods : c->methods)) return m;
            if (shared) continue;
            for (const Class* e : extensions)
                if (e->name == c->name)
                    if (const Member* m = match(e->methods)) return m;
        }
        return nullptr;
    }

    const Property* findProperty(const Class& cls, std::string_view name, const Class** owner) const {
        for (const Class* c = &cls; c != nullptr; c = c->superclass)
            for (const Property& p : c->properties)
                if (p.name == name) {
                    *owner = c;
                    return &p;
                }
        return nullptr;
    }

    Object* receiver(Ref self, std::string_view what) const {
        Object* o = live(self);
        if (o == nullptr)
            throw std::invalid_argument(std::string(what) + " on " + label(self) + ", which is not a live object");
        return o;
    }

    // The receiver must be of the member's class, or of the class it extends.
    void checkReceiver(const Object& o, const Member& m) const {
        if (m.owner == nullptr) return;
        for (const Class* c = o.cls; c != nullptr; c = c->superclass)
            if (c == m.owner || (m.owner->extension && m.owner->name == c->name)) return;
        throw std::invalid_argument(m.declaration.text + " called on " + label(o.ref()) + ", not of its class");
    }

    Value invoke(Ref self, const Member& m, const std::vector<Value>& args, const Value* assigned) {
        const Declaration& d = m.declaration;
        if (d.name.empty()) throw std::invalid_argument("cannot call \"" + d.text + "\": its declaration does not parse");
        if (!argumentsFit(d.parameters, args))
            throw std::invalid_argument(d.text + " cannot take arguments " + kindsOf(args));
        WordList w;
        if (!m.shared) {
            const Object* o = receiver(self, d.text);
            checkReceiver(*o, m);
            w.push(Value::object(self), Kind::Reference);
        }
        for (std::size_t i = 0; i < d.parameters.size(); ++i) {
            const Parameter& p = d.parameters[i];
            w.push(i < args.size() ? args[i] : Value::nil(), p.isArray ? Kind::Reference : kindOfType(p.type));
        }
        NativeFunction fn = m.function;
        Kind result = kindOfType(d.resultType);
        if (assigned != nullptr) {
            if (m.setter == nullptr) throw std::invalid_argument(d.text + " has no setter");
            if (result != Kind::None && assigned->kind != result)
                throw std::invalid_argument(d.text + " cannot be assigned " + kindsOf({*assigned}));
            w.push(*assigned, assigned->kind);
            fn = m.setter;
            result = Kind::None;
        }
        if (fn == nullptr) throw std::invalid_argument(d.text + " has no native function");
        Value answer;
        callWithLibrary(m.owner, [&] { answer = callFor(result, fn, w); });
        return answer;
    }

    // Direct-access fields lie at the class's dataOffset plus param; one that
    // would reach past the object is refused rather than read.
    std::uint8_t* field(const Object& o, const Class& owner, const Property& p) const {
        const std::uint64_t end = std::uint64_t{owner.dataOffset} + p.param + fieldWidth(p.type);
        if (owner.dataOffset < kHeaderSize || end > o.size)
            throw std::invalid_argument("property " + p.name + " of " + owner.name + " lies outside " + label(o.ref()));
        return o.memory.get() + owner.dataOffset + p.param;
    }

    Value get(Ref self, std::string_view name) {
        const Object* o = receiver(self, name);
        const Class* owner = nullptr;
        const Property* p = findProperty(*o->cls, name, &owner);
        if (p == nullptr) throw std::invalid_argument(o->cls->name + " has no property " + std::string(name));
        const Kind kind = kindOfType(p->type);
        if (p->directGetter()) {
            const std::uint8_t* at = field(*o, *owner, *p);
            switch (kind) {
            case Kind::Boolean: return Value::boolean(*at != 0);
            case Kind::Integer: { std::int32_t v; std::memcpy(&v, at, 4); return Value::of(v); }
            case Kind::Double: { double v; std::memcpy(&v, at, 8); return Value::real64(v); }
            case Kind::Single: { float v; std::memcpy(&v, at, 4); return Value::real32(v); }
            default: { Ref v; std::memcpy(&v, at, 4); return Value::object(v); }
            }
        }
        if (p->getter == nullptr) throw std::invalid_argument("property " + p->name + " has no getter");
        WordList w;
        w.push(Value::object(self), Kind::Reference);
        Value answer;
        callWithLibrary(owner, [&] { answer = callFor(kind, p->getter, w); });
        return answer;
    }

    void set(Ref self, std::string_view name, const Value& value) {
        const Object* o = receiver(self, name);
        const Class* owner = nullptr;
        const Property* p = findProperty(*o->cls, name, &owner);
        if (p == nullptr) throw std::invalid_argument(o->cls->name + " has no property " + std::string(name));
        const Kind kind = kindOfType(p->type);
        if (value.kind != kind) throw std::invalid_argument("property " + p->name + " cannot take " + kindsOf({value}));
        if (p->directSetter()) {
            std::uint8_t* at = field(*o, *owner, *p);
            switch (kind) {
            case Kind::Boolean: *at = value.integer != 0 ? 1 : 0; break;
            case Kind::Integer: std::memcpy(at, &value.integer, 4); break;
            case Kind::Double: std::memcpy(at, &value.real, 8); break;
            case Kind::Single: { const float f = static_cast<float>(value.real); std::memcpy(at, &f, 4); break; }
            default: std::memcpy(at, &value.ref, 4); break;
            }
            return;
        }
        if (p->setter == nullptr) throw std::invalid_argument("property " + p->name + " is read-only");
        WordList w;
        w.push(Value::object(self), Kind::Reference);
        w.push(value, kind);
        callWithLibrary(owner, [&] { callFor(Kind::None, p->setter, w); });
    }
};

namespace {

HostState* g_state = nullptr;

// The 12-byte method tables that a library builds for an old host are its
// own and are never freed, by design.  Their addresses outlive the library
// here, so that a leak checker sees them as kept rather than lost.
std::vector<const void*>& neverFreedTables() {
    static auto* tables = new std::vector<const void*>;
    return *tables;
}

// ---- the services, as plain C-convention functions ----------------------------------

void serveRegisterPluginVersion(std::int32_t version) {
    HostState* s = g_state;
    if (s == nullptr) return;
    s->log.push_back("RegisterPluginVersion(" + std::to_string(version) + ")");
    if (s->current != nullptr) s->current->announcedVersion = version;
}

void servePluginRegisterClass(ClassDefinition* def) {
    HostState* s = g_state;
    if (s == nullptr) return;
    s->log.push_back("PluginRegisterClass(" + (def != nullptr ? text(def->className) : std::string("nil")) + ")");
    s->registerDefinition(def, false);
}

void servePluginRegisterClassExtension(ClassDefinition* def) {
    HostState* s = g_state;
    if (s == nullptr) return;
    s->log.push_back("PluginRegisterClassExtension(" + (def != nullptr ? text(def->className) : std::string("nil")) + ")");
    s->registerDefinition(def, true);
}

Ref servePluginNewInstance(const char* className) {
    HostState* s = g_state;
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
    HostState* s = g_state;
    if (s == nullptr) return;
    s->log.push_back("REALLockObject(" + s->label(object) + ")");
    s->lock(object, "REALLockObject");
}

void serveREALUnlockObject(Ref object) {
    HostState* s = g_state;
    if (s == nullptr) return;
    s->log.push_back("REALUnlockObject(" + s->label(object) + ")");
    s->unlock(object, "REALUnlockObject");
}

double serveREALGetRBVersion() {
    HostState* s = g_state;
    if (s == nullptr) return 0.0;
    s->log.push_back("REALGetRBVersion()");
    const double answer = s->config->version.value_or(0.0);
    VersionSeen& seen = s->versions[s->current];
    seen.askedSinceRegistration = true;
    seen.answer = answer;
    return answer;
}

std::uint32_t serveREALGetPropValueInt(Ref object, const char* name, std::int32_t* value) {
    HostState* s = g_state;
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

void* resolve(const char* entryName) {
    HostState* s = g_state;
    if (s == nullptr) return nullptr;
    const std::string entry = entryName != nullptr ? entryName : "nil";
    s->log.push_back("resolve " + entry);
    if (s->current != nullptr) s->current->resolved.push_back(entry);
    void* function = nullptr;
    for (const Service& service : kServices)
        if (entry == service.name) function = service.function;
    if (function == nullptr || s->config->absent.count(entry) != 0) return nullptr;
    if (entry == "REALGetRBVersion" && !s->config->version) return nullptr;
    const auto nulls = s->config->nullFirst.find(entry);
    if (nulls != s->config->nullFirst.end() && s->nullsServed[entry] < nulls->second) {
        ++s->nullsServed[entry];
        return nullptr;
    }
    return function;
}

// ---- loading ---------------------------------------------------------------------

#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string& error) {
    const UINT savedMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryW(widePath(path).c_str());
    SetErrorMode(savedMode);
    if (module == nullptr) error = "not a loadable library (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
}
void* findExport(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
bool alreadyResident(const std::string& path) { return GetModuleHandleW(widePath(path).c_str()) != nullptr; }
#else
void* openLibrary(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = std::string("not a loadable library (") + (why != nullptr ? why : "unknown") + ")";
    }
    return handle;
}
void* findExport(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
bool alreadyResident(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}
#endif

}  // namespace

// ---- Host ------------------------------------------------------------------------

struct Host::State : HostState {};

Host::Host(HostConfig config) : config_(std::move(config)), state_(nullptr) {
    if (g_state != nullptr) throw std::logic_error("simhost: only one Host may exist at a time");
    state_ = new State;
    state_->config = &config_;
    g_state = state_;
}

Host::~Host() {
    // Objects go first, without running plug-in code; then the libraries,
    // newest first, so that the next Host loads them afresh.
    state_->objects.clear();
    for (const auto& c : state_->classes)
        if (c->legacyMethods && c->record->methods != nullptr) neverFreedTables().push_back(c->record->methods);
    for (std::size_t i = state_->handles.size(); i-- > 0;)
        if (state_->handles[i] != nullptr) closeLibrary(state_->handles[i]);
    g_state = nullptr;
    delete state_;
}

Resolver Host::resolver() { return &resolve; }

Library& Host::load(const std::string& path) {
    if (std::FILE* f = openFile(path, "rb")) std::fclose(f);
    else throw LoadError(path + ": no such file");
    // A library that is still in the process keeps the static state of its
    // earlier start-up (binding slots, rewritten records): not a fresh load.
    if (alreadyResident(path)) {
        bool ours = false;
        for (const Library* l : state_->libraries) ours = ours || l->path == path;
        throw LoadError(path + (ours ? ": already loaded by this host"
                                     : ": still loaded in this process from an earlier start-up, so its static "
                                       "state is not fresh"));
    }
    std::string error;
    void* handle = openLibrary(path, error);
    if (handle == nullptr) throw LoadError(path + ": " + error);
    if (std::find(state_->handles.begin(), state_->handles.end(), handle) != state_->handles.end()) {
        closeLibrary(handle);
        throw LoadError(path + ": already loaded by this host");
    }
    auto main = reinterpret_cast<PluginMain>(findExport(handle, "REALPluginMain"));
    if (main == nullptr) {
        closeLibrary(handle);
        throw LoadError(path + ": no export REALPluginMain");
    }
    state_->handles.push_back(handle);
    Library& library = attach(path, main);
    library.name = fileNameOf(path);
    if (!state_->staleRecord.empty()) {
        const std::string why = state_->staleRecord;
        state_->staleRecord.clear();
        throw LoadError(path + ": " + why);
    }
    return library;
}

Library& Host::attach(const std::string& name, PluginMain pluginMain) {
    auto owned = std::make_unique<Library>();
    Library* library = owned.get();
    library->path = name;
    library->name = fileNameOf(name);
    state_->ownedLibraries.push_back(std::move(owned));
    state_->libraries.push_back(library);
    if (state_->handles.size() < state_->libraries.size()) state_->handles.push_back(nullptr);
    Library* saved = state_->current;
    state_->current = library;
    pluginMain(&resolve);
    state_->current = saved;
    return *library;
}

const std::vector<Library*>& Host::libraries() const { return state_->libraries; }

const Class* Host::findClass(std::string_view name) const {
    const Class* c = state_->findClass(name);
    return c != nullptr && c->library != nullptr ? c : nullptr;
}

Ref Host::newInstance(std::string_view className) {
    const Class* c = findClass(className);
    return c != nullptr ? state_->instantiate(*c) : nullptr;
}

Ref Host::newDate(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour, std::int32_t minute,
                  std::int32_t second) {
    Object* o = state_->allocate(&state_->dateClass, state_->dateClass.dataSize);
    const std::int32_t fields[] = {year, month, day, hour, minute, second};
    std::memcpy(o->memory.get() + kHeaderSize, fields, sizeof fields);
    return o->ref();
}

Ref Host::newString(std::string_view text) {
    Object* o = state_->allocate(&state_->stringClass, 0);
    o->text.assign(text);
    return o->ref();
}

std::string Host::stringText(Ref object) const {
    const Object* o = state_->live(object);
    return o != nullptr && o->cls == &state_->stringClass ? o->text : std::string();
}

void Host::lock(Ref object) { state_->lock(object, "lock"); }
void Host::unlock(Ref object) { state_->unlock(object, "unlock"); }

int Host::refCount(Ref object) const {
    const Object* o = state_->live(object);
    return o != nullptr ? o->references : 0;
}

bool Host::alive(Ref object) const { return state_->live(object) != nullptr; }

std::vector<Ref> Host::liveObjects() const {
    std::vector<Ref> out;
    for (const Object* o : state_->byId)
        if (!o->dead) out.push_back(o->ref());
    return out;
}

std::string Host::label(Ref object) const { return state_->label(object); }

const Class* Host::classOf(Ref object) const {
    const Object* o = state_->live(object);
    return o != nullptr ? o->cls : nullptr;
}

std::uint8_t* Host::instanceData(Ref object, const Class& cls) const {
    const Object* o = state_->live(object);
    if (o == nullptr || !HostState::inChain(o->cls, &cls)) return nullptr;
    return o->memory.get() + cls.dataOffset;
}

Value Host::call(Ref self, std::string_view member, const std::vector<Value>& args) {
    const Object* o = state_->receiver(self, member);
    const Member* m = state_->findMember(*o->cls, member, args, false);
    if (m == nullptr)
        throw std::invalid_argument(o->cls->name + " has no member " + std::string(member) + " taking " + kindsOf(args));
    return state_->invoke(self, *m, args, nullptr);
}

Value Host::callShared(std::string_view className, std::string_view member, const std::vector<Value>& args) {
    const Class* c = findClass(className);
    if (c == nullptr) throw std::invalid_argument("no registered class " + std::string(className));
    const Member* m = state_->findMember(*c, member, args, true);
    if (m == nullptr)
        throw std::invalid_argument(c->name + " has no shared member " + std::string(member) + " taking " + kindsOf(args));
    return state_->invoke(nullptr, *m, args, nullptr);
}

void Host::assign(Ref self, std::string_view member, const Value& value) { assign(self, member, {}, value); }

void Host::assign(Ref self, std::string_view member, const std::vector<Value>& args, const Value& value) {
    const Object* o = state_->receiver(self, member);
    const Member* m = state_->findMember(*o->cls, member, args, false);
    if (m == nullptr)
        throw std::invalid_argument(o->cls->name + " has no member " + std::string(member) + " taking " + kindsOf(args));
    state_->invoke(self, *m, args, &value);
}

Value Host::get(Ref self, std::string_view property) { return state_->get(self, property); }
void Host::set(Ref self, std::string_view property, const Value& value) { state_->set(self, property, value); }

Value Host::invoke(Ref self, const Member& member, const std::vector<Value>& args) {
    return state_->invoke(self, member, args, nullptr);
}

const Member* Host::findMember(const Class& cls, std::string_view member, const std::vector<Value>& args,
                               bool shared) const {
    return state_->findMember(cls, member, args, shared);
}

const std::vector<std::string>& Host::log() const { return state_->log; }

std::vector<std::string> Host::serviceCalls() const {
    std::vector<std::string> out;
    for (const std::string& line : state_->log)
        if (line.rfind("resolve ", 0) != 0) out.push_back(line);
    return out;
}

void Host::clearLog() { state_->log.clear(); }
const std::vector<Fault>& Host::faults() const { return state_->faults; }
const std::vector<std::string>& Host::refusals() const { return state_->refusals; }
const std::vector<std::string>& Host::lifecycle() const { return state_->lifecycle; }

bool Property::directGetter() const { return getter == DIRECT_ACCESS; }
bool Property::directSetter() const { return setter == DIRECT_ACCESS; }

}  // namespace simhost
