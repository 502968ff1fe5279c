// The record validator: checks the records a library registered against the
// rules of the record format, one violation per fault found.
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "simhost.h"

namespace simhost {

std::string Violation::toString() const {
    return printable(library) + ": " + printable(className) + ": " + printable(record) + ": " + printable(what);
}

namespace {

// Strings are printable ASCII with single blanks between words; the reason
// for the first fault, or empty.
std::string stringFault(const PluginString& s) {
    if (!s.readable()) return s.fault();
    const std::string_view v(s.text);
    if (v.empty()) return "is empty";
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto c = static_cast<unsigned char>(v[i]);
        char where[64];
        if (c < 0x20 || c > 0x7E) {
            std::snprintf(where, sizeof where, "has the non-printable byte 0x%02X at column %zu", c, i + 1);
            return where;
        }
        if (c == ' ' && i == 0) return "begins with a blank";
        if (c == ' ' && i + 1 < v.size() && v[i + 1] == ' ') {
            std::snprintf(where, sizeof where, "has two blanks at column %zu", i + 1);
            return where;
        }
    }
    if (v.back() == ' ') return "ends with a blank";
    return {};
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Two records conflict when they share a name and their parameter types.
std::string signatureOf(const Declaration& d) {
    std::string key = d.name + "(";
    for (const Parameter& p : d.parameters) key += lower(p.type) + (p.isArray ? "()" : "") + ",";
    return key + ")";
}

class Checker {
public:
    Checker(const Library& library, const Class& cls, std::vector<Violation>& out)
        : library_(library), cls_(cls), out_(out) {}

    // `rule` names the kind of fault for tools that sort or look them up.
    void report(const char* rule, const std::string& record, const std::string& what) {
        out_.push_back(Violation{library_.name, cls_.name.empty() ? std::string("-") : cls_.name, record, what, rule});
    }

    void string(const std::string& record, const char* field, const PluginString& s) {
        const std::string why = stringFault(s);
        if (!why.empty()) report("record-string", record, std::string(field) + " " + why);
    }

    // The words the libraries leave 0, as the record format's table names them.
    template <class Record>
    void reserved(const std::string& record, const Record& words) {
        for (const RecordField& field : recordFields<Record>()) {
            if (field.kind != FieldKind::Reserved) continue;
            const std::uint32_t value = recordWord(words, field);
            if (value != 0) report("record-reserved", record, std::string(field.name) + " is " + std::to_string(value) + ", not 0");
        }
    }

    // A table pointer is null exactly when its count is 0.
    void table(const RecordTable& t) {
        const void* p = tablePointer(cls_.definition.words, t);
        const std::uint32_t n = tableCount(cls_.definition.words, t);
        if (p == nullptr && n != 0)
            report("record-table", "class", std::string(t.pointerField) + " is null but " + t.countField + " is " + std::to_string(n));
        if (p != nullptr && n == 0) report("record-table", "class", std::string(t.pointerField) + " is set but " + t.countField + " is 0");
    }

    // A declaration line: its string, then its grammar.  Answers the parsed
    // form, or nullopt.
    std::optional<Declaration> declaration(const std::string& record, const PluginString& line, Form form) {
        const std::string why = stringFault(line);
        if (!why.empty()) {
            report("record-declaration", record, "declaration " + why);
            return std::nullopt;
        }
        std::string error;
        auto d = parseDeclaration(line.text, form, &error);
        if (!d) report("record-declaration", record, "declaration \"" + line.text + "\" does not parse: " + error);
        return d;
    }

    // ---- one record of each kind: its checks, and the key by which two
    // records of its table conflict (none when it has no name to compare) ----

    std::optional<std::string> check(const std::string& record, const PropertyRead& p) {
        reserved(record, p.words);
        string(record, "name", p.name);
        string(record, "type", p.type);
        if (p.words.getter == nullptr) report("record-null-function", record, "getter is null");
        const std::uint32_t dataSize = cls_.definition.words.instanceDataSize;
        if ((p.words.getter == DIRECT_ACCESS || p.words.setter == DIRECT_ACCESS) && p.type.readable()) {
            const std::uint32_t width = fieldWidth(p.type.text);
            if (std::uint64_t{p.words.param} + width > dataSize)
                report("record-field-bounds", record, "direct-access field at offset " + std::to_string(p.words.param) + " (" + std::to_string(width) + (width == 1 ? " byte" : " bytes") + ") lies outside the class's " + std::to_string(dataSize) + " bytes of instance data");
        }
        if (!p.name.readable()) return std::nullopt;
        return p.name.text;
    }

    std::optional<std::string> check(const std::string& record, const MethodRead& m) {
        if (m.words.function == nullptr) report("record-null-function", record, "function is null");
        // Only a property's getter and setter may say "direct access";
        // here the host would call the address -1.
        if (m.words.function == DIRECT_ACCESS) report("record-null-function", record, "function is -1");
        if (m.words.setter == DIRECT_ACCESS) report("record-null-function", record, "setter is -1");
        const auto d = declaration(record, m.declaration, Form::Method);
        if (!d) return std::nullopt;
        return signatureOf(*d);
    }

    std::optional<std::string> check(const std::string& record, const EventRead& e) {
        reserved(record, e.words);
        const auto d = declaration(record, e.declaration, Form::Event);
        if (!d) return std::nullopt;
        return d->name;
    }

    std::optional<std::string> check(const std::string& record, const ConstantRead& k) {
        reserved(record, k.words);
        const auto d = declaration(record, k.declaration, Form::Constant);
        if (!d) return std::nullopt;
        // Decimal values are signed; "&h" values may use all 32 bits.
        if (d->value < INT32_MIN || d->value > static_cast<std::int64_t>(UINT32_MAX))
            report("record-declaration", record, "value " + std::to_string(d->value) + " does not fit 32 bits");
        return d->name;
    }

    // The records of one table as registration read them, each checked, and
    // no two with one key.
    template <class Read>
    void records(const RecordTable& t, const std::vector<Read>& reads) {
        std::map<std::string, std::size_t> seen;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            const std::string record = std::string(t.recordName) + " " + std::to_string(i);
            const std::optional<std::string> key = check(record, reads[i]);
            if (!key) continue;
            const auto [it, fresh] = seen.emplace(*key, i);
            if (!fresh) report("record-conflict", record, "conflicts with " + std::string(t.recordName) + " " + std::to_string(it->second));
        }
    }

    // Only what registration read is checked: a table whose count the host
    // refused, or that it could not read, is never followed here.
    void run() {
        const DefinitionRead& read = cls_.definition;
        const ClassDefinition& def = read.words;
        if (cls_.refused) report("registration-refused", "class", "refused: " + cls_.refusal);
        if (def.formatVersion != static_cast<std::uint32_t>(library_.announcedVersion))
            report("record-format-version", "class", "formatVersion is " + std::to_string(def.formatVersion) + (library_.announcedVersion != 0 ? ", but the library announced " + std::to_string(library_.announcedVersion) : ", but the library announced no version"));
        string("class", "className", read.className);
        if (def.superclassName != nullptr) string("class", "superclassName", read.superclassName);
        reserved("class", def);
        if (def.constructor == DIRECT_ACCESS) report("record-null-function", "class", "constructor is -1");
        if (def.destructor == DIRECT_ACCESS) report("record-null-function", "class", "destructor is -1");

        for (const RecordTable& t : kRecordTables) {
            table(t);
            switch (t.kind) {
            case TableKind::Properties: records(t, read.properties); break;
            case TableKind::Methods: records(t, read.methods); break;
            case TableKind::SharedMethods: records(t, read.sharedMethods); break;
            case TableKind::Events: records(t, read.events); break;
            case TableKind::Constants: records(t, read.constants); break;
            }
        }
    }

private:
    const Library& library_;
    const Class& cls_;
    std::vector<Violation>& out_;
};

}  // namespace

std::vector<Violation> validate(const Library& library) {
    std::vector<Violation> out;
    for (const Class* c : library.classes) Checker(library, *c, out).run();
    out.insert(out.end(), library.outOfTurn.begin(), library.outOfTurn.end());
    return out;
}

}  // namespace simhost
