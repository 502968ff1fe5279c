// The registry: reading the definitions a plug-in hands over, as the host
// reads them, and registering its classes.  Every byte of a record is read
// once, here, through the probe of plug-in memory; what could not be read,
// or reaches past the host's limits, refuses the class with the reason.
#include "registry.h"

#include <cstring>
#include <iterator>

#include "objects.h"

namespace simhost {

namespace {

// Reads `count` records of `recordBytes` each at `table` into `into`, one
// callback per record; answers the empty string, or why the table was not
// read whole (the records before the fault are kept).
template <class Decode>
std::string readTable(const char* field, const void* table, std::uint32_t count, std::size_t recordBytes,
                      Decode&& decode) {
    if (table == nullptr || count == 0 || count > kMaxRecordsPerTable) return {};
    std::vector<unsigned char> bytes(std::size_t{count} * recordBytes);
    std::uint32_t readable = count;
    if (!readPluginMemory(table, bytes.data(), bytes.size())) {
        // Record by record, to keep what can be read and name the first that cannot.
        const auto* at = static_cast<const unsigned char*>(table);
        for (readable = 0; readable < count; ++readable)
            if (!readPluginMemory(at + std::size_t{readable} * recordBytes, bytes.data() + std::size_t{readable} * recordBytes,
                                  recordBytes))
                break;
    }
    for (std::uint32_t i = 0; i < readable; ++i) decode(bytes.data() + std::size_t{i} * recordBytes, i);
    if (readable == count) return {};
    const auto address = reinterpret_cast<std::uintptr_t>(table) + std::uint64_t{readable} * recordBytes;
    return std::string(field) + " record " + std::to_string(readable) + " of " + std::to_string(count) + " at " +
           addressText(static_cast<std::uintptr_t>(address)) + " cannot be read";
}

template <class Record>
Record copyOf(const unsigned char* bytes) {
    Record r;
    std::memcpy(&r, bytes, sizeof r);
    return r;
}

Declaration declarationOf(const PluginString& line, Form form) {
    if (line.readable())
        if (auto d = parseDeclaration(line.text, form)) return *d;
    Declaration d;
    d.form = form;
    d.text = line.text;
    return d;
}

// The first record count beyond the host's limit, as "methodCount 5000 is
// beyond ..."; empty when every count is within it.
std::string countBeyondLimit(const ClassDefinition& d) {
    const std::pair<const char*, std::uint32_t> counts[] = {
        {"propertyCount", d.propertyCount}, {"methodCount", d.methodCount}, {"eventCount", d.eventCount}, {"constantCount", d.constantCount}, {"sharedMethodCount", d.sharedMethodCount}};
    for (const auto& [field, count] : counts)
        if (count > kMaxRecordsPerTable)
            return std::string(field) + " " + std::to_string(count) + " is beyond the host's limit of " +
                   std::to_string(kMaxRecordsPerTable) + " records";
    return {};
}

// The first native function of the record that the host could not call:
// "method 1's function 0x00000004 is not in executable memory"; empty when
// every one is null, direct access or code.
std::string unrunnableFunction(const Class& c) {
    std::string why;
    const auto check = [&why](const std::string& what, NativeFunction f) {
        if (!why.empty() || f == nullptr || f == DIRECT_ACCESS) return;
        if (!isExecutable(reinterpret_cast<const void*>(f)))
            why = what + " " + addressText(reinterpret_cast<std::uintptr_t>(f)) + " is not in executable memory";
    };
    check("the constructor", c.constructor);
    check("the destructor", c.destructor);
    for (const Property& p : c.properties) {
        check("property " + std::to_string(p.index) + "'s getter", p.getter);
        check("property " + std::to_string(p.index) + "'s setter", p.setter);
    }
    for (const auto* table : {&c.methods, &c.sharedMethods})
        for (const Member& m : *table) {
            const std::string record = (m.shared ? "shared method " : "method ") + std::to_string(m.index);
            check(record + "'s function", m.function);
            check(record + "'s setter", m.setter);
        }
    return why;
}

// Reads the record's tables and strings into `c`; why they could not be
// read whole, or empty.
std::string readDefinition(Class& c, const ClassDefinition& words) {
    DefinitionRead& d = c.definition;
    d.words = words;
    d.className = readPluginString(words.className);
    d.superclassName = readPluginString(words.superclassName);
    c.name = d.className.text;
    c.superclassName = d.superclassName.readable() ? d.superclassName.text : std::string();
    c.dataSize = words.instanceDataSize;
    c.constructor = words.constructor;
    c.destructor = words.destructor;

    std::string fault = countBeyondLimit(words);
    const auto keep = [&fault](std::string why) {
        if (fault.empty()) fault = std::move(why);
    };
    keep(readTable("properties", words.properties, words.propertyCount, sizeof(PropertyDefinition),
                   [&](const unsigned char* bytes, std::uint32_t i) {
                       PropertyRead p;
                       p.words = copyOf<PropertyDefinition>(bytes);
                       p.name = readPluginString(p.words.name);
                       p.type = readPluginString(p.words.type);
                       Property q;
                       q.name = p.name.text;
                       q.type = p.type.text;
                       q.flags = p.words.flags;
                       q.getter = p.words.getter;
                       q.setter = p.words.setter;
                       q.param = p.words.param;
                       q.index = i;
                       c.properties.push_back(q);
                       d.properties.push_back(std::move(p));
                   }));
    const auto methodTable = [&](const char* field, const void* table, std::uint32_t count, bool legacy, bool shared,
                                 std::vector<MethodRead>& reads, std::vector<Member>& members) {
        return readTable(field, table, count, methodRecordBytes(legacy), [&](const unsigned char* bytes, std::uint32_t i) {
            MethodRead r;
            r.words = methodRecordAt(bytes, 0, legacy);
            r.declaration = readPluginString(r.words.declaration);
            Member m;
            m.function = r.words.function;
            m.setter = r.words.setter;
            m.flags = r.words.flags;
            m.index = i;
            m.shared = shared;
            m.owner = &c;
            m.declaration = declarationOf(r.declaration, Form::Method);
            members.push_back(std::move(m));
            reads.push_back(std::move(r));
        });
    };
    keep(methodTable("methods", words.methods, words.methodCount, c.legacyMethods, false, d.methods, c.methods));
    keep(methodTable("sharedMethods", words.sharedMethods, words.sharedMethodCount, false, true, d.sharedMethods,
                     c.sharedMethods));
    keep(readTable("events", words.events, words.eventCount, sizeof(EventDefinition),
                   [&](const unsigned char* bytes, std::uint32_t) {
                       EventRead e;
                       e.words = copyOf<EventDefinition>(bytes);
                       e.declaration = readPluginString(e.words.declaration);
                       c.events.push_back(declarationOf(e.declaration, Form::Event));
                       d.events.push_back(std::move(e));
                   }));
    keep(readTable("constants", words.constants, words.constantCount, sizeof(ConstantDefinition),
                   [&](const unsigned char* bytes, std::uint32_t) {
                       ConstantRead k;
                       k.words = copyOf<ConstantDefinition>(bytes);
                       k.declaration = readPluginString(k.words.declaration);
                       c.constants.push_back(declarationOf(k.declaration, Form::Constant));
                       d.constants.push_back(std::move(k));
                   }));
    return fault;
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::uint64_t chainSize(const Class* c) {
    std::uint64_t size = 0;
    for (; c != nullptr; c = c->superclass) size += c->dataSize;
    return size;
}

Registry::Registry() {
    dateClass_.name = "Date";
    dateClass_.dataSize = sizeof(std::int32_t) * std::size(kDateFields);
    dateClass_.dataOffset = kHeaderSize;
    stringClass_.name = "String";
    stringClass_.dataOffset = kHeaderSize;
    registered_ = {&dateClass_, &stringClass_};
}

Library& Registry::addLibrary(const std::string& path, void* handle) {
    auto library = std::make_unique<Library>();
    library->path = path;
    library->name = fileNameOf(path);
    return *libraries_.emplace_back(LoadedLibrary{std::move(library), handle, std::nullopt}).library;
}

void Registry::identify(const Library& library, const FileIdentity& file) {
    for (LoadedLibrary& l : libraries_)
        if (l.library.get() == &library) l.file = file;
}

const Class* Registry::findClass(std::string_view name) const {
    for (const Class* c : registered_)
        if (c->name == name) return c;
    return nullptr;
}

std::vector<const void*> Registry::legacyMethodTables() const {
    std::vector<const void*> tables;
    for (const auto& c : classes_)
        if (c->legacyMethods && c->definition.words.methods != nullptr) tables.push_back(c->definition.words.methods);
    return tables;
}

void Registry::refuse(Class* c, const std::string& why) {
    c->refused = true;
    c->refusal = why;
    refusals_.push_back((c->library != nullptr ? c->library->name + ": " : std::string()) + why);
}

void Registry::add(ClassDefinition* def, const ClassDefinition& words, Library& library, bool extension,
                   bool legacyMethods) {
    auto owned = std::make_unique<Class>();
    Class* c = owned.get();
    classes_.push_back(std::move(owned));
    c->library = &library;
    c->record = def;
    c->extension = extension;
    c->legacyMethods = legacyMethods;
    const std::string unreadable = readDefinition(*c, words);
    library.classes.push_back(c);

    for (const auto& other : classes_)
        if (other.get() != c && other->record == def)
            return refuse(c, "the record at " + addressText(reinterpret_cast<std::uintptr_t>(def)) +
                                 " was handed over before, as " + (other->name.empty() ? "-" : other->name) +
                                 "; a record is registered once");
    if (words.dataOffset != 0)
        return refuse(c, "dataOffset is " + std::to_string(words.dataOffset) +
                             " before registration; a record's dataOffset is 0 until the host writes it");
    if (!c->definition.className.readable()) return refuse(c, "className " + c->definition.className.fault());
    if (!unreadable.empty()) return refuse(c, c->name + ": " + unreadable);
    if (words.superclassName != nullptr && !c->definition.superclassName.readable())
        return refuse(c, c->name + ": superclassName " + c->definition.superclassName.fault());
    // A call through a pointer that is not code would take the host down.
    if (const std::string why = unrunnableFunction(*c); !why.empty()) return refuse(c, c->name + ": " + why);

    if (extension) {
        if (findClass(c->name) == nullptr) return refuse(c, "extension of " + c->name + ", which the host does not have");
        extensions_.push_back(c);
        return;
    }
    if (findClass(c->name) != nullptr) return refuse(c, c->name + " is already registered");
    if (!c->superclassName.empty()) {
        const Class* super = findClass(c->superclassName);
        if (super == nullptr || super->library == nullptr)
            return refuse(c, c->name + ": superclass " + c->superclassName + " is not registered");
        c->superclass = super;
    }
    // Sizes add up in 64 bits: a chain of large sizes must not wrap into a
    // small object that the plug-in then writes past.
    const std::uint64_t total = chainSize(c);
    if (total > kMaxInstanceBytes)
        return refuse(c, c->name + ": " + std::to_string(total) + " bytes of instance data" +
                             (c->superclass != nullptr ? " along its chain" : "") + " are more than the host's limit of " +
                             std::to_string(kMaxInstanceBytes));
    const std::uint32_t offset = kHeaderSize + static_cast<std::uint32_t>(chainSize(c->superclass));
    if (!writePluginMemory(&def->dataOffset, &offset, sizeof offset))
        return refuse(c, c->name + ": the record at " + addressText(reinterpret_cast<std::uintptr_t>(def)) +
                             " is not writable, so the host cannot write its dataOffset");
    c->dataOffset = offset;
    registered_.push_back(c);
}

}  // namespace simhost
