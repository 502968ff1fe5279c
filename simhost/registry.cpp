// The registry: reading the definitions a plug-in hands over, as the host
// reads them, and registering its classes.  Every byte of a record is read
// once, here, through the probe of plug-in memory; what could not be read,
// or reaches past the host's limits, refuses the class with the reason.
#include "registry.h"

#include <algorithm>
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
    // A run of records at a time, so that a count far beyond the records
    // there costs what is there, not a buffer and a read of the whole count.
    constexpr std::uint32_t kRecordsPerRead = 64;
    const auto* at = static_cast<const unsigned char*>(table);
    std::vector<unsigned char> bytes;
    std::uint32_t readable = 0;
    while (readable < count) {
        const std::uint32_t run = std::min(count - readable, kRecordsPerRead);
        const std::size_t offset = std::size_t{readable} * recordBytes;
        bytes.resize(offset + std::size_t{run} * recordBytes);
        if (readPluginMemory(at + offset, bytes.data() + offset, std::size_t{run} * recordBytes)) {
            readable += run;
            continue;
        }
        // Record by record, to keep what can be read and name the first that cannot.
        const std::uint32_t end = readable + run;
        while (readable < end && readPluginMemory(at + std::size_t{readable} * recordBytes,
                                                  bytes.data() + std::size_t{readable} * recordBytes, recordBytes))
            ++readable;
        if (readable < end) break;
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
    for (const RecordField& field : recordFields<ClassDefinition>()) {
        if (field.kind != FieldKind::Count) continue;
        const std::uint32_t count = recordWord(d, field);
        if (count > kMaxRecordsPerTable)
            return std::string(field.name) + " " + std::to_string(count) + " is beyond the host's limit of " +
                   std::to_string(kMaxRecordsPerTable) + " records";
    }
    return {};
}

// The first native function of the record that the host could not call:
// "method 1's function 0x00000004 is not in executable memory"; empty when
// every one is null, code, or direct access where a property's getter or
// setter stands.  Anywhere else -1 is no function: the host would jump to it.
std::string unrunnableFunction(const Class& c) {
    std::string why;
    const auto check = [&why](const std::string& what, NativeFunction f, bool directAllowed = false) {
        if (!why.empty() || f == nullptr || (directAllowed && f == DIRECT_ACCESS)) return;
        if (f == DIRECT_ACCESS)
            why = what + " is -1, which only a property's getter or setter may be";
        else if (!isExecutable(reinterpret_cast<const void*>(f)))
            why = what + " " + addressText(reinterpret_cast<std::uintptr_t>(f)) + " is not in executable memory";
    };
    check("the constructor", c.constructor);
    check("the destructor", c.destructor);
    for (const Property& p : c.properties) {
        check("property " + std::to_string(p.index) + "'s getter", p.getter, true);
        check("property " + std::to_string(p.index) + "'s setter", p.setter, true);
    }
    for (const auto* table : {&c.methods, &c.sharedMethods})
        for (const Member& m : *table) {
            const std::string record = (m.shared ? "shared method " : "method ") + std::to_string(m.index);
            check(record + "'s function", m.function);
            check(record + "'s setter", m.setter);
        }
    return why;
}

// Record `i` of a table of kind `kind`, its strings read, kept in `c` as the
// host read it and as the registry uses it.
void readRecord(Class& c, TableKind kind, const unsigned char* bytes, std::uint32_t i) {
    DefinitionRead& d = c.definition;
    const auto declarations = [bytes]<class Read>(std::vector<Read>& reads, std::vector<Declaration>& kept, Form form) {
        Read& r = reads.emplace_back();
        std::memcpy(&r.words, bytes, sizeof r.words);
        r.declaration = readPluginString(r.words.declaration);
        kept.push_back(declarationOf(r.declaration, form));
    };
    switch (kind) {
    case TableKind::Properties: {
        PropertyRead& p = d.properties.emplace_back();
        p.words = copyOf<PropertyDefinition>(bytes);
        p.name = readPluginString(p.words.name);
        p.type = readPluginString(p.words.type);
        c.properties.push_back(Property{.name = p.name.text,
                                        .type = p.type.text,
                                        .flags = p.words.flags,
                                        .getter = p.words.getter,
                                        .setter = p.words.setter,
                                        .param = p.words.param,
                                        .index = i});
        return;
    }
    case TableKind::Methods:
    case TableKind::SharedMethods: {
        const bool shared = kind == TableKind::SharedMethods;
        MethodRead& r = (shared ? d.sharedMethods : d.methods).emplace_back();
        r.words = methodRecordAt(bytes, 0, !shared && c.legacyMethods);
        r.declaration = readPluginString(r.words.declaration);
        (shared ? c.sharedMethods : c.methods)
            .push_back(Member{.declaration = declarationOf(r.declaration, Form::Method),
                              .function = r.words.function,
                              .setter = r.words.setter,
                              .flags = r.words.flags,
                              .index = i,
                              .shared = shared,
                              .owner = &c});
        return;
    }
    case TableKind::Events: return declarations(d.events, c.events, Form::Event);
    case TableKind::Constants: return declarations(d.constants, c.constants, Form::Constant);
    }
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
    c.formatVersion = words.formatVersion;
    c.flags = words.classFlags;
    c.constructor = words.constructor;
    c.destructor = words.destructor;

    std::string fault = countBeyondLimit(words);
    for (const RecordTable& table : kRecordTables) {
        // Only `methods` may hold the 12-byte records of an old host.
        const bool legacy = table.kind == TableKind::Methods && c.legacyMethods;
        std::string why = readTable(table.pointerField, tablePointer(words, table), tableCount(words, table),
                                    legacy ? methodRecordBytes(true) : table.recordBytes,
                                    [&](const unsigned char* bytes, std::uint32_t i) { readRecord(c, table.kind, bytes, i); });
        if (fault.empty()) fault = std::move(why);
    }
    return fault;
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::uint64_t chainSize(const Class* c) {
    // A registered class's own data lies at its dataOffset, after its
    // chain's: the walk stops at the first class the host placed.
    std::uint64_t size = 0;
    for (; c != nullptr; c = c->superclass) {
        size += c->dataSize;
        if (c->dataOffset >= kHeaderSize) return size + (c->dataOffset - kHeaderSize);
    }
    return size;
}

Registry::Registry() {
    dateClass_.name = "Date";
    dateClass_.dataSize = sizeof(std::int32_t) * std::size(kDateFields);
    dateClass_.dataOffset = kHeaderSize;
    stringClass_.name = "String";
    stringClass_.dataOffset = kHeaderSize;
    registered_ = {&dateClass_, &stringClass_};
    for (const Class* c : registered_) byName_.emplace(c->name, c);
}

Library& Registry::addLibrary(const std::string& path, void* handle) {
    auto library = std::make_unique<Library>();
    library->path = path;
    library->name = fileNameOf(path);
    return *libraries_.emplace_back(LoadedLibrary{std::move(library), handle, std::nullopt, std::nullopt}).library;
}

void Registry::identify(const Library& library, PluginFile file) {
    for (LoadedLibrary& l : libraries_)
        if (l.library.get() == &library) {
            l.file = file.identity();
            l.held.emplace(std::move(file));
            return;
        }
}

const Class* Registry::findClass(std::string_view name) const {
    const auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : it->second;
}

const std::vector<const Class*>& Registry::extensionsOf(std::string_view name) const {
    static const std::vector<const Class*> none;
    const auto it = extensionsByName_.find(std::string(name));
    return it == extensionsByName_.end() ? none : it->second;
}

std::vector<const void*> Registry::legacyMethodTables() const {
    std::vector<const void*> tables;
    for (const auto& c : classes_)
        if (c->legacyMethods && c->definition.words.methods != nullptr) tables.push_back(c->definition.words.methods);
    return tables;
}

void Registry::refuse(Class* c, RefusalCause cause, const std::string& why) {
    c->refused = true;
    c->refusalCause = cause;
    c->refusal = why;
    refusals_.push_back((c->library != nullptr ? c->library->name + ": " : std::string()) + why);
}

void Registry::add(ClassDefinition* def, const ClassDefinition& words, Library& library, bool extension,
                   bool legacyMethods, bool versionAsked, std::uint32_t movedBy) {
    auto owned = std::make_unique<Class>();
    Class* c = owned.get();
    classes_.push_back(std::move(owned));
    c->library = &library;
    c->record = def;
    c->extension = extension;
    c->legacyMethods = legacyMethods;
    c->versionAsked = versionAsked;
    const std::string unreadable = readDefinition(*c, words);
    library.classes.push_back(c);

    if (const auto [earlier, fresh] = byRecord_.emplace(def, c); !fresh) {
        const Class* other = earlier->second;
        return refuse(c, RefusalCause::HandedTwice, "the record at " + addressText(reinterpret_cast<std::uintptr_t>(def)) + " was handed over before, as " + (other->name.empty() ? "-" : other->name) + "; a record is registered once");
    }
    if (words.dataOffset != 0)
        return refuse(c, RefusalCause::DataOffsetWritten, "dataOffset is " + std::to_string(words.dataOffset) + " before registration; a record's dataOffset is 0 until the host writes it");
    if (!c->definition.className.readable()) return refuse(c, RefusalCause::Unreadable, "className " + c->definition.className.fault());
    if (!unreadable.empty()) return refuse(c, RefusalCause::Unreadable, c->name + ": " + unreadable);
    if (words.superclassName != nullptr && !c->definition.superclassName.readable())
        return refuse(c, RefusalCause::Unreadable, c->name + ": superclassName " + c->definition.superclassName.fault());
    // A call through a pointer that is not code would take the host down.
    if (const std::string why = unrunnableFunction(*c); !why.empty())
        return refuse(c, RefusalCause::NotCode, c->name + ": " + why);

    if (extension) {
        if (findClass(c->name) == nullptr) return refuse(c, RefusalCause::UnknownExtended, "extension of " + c->name + ", which the host does not have");
        extensions_.push_back(c);
        extensionsByName_[c->name].push_back(c);
        return;
    }
    if (findClass(c->name) != nullptr) return refuse(c, RefusalCause::NameTaken, c->name + " is already registered");
    if (!c->superclassName.empty()) {
        const Class* super = findClass(c->superclassName);
        if (super == nullptr || super->library == nullptr) {
            refuse(c, RefusalCause::SuperclassMissing, c->name + ": superclass " + c->superclassName + " is not registered");
            beforeSuperclass_.emplace_back(c, refusals_.size() - 1);
            return;
        }
        c->superclass = super;
    }
    // Sizes add up in 64 bits: a chain of large sizes must not wrap into a
    // small object that the plug-in then writes past.
    const std::uint64_t total = chainSize(c);
    if (total > kMaxInstanceBytes)
        return refuse(c, RefusalCause::TooLarge, c->name + ": " + std::to_string(total) + " bytes of instance data" + (c->superclass != nullptr ? " along its chain" : "") + " are more than the host's limit of " + std::to_string(kMaxInstanceBytes));
    const std::uint32_t offset =
        kHeaderSize + (c->superclass != nullptr ? static_cast<std::uint32_t>(chainSize(c->superclass)) : movedBy);
    if (!writePluginMemory(&def->dataOffset, &offset, sizeof offset))
        return refuse(c, RefusalCause::NotWritable, c->name + ": the record at " + addressText(reinterpret_cast<std::uintptr_t>(def)) + " is not writable, so the host cannot write its dataOffset");
    c->dataOffset = offset;
    registered_.push_back(c);
    byName_.emplace(c->name, c);
    // The host took the superclass too late for these: say so, rather than
    // that it is not registered.
    for (const auto& [child, at] : beforeSuperclass_)
        if (child->superclassName == c->name) {
            child->refusalCause = RefusalCause::SuperclassLater;
            child->refusal = child->name + ": superclass " + c->name + " is registered after its subclass; register it first";
            refusals_[at] = (child->library != nullptr ? child->library->name + ": " : std::string()) + child->refusal;
        }
}

}  // namespace simhost
