// The record validator: checks the records a library registered against the
// rules of the record format, one violation per fault found.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "simhost.h"

namespace simhost {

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

// Findings of one rule listed for one table of a class; the rest are counted.
constexpr std::size_t kListedPerRuleAndTable = 16;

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
    Checker(const Library& library, const Class& cls, std::vector<Finding>& out)
        : library_(library), cls_(cls), out_(out) {}

    // Within one table, the first findings of each rule are listed and the
    // rest counted: a table of thousands of records that share one fault
    // is a few lines and a count, not a line a record.
    void report(Rule rule, Place place, std::string reason) {
        if (place.isRecord() && ++inTable_[rule] > kListedPerRuleAndTable) return;
        out_.push_back(Finding{rule, std::move(place), std::move(reason)});
    }

    // A record of the class by its table and index, with the member as a
    // program names it when its string could be read: the declaration of a
    // method or event, the name of a property or constant.
    Place at(PlaceKind kind, std::size_t index = 0) const {
        Place place{kind, cls_.name, index, {}};
        const DefinitionRead& read = cls_.definition;
        const auto text = [](const PluginString& s) { return s.readable() ? s.text : std::string(); };
        switch (kind) {
        case PlaceKind::Property: place.member = text(read.properties[index].name); break;
        case PlaceKind::Method: place.member = text(read.methods[index].declaration); break;
        case PlaceKind::SharedMethod: place.member = text(read.sharedMethods[index].declaration); break;
        case PlaceKind::Event: place.member = text(read.events[index].declaration); break;
        case PlaceKind::Constant:
            place.member = index < cls_.constants.size() && !cls_.constants[index].name.empty()
                               ? cls_.constants[index].name
                               : text(read.constants[index].declaration);
            break;
        default: break;
        }
        return place;
    }

    void string(const Place& place, const char* field, const PluginString& s) {
        const std::string why = stringFault(s);
        if (!why.empty()) report(Rule::RecordString, place, std::string(field) + " " + why);
    }

    // The words the libraries leave 0, as the record format's table names them.
    template <class Record>
    void reserved(const Place& place, const Record& words) {
        for (const RecordField& field : recordFields<Record>()) {
            if (field.kind != FieldKind::Reserved) continue;
            const std::uint32_t value = recordWord(words, field);
            if (value != 0)
                report(Rule::RecordReserved, place, std::string(field.name) + " is " + std::to_string(value) + ", not 0");
        }
    }

    // A table pointer is null exactly when its count is 0.
    void table(const RecordTable& t) {
        const void* p = tablePointer(cls_.definition.words, t);
        const std::uint32_t n = tableCount(cls_.definition.words, t);
        if (p == nullptr && n != 0)
            report(Rule::RecordTable, at(PlaceKind::Class), std::string(t.pointerField) + " is null but " + t.countField + " is " + std::to_string(n));
        if (p != nullptr && n == 0)
            report(Rule::RecordTable, at(PlaceKind::Class), std::string(t.pointerField) + " is set but " + t.countField + " is 0");
    }

    // A declaration line: its string, then its grammar.  Answers the parsed
    // form, or nullopt.
    std::optional<Declaration> declaration(const Place& place, const PluginString& line, Form form) {
        const std::string why = stringFault(line);
        if (!why.empty()) {
            report(Rule::RecordDeclaration, place, "declaration " + why);
            return std::nullopt;
        }
        std::string error;
        auto d = parseDeclaration(line.text, form, &error);
        if (!d) report(Rule::RecordDeclaration, place, "declaration \"" + line.text + "\" does not parse: " + error);
        return d;
    }

    // ---- one record of each kind: its checks, and the key by which two
    // records of its table conflict (none when it has no name to compare) ----

    std::optional<std::string> check(const Place& place, const PropertyRead& p) {
        reserved(place, p.words);
        string(place, "name", p.name);
        string(place, "type", p.type);
        if (p.words.getter == nullptr) report(Rule::RecordNullFunction, place, "getter is null");
        const std::uint32_t dataSize = cls_.definition.words.instanceDataSize;
        if ((p.words.getter == DIRECT_ACCESS || p.words.setter == DIRECT_ACCESS) && p.type.readable()) {
            const std::uint32_t width = fieldWidth(p.type.text);
            if (std::uint64_t{p.words.param} + width > dataSize)
                report(Rule::RecordFieldBounds, place, "direct-access field at offset " + std::to_string(p.words.param) + " (" + std::to_string(width) + (width == 1 ? " byte" : " bytes") + ") lies outside the class's " + std::to_string(dataSize) + " bytes of instance data");
        }
        if (!p.name.readable()) return std::nullopt;
        return p.name.text;
    }

    std::optional<std::string> check(const Place& place, const MethodRead& m) {
        if (m.words.function == nullptr) report(Rule::RecordNullFunction, place, "function is null");
        // Only a property's getter and setter may say "direct access";
        // here the host would call the address -1.
        if (m.words.function == DIRECT_ACCESS) report(Rule::RecordNullFunction, place, "function is -1");
        if (m.words.setter == DIRECT_ACCESS) report(Rule::RecordNullFunction, place, "setter is -1");
        const auto d = declaration(place, m.declaration, Form::Method);
        if (!d) return std::nullopt;
        return signatureOf(*d);
    }

    std::optional<std::string> check(const Place& place, const EventRead& e) {
        reserved(place, e.words);
        const auto d = declaration(place, e.declaration, Form::Event);
        if (!d) return std::nullopt;
        return d->name;
    }

    std::optional<std::string> check(const Place& place, const ConstantRead& k) {
        reserved(place, k.words);
        const auto d = declaration(place, k.declaration, Form::Constant);
        if (!d) return std::nullopt;
        // Decimal values are signed; "&h" values may use all 32 bits.
        if (d->value < INT32_MIN || d->value > static_cast<std::int64_t>(UINT32_MAX))
            report(Rule::RecordDeclaration, place, "value " + std::to_string(d->value) + " does not fit 32 bits");
        return d->name;
    }

    // The records of one table as registration read them, each checked, and
    // no two with one key.
    template <class Read>
    void records(PlaceKind kind, const std::vector<Read>& reads) {
        // Names are not case-sensitive in the host language: Count and
        // count are one name.
        std::unordered_map<std::string, std::size_t> seen;
        seen.reserve(reads.size());
        inTable_.clear();
        for (std::size_t i = 0; i < reads.size(); ++i) {
            const Place place = at(kind, i);
            const std::optional<std::string> key = check(place, reads[i]);
            if (!key) continue;
            const auto [it, fresh] = seen.emplace(lower(*key), i);
            if (!fresh)
                report(Rule::RecordConflict, place,
                       "conflicts with " + std::string(placeKindName(kind)) + " " + std::to_string(it->second));
        }
        for (const auto& [rule, found] : inTable_)
            if (found > kListedPerRuleAndTable)
                report(rule, at(PlaceKind::Class),
                       "and " + std::to_string(found - kListedPerRuleAndTable) + " more " + placeKindName(kind) +
                           " records break this rule (the first " + std::to_string(kListedPerRuleAndTable) +
                           " of a table are listed)");
    }

    // Only what registration read is checked: a table whose count the host
    // refused, or that it could not read, is never followed here.
    void run() {
        const DefinitionRead& read = cls_.definition;
        const ClassDefinition& def = read.words;
        const Place record = at(PlaceKind::Class);
        if (cls_.refused) report(Rule::RegistrationRefused, record, "refused: " + cls_.refusal);
        if (def.formatVersion != static_cast<std::uint32_t>(library_.announcedVersion))
            report(Rule::RecordFormatVersion, record, "formatVersion is " + std::to_string(def.formatVersion) + (library_.announcedVersion != 0 ? ", but the library announced " + std::to_string(library_.announcedVersion) : ", but the library announced no version"));
        string(record, "className", read.className);
        if (def.superclassName != nullptr) string(record, "superclassName", read.superclassName);
        reserved(record, def);
        if (def.constructor == DIRECT_ACCESS) report(Rule::RecordNullFunction, record, "constructor is -1");
        if (def.destructor == DIRECT_ACCESS) report(Rule::RecordNullFunction, record, "destructor is -1");

        for (const RecordTable& t : kRecordTables) {
            table(t);
            switch (t.kind) {
            case TableKind::Properties: records(PlaceKind::Property, read.properties); break;
            case TableKind::Methods: records(PlaceKind::Method, read.methods); break;
            case TableKind::SharedMethods: records(PlaceKind::SharedMethod, read.sharedMethods); break;
            case TableKind::Events: records(PlaceKind::Event, read.events); break;
            case TableKind::Constants: records(PlaceKind::Constant, read.constants); break;
            }
        }
    }

private:
    const Library& library_;
    const Class& cls_;
    std::vector<Finding>& out_;
    std::map<Rule, std::size_t> inTable_;  // findings of each rule in the table being checked
};

}  // namespace

// A class with methods handed over before the library asked the host's
// version: one warning, at the first such class.
void versionUnasked(const Library& library, std::vector<Finding>& out) {
    const Class* first = nullptr;
    std::size_t more = 0;
    for (const Class* c : library.classes) {
        if (c->versionAsked || c->definition.words.methodCount == 0) continue;
        if (first == nullptr)
            first = c;
        else
            ++more;
    }
    if (first == nullptr) return;
    out.push_back(Finding{Rule::RegistrationVersion, Place{PlaceKind::Class, first->name, 0, {}},
                          "registered without asking the host's version (REALGetRBVersion) first" +
                              (more == 0 ? std::string() : " (and so were " + std::to_string(more) + " more classes)") +
                              ": a host older than 5.9 reads its 16-byte method records as 12-byte ones"});
}

std::vector<Finding> validate(const Library& library) {
    std::vector<Finding> out;
    for (const Class* c : library.classes) Checker(library, *c, out).run();
    versionUnasked(library, out);
    // The binding asks for each of its entries once; thousands of requests
    // are a start-up that asks without end.
    if (library.resolverRequests > kMaxKeptRequests)
        out.push_back(Finding{Rule::HostProtocol, Place{PlaceKind::StartUp, {}, 0, {}},
                              "asked the resolver " + std::to_string(library.resolverRequests) +
                                  " times; the host keeps the first " + std::to_string(kMaxKeptRequests) +
                                  " requests of a library and counts the rest"});
    out.insert(out.end(), library.startUpBreaches.begin(), library.startUpBreaches.end());
    out.insert(out.end(), library.outOfTurn.begin(), library.outOfTurn.end());
    return out;
}

std::vector<Finding> unknownTypes(const Library& library, const std::vector<Library*>& loaded) {
    std::unordered_set<std::string> classes;
    for (const Library* l : loaded)
        for (const Class* c : l->classes)
            if (!c->extension && !c->name.empty()) classes.insert(lower(c->name));
    const auto known = [&](const std::string& type) { return isHostType(type) || classes.contains(lower(type)); };
    const std::string unknown = ", which is neither a host type nor a class of a loaded library";

    std::vector<Finding> out;
    for (const Class* c : library.classes) {
        // A type that is no name at all is record-string's finding.
        const auto isName = [](const std::string& t) {
            const auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
            if (t.empty() || !letter(t[0])) return false;
            return std::all_of(t.begin(), t.end(), [&](char ch) { return letter(ch) || (ch >= '0' && ch <= '9') || ch == '_'; });
        };
        for (const Property& p : c->properties)
            if (isName(p.type) && !known(p.type))
                out.push_back(Finding{Rule::RecordType, Place{PlaceKind::Property, c->name, p.index, p.name},
                                      "type \"" + p.type + "\"" + unknown});
        // The first unknown type of a declaration: a parameter's or the result's.
        const auto declared = [&](PlaceKind kind, std::size_t index, const Declaration& d) {
            for (const Parameter& p : d.parameters)
                if (!known(p.type)) {
                    out.push_back(Finding{Rule::RecordType, Place{kind, c->name, index, d.text},
                                          "parameter " + p.name + " is of type \"" + p.type + "\"" + unknown});
                    return;
                }
            if (!d.resultType.empty() && !known(d.resultType))
                out.push_back(Finding{Rule::RecordType, Place{kind, c->name, index, d.text},
                                      "the result is of type \"" + d.resultType + "\"" + unknown});
        };
        for (const Member& m : c->methods) declared(PlaceKind::Method, m.index, m.declaration);
        for (const Member& m : c->sharedMethods) declared(PlaceKind::SharedMethod, m.index, m.declaration);
        for (std::size_t i = 0; i < c->events.size(); ++i) declared(PlaceKind::Event, i, c->events[i]);
    }
    return out;
}

}  // namespace simhost
