// The registry: reading the definitions a plug-in hands over, as the host
// reads them, and registering its classes.
#include "host_state.h"

namespace simhost {

namespace {

std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

HostState::HostState() {
    dateClass.name = "Date";
    dateClass.dataSize = sizeof(std::int32_t) * std::size(kDateFields);
    dateClass.dataOffset = kHeaderSize;
    stringClass.name = "String";
    stringClass.dataOffset = kHeaderSize;
    registered = {&dateClass, &stringClass};
}

const Class* HostState::findClass(std::string_view name) const {
    for (const Class* c : registered)
        if (c->name == name) return c;
    return nullptr;
}

std::uint32_t HostState::chainSize(const Class* c) {
    std::uint32_t size = 0;
    for (; c != nullptr; c = c->superclass) size += c->dataSize;
    return size;
}

Class* HostState::readDefinition(ClassDefinition* def, bool extension) {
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
    c->legacyMethods = !seen.askedSinceRegistration || seen.answer < kFirstHostWithMethodFlags;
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

void HostState::refuse(Class* c, std::string why) {
    c->refused = true;
    c->refusal = why;
    refusals.push_back((c->library != nullptr ? c->library->name + ": " : std::string()) + why);
}

void HostState::registerDefinition(ClassDefinition* def, bool extension) {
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

}  // namespace simhost
