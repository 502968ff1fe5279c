// The API listing: what the host read of a library, one line per record, in
// a stable text form that the API baselines pin.
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "simhost.h"

namespace simhost {

namespace {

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
