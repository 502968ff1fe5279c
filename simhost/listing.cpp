// The API listing: what the host read of a library, one line per record, in
// a stable text form that the API baselines pin.
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "simhost.h"

namespace simhost {

namespace {

// The bytes a quoted string shows as they are: printable ASCII but the quote
// and the backslash.
constexpr std::array<bool, 256> kUnquoted = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// A string as the listing shows it: quoted, with quotes, backslashes and
// every byte outside printable ASCII escaped; "-" for null; one that cannot
// be read as "?unreadable" or, cut off, "?unterminated".
std::string quoted(const PluginString& s) {
    if (s.state == PluginString::State::Null) return "-";
    if (s.state == PluginString::State::Unreadable) return "?unreadable";
    std::string out = "\"";
    out.reserve(s.text.size() + 16);
    const std::string_view text = s.text;
    for (std::size_t i = 0; i < text.size();) {
        // A run of bytes that stand for themselves goes over in one piece:
        // names are mostly that, and a string may be thousands of bytes.
        const std::size_t run = i;
        while (i < text.size() && kUnquoted[static_cast<unsigned char>(text[i])]) ++i;
        out.append(text.substr(run, i - run));
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i++]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + (s.state == PluginString::State::Unterminated ? "\"?unterminated" : "\"");
}

// A name as is when it is a plain word, quoted otherwise.
std::string word(const PluginString& s) {
    bool plain = s.readable() && !s.text.empty();
    for (const char c : s.text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
    return plain ? s.text : quoted(s);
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

    // Reserved words are shown only when they are not 0.
    template <class Record>
    void reserved(const Record& words) {
        for (const RecordField& field : recordFields<Record>()) {
            if (field.kind != FieldKind::Reserved) continue;
            const std::uint32_t value = recordWord(words, field);
            if (value != 0) out_ << " " << field.name << "=" << value;
        }
    }

    void methods(const char* kind, bool legacy, const std::vector<MethodRead>& table) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            const MethodRead& r = table[i];
            out_ << "  " << kind << " " << i << " flags=";
            if (legacy)
                out_ << "-";
            else
                out_ << r.words.flags;
            out_ << " function=" << fn(r.words.function) << " setter=" << fn(r.words.setter) << " "
                 << quoted(r.declaration) << "\n";
        }
    }

    // What registration read, and nothing more: a table it refused or could
    // not read shows as far as it was read.
    void run(const Class& c) {
        const DefinitionRead& read = c.definition;
        const ClassDefinition& d = read.words;
        out_ << (c.extension ? "extension " : "class ") << word(read.className) << " super=" << word(read.superclassName)
             << " size=" << d.instanceDataSize << " format=" << d.formatVersion << " flags=" << d.classFlags
             << " constructor=" << fn(d.constructor) << " destructor=" << fn(d.destructor)
             << " legacy=" << (c.legacyMethods ? "yes" : "no");
        reserved(d);
        if (c.refused) {
            PluginString refusal;
            refusal.state = PluginString::State::Text;
            refusal.text = c.refusal;
            out_ << " refused=" << quoted(refusal);
        }
        out_ << "\n";
        for (std::size_t i = 0; i < read.properties.size(); ++i) {
            const PropertyRead& p = read.properties[i];
            out_ << "  property " << i << " " << word(p.name) << " " << word(p.type) << " flags=" << p.words.flags
                 << " getter=" << fn(p.words.getter) << " setter=" << fn(p.words.setter) << " param=" << p.words.param;
            reserved(p.words);
            out_ << "\n";
        }
        methods("method", c.legacyMethods, read.methods);
        methods("shared", false, read.sharedMethods);
        for (std::size_t i = 0; i < read.events.size(); ++i) {
            out_ << "  event " << i << " " << quoted(read.events[i].declaration);
            reserved(read.events[i].words);
            out_ << "\n";
        }
        for (std::size_t i = 0; i < read.constants.size(); ++i) {
            const ConstantRead& k = read.constants[i];
            out_ << "  constant " << i << " value=";
            if (i < c.constants.size() && !c.constants[i].name.empty())
                out_ << c.constants[i].value;
            else
                out_ << "?";
            out_ << " " << quoted(k.declaration);
            reserved(k.words);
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
    const std::string name = libraryTitle(library.name);
    out << "library " << name << "\n";
    Lister lister(out);
    for (const Class* c : library.classes) lister.run(*c);
    return out.str();
}

}  // namespace simhost
