// The record validator and the API listing: both read the records as the
// plug-in left them after registration.
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "simhost.h"

namespace simhost {

std::string Violation::toString() const { return library + ": " + className + ": " + record + ": " + what; }

namespace {

// Strings are printable ASCII with single blanks between words; the reason
// for the first fault, or empty.
std::string stringFault(const char* s) {
    if (s == nullptr) return "is null";
    const std::string_view v(s);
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

    void report(const std::string& record, const std::string& what) {
        out_.push_back(Violation{library_.name, cls_.name.empty() ? std::string("-") : cls_.name, record, what});
    }

    void string(const std::string& record, const char* field, const char* s) {
        const std::string why = stringFault(s);
        if (!why.empty()) report(record, std::string(field) + " " + why);
    }

    void reserved(const std::string& record, const char* field, std::uint32_t value) {
        if (value != 0) report(record, std::string(field) + " is " + std::to_string(value) + ", not 0");
    }

    // A table pointer is null exactly when its count is 0; answers whether
    // the records can be read.
    bool table(const char* pointer, const char* count, const void* p, std::uint32_t n) {
        if (p == nullptr && n != 0) {
            report("class", std::string(pointer) + " is null but " + count + " is " + std::to_string(n));
            return false;
        }
        if (p != nullptr && n == 0) report("class", std::string(pointer) + " is set but " + count + " is 0");
        return p != nullptr;
    }

    // A declaration line: its string, then its grammar.  Answers the parsed
    // form, or nullopt.
    std::optional<Declaration> declaration(const std::string& record, const char* line, Form form) {
        const std::string why = stringFault(line);
        if (!why.empty()) {
            report(record, "declaration " + why);
            return std::nullopt;
        }
        std::string error;
        auto d = parseDeclaration(line, form, &error);
        if (!d) report(record, "declaration \"" + std::string(line) + "\" does not parse: " + error);
        return d;
    }

    void conflicts(const std::string& kind, std::map<std::string, std::size_t>& seen, const std::string& key,
                   std::size_t index) {
        const auto [it, fresh] = seen.emplace(key, index);
        if (!fresh) report(kind + " " + std::to_string(index), "conflicts with " + kind + " " + std::to_string(it->second));
    }

    void methods(const char* kind, const ClassDefinition& def, bool legacy, const void* table, std::uint32_t count) {
        std::map<std::string, std::size_t> seen;
        for (std::uint32_t i = 0; i < count; ++i) {
            NativeFunction function;
            const char* line;
            if (legacy) {
                const auto& r = static_cast<const LegacyMethodDefinition*>(table)[i];
                function = r.function;
                line = r.declaration;
            } else {
                const auto& r = static_cast<const MethodDefinition*>(table)[i];
                function = r.function;
                line = r.declaration;
            }
            const std::string record = std::string(kind) + " " + std::to_string(i);
            if (function == nullptr) report(record, "function is null");
            if (auto d = declaration(record, line, Form::Method)) conflicts(kind, seen, signatureOf(*d), i);
        }
        (void)def;
    }

    void run() {
        const ClassDefinition& def = *cls_.record;
        if (cls_.refused) report("class", "refused: " + cls_.refusal);
        if (def.formatVersion != static_cast<std::uint32_t>(library_.announcedVersion))
            report("class", "formatVersion is " + std::to_string(def.formatVersion) +
                                (library_.announcedVersion != 0
                                     ? ", but the library announced " + std::to_string(library_.announcedVersion)
                                     : ", but the library announced no version"));
        string("class", "className", def.className);
        if (def.superclassName != nullptr) string("class", "superclassName", def.superclassName);
        reserved("class", "reserved52", def.reserved52);
        reserved("class", "reserved56", def.reserved56);
        reserved("class", "reserved60", def.reserved60);
        reserved("class", "reserved64", def.reserved64);
        reserved("class", "reserved68", def.reserved68);
        reserved("class", "reserved84", def.reserved84);
        reserved("class", "reserved88", def.reserved88);

        if (table("properties", "propertyCount", def.properties, def.propertyCount)) {
            std::map<std::string, std::size_t> seen;
            for (std::uint32_t i = 0; i < def.propertyCount; ++i) {
                const PropertyDefinition& p = def.properties[i];
                const std::string record = "property " + std::to_string(i);
                reserved(record, "reserved0", p.reserved0);
                reserved(record, "reserved28", p.reserved28);
                reserved(record, "reserved32", p.reserved32);
                reserved(record, "reserved36", p.reserved36);
                string(record, "name", p.name);
                string(record, "type", p.type);
                if (p.getter == nullptr) report(record, "getter is null");
                if ((p.getter == DIRECT_ACCESS || p.setter == DIRECT_ACCESS) && p.type != nullptr) {
                    const std::uint32_t width = fieldWidth(p.type);
                    if (std::uint64_t{p.param} + width > def.instanceDataSize)
                        report(record, "direct-access field at offset " + std::to_string(p.param) + " (" +
                                           std::to_string(width) + (width == 1 ? " byte" : " bytes") +
                                           ") lies outside the class's " +
                                           std::to_string(def.instanceDataSize) + " bytes of instance data");
                }
                if (p.name != nullptr) conflicts("property", seen, p.name, i);
            }
        }
        if (table("methods", "methodCount", def.methods, def.methodCount))
            methods("method", def, cls_.legacyMethods, def.methods, def.methodCount);
        if (table("sharedMethods", "sharedMethodCount", def.sharedMethods, def.sharedMethodCount))
            methods("shared method", def, false, def.sharedMethods, def.sharedMethodCount);
        if (table("events", "eventCount", def.events, def.eventCount)) {
            std::map<std::string, std::size_t> seen;
            for (std::uint32_t i = 0; i < def.eventCount; ++i) {
                const std::string record = "event " + std::to_string(i);
                reserved(record, "reserved4", def.events[i].reserved4);
                if (auto d = declaration(record, def.events[i].declaration, Form::Event)) conflicts("event", seen, d->name, i);
            }
        }
        if (table("constants", "constantCount", def.constants, def.constantCount)) {
            std::map<std::string, std::size_t> seen;
            for (std::uint32_t i = 0; i < def.constantCount; ++i) {
                const ConstantDefinition& k = def.constants[i];
                const std::string record = "constant " + std::to_string(i);
                reserved(record, "reserved4", k.reserved4);
                reserved(record, "reserved8", k.reserved8);
                if (auto d = declaration(record, k.declaration, Form::Constant)) {
                    // Decimal values are signed; "&h" values may use all 32 bits.
                    if (d->value < INT32_MIN || d->value > static_cast<std::int64_t>(UINT32_MAX))
                        report(record, "value " + std::to_string(d->value) + " does not fit 32 bits");
                    conflicts("constant", seen, d->name, i);
                }
            }
        }
    }

private:
    const Library& library_;
    const Class& cls_;
    std::vector<Violation>& out_;
};

// ---- the listing ----

std::string quoted(const char* s) {
    if (s == nullptr) return "-";
    std::string out = "\"";
    for (const char* p = s; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A name as is when it is a plain word, quoted otherwise.
std::string word(const char* s) {
    if (s == nullptr) return "-";
    bool plain = *s != '\0';
    for (const char* p = s; *p != '\0'; ++p)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) plain = false;
    return plain ? std::string(s) : quoted(s);
}

class Lister {
public:
    explicit Lister(std::ostringstream& out) : out_(out) {}

    // Native functions by order of first appearance, so that sharing shows
    // and the text does not depend on where the library was loaded.
    std::string fn(NativeFunction f) {
        if (f == nullptr) return "-";
        if (f == DIRECT_ACCESS) return "direct";
        const auto [it, fresh] = numbers_.emplace(f, numbers_.size() + 1);
        std::string name = "f";
        name += std::to_string(it->second);
        return name;
    }

    void reserved(const char* field, std::uint32_t value) {
        if (value != 0) out_ << " " << field << "=" << value;
    }

    void methods(const char* kind, bool legacy, const void* table, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            out_ << "  " << kind << " " << i;
            if (legacy) {
                const auto& r = static_cast<const LegacyMethodDefinition*>(table)[i];
                out_ << " flags=- function=" << fn(r.function) << " setter=" << fn(r.setter) << " " << quoted(r.declaration);
            } else {
                const auto& r = static_cast<const MethodDefinition*>(table)[i];
                out_ << " flags=" << r.flags << " function=" << fn(r.function) << " setter=" << fn(r.setter) << " "
                     << quoted(r.declaration);
            }
            out_ << "\n";
        }
    }

    void run(const Class& c) {
        const ClassDefinition& d = *c.record;
        out_ << (c.extension ? "extension " : "class ") << word(d.className) << " super=" << word(d.superclassName)
             << " size=" << d.instanceDataSize << " format=" << d.formatVersion << " flags=" << d.classFlags
             << " constructor=" << fn(d.constructor) << " destructor=" << fn(d.destructor)
             << " legacy=" << (c.legacyMethods ? "yes" : "no");
        reserved("reserved52", d.reserved52);
        reserved("reserved56", d.reserved56);
        reserved("reserved60", d.reserved60);
        reserved("reserved64", d.reserved64);
        reserved("reserved68", d.reserved68);
        reserved("reserved84", d.reserved84);
        reserved("reserved88", d.reserved88);
        if (c.refused) out_ << " refused=" << quoted(c.refusal.c_str());
        out_ << "\n";
        const auto readable = [](const void* p, std::uint32_t n) { return p != nullptr && n <= kMaxRecordsPerTable; };
        if (readable(d.properties, d.propertyCount))
            for (std::uint32_t i = 0; i < d.propertyCount; ++i) {
                const PropertyDefinition& p = d.properties[i];
                out_ << "  property " << i << " " << word(p.name) << " " << word(p.type) << " flags=" << p.flags
                     << " getter=" << fn(p.getter) << " setter=" << fn(p.setter) << " param=" << p.param;
                reserved("reserved0", p.reserved0);
                reserved("reserved28", p.reserved28);
                reserved("reserved32", p.reserved32);
                reserved("reserved36", p.reserved36);
                out_ << "\n";
            }
        if (readable(d.methods, d.methodCount)) methods("method", c.legacyMethods, d.methods, d.methodCount);
        if (readable(d.sharedMethods, d.sharedMethodCount)) methods("shared", false, d.sharedMethods, d.sharedMethodCount);
        if (readable(d.events, d.eventCount))
            for (std::uint32_t i = 0; i < d.eventCount; ++i) {
                out_ << "  event " << i << " " << quoted(d.events[i].declaration);
                reserved("reserved4", d.events[i].reserved4);
                out_ << "\n";
            }
        if (readable(d.constants, d.constantCount))
            for (std::uint32_t i = 0; i < d.constantCount; ++i) {
                const ConstantDefinition& k = d.constants[i];
                out_ << "  constant " << i << " value=";
                if (i < c.constants.size() && !c.constants[i].name.empty()) out_ << c.constants[i].value;
                else out_ << "?";
                out_ << " " << quoted(k.declaration);
                reserved("reserved4", k.reserved4);
                reserved("reserved8", k.reserved8);
                out_ << "\n";
            }
    }

private:
    std::ostringstream& out_;
    std::map<NativeFunction, std::size_t> numbers_;
};

}  // namespace

std::vector<Violation> validate(const Library& library) {
    std::vector<Violation> out;
    for (const Class* c : library.classes) Checker(library, *c, out).run();
    return out;
}

std::string apiListing(const Library& library) {
    std::ostringstream out;
    // The file's suffix differs between platforms; the baseline must not.
    std::string name = library.name;
    for (const char* suffix : {".dll", ".so"}) {
        const std::string_view sv(suffix);
        if (name.size() > sv.size() && name.compare(name.size() - sv.size(), sv.size(), sv) == 0)
            name.resize(name.size() - sv.size());
    }
    out << "library " << name << "\n";
    Lister lister(out);
    for (const Class* c : library.classes) lister.run(*c);
    return out.str();
}

}  // namespace simhost
