// plughost inspect: the registered interface of a library as the host reads
// it, as text for people, JSON for programs and Markdown for the reference.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "plughost.h"

namespace plughost {

using json = nlohmann::ordered_json;
using simhost::Class;
using simhost::Declaration;
using simhost::Kind;
using simhost::Library;
using simhost::Member;
using simhost::printable;
using simhost::Property;
using simhost::Value;

PathKind pathKind(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size())), error);
    if (error || status.type() == std::filesystem::file_type::not_found) return PathKind::None;
    if (status.type() == std::filesystem::file_type::regular) return PathKind::File;
    return status.type() == std::filesystem::file_type::directory ? PathKind::Folder : PathKind::Other;
}

std::string libraryPath(const std::string& argument) {
    if (argument.find_first_of("/\\.") != std::string::npos) return argument;
    for (const char* name : kLibraries)
        if (argument == name) return simhost::pluginPath(name);
    // A bare word that is no file here: a built library's name mistyped?
    if (pathKind(argument) == PathKind::File) return argument;
    const std::vector<std::string> names(std::begin(kLibraries), std::end(kLibraries));
    const std::string near = didYouMean(argument, names);
    if (!near.empty()) throw Failure(argument + ": no such file" + near);
    return argument;
}

std::string libraryTitle(const Library& library) { return simhost::libraryTitle(library.name); }

namespace {

// The edits (a letter added, dropped or changed) between two names, case
// aside; more than `limit` counts as limit + 1, so that long hostile names
// cost no more than short ones.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
    std::vector<std::size_t> row(b.size() + 1), next(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        std::size_t best = next[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = row[j - 1] + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1);
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, change});
            best = std::min(best, next[j]);
        }
        if (best > limit) return limit + 1;
        row.swap(next);
    }
    return std::min(row[b.size()], limit + 1);
}

}  // namespace

std::string didYouMean(std::string_view given, const std::vector<std::string>& names) {
    constexpr std::size_t kLongest = 256;  // no one mistypes a longer name
    if (given.empty() || given.size() > kLongest) return {};
    const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(3, given.size() / 4));
    std::size_t best = limit + 1;
    std::vector<std::string> nearest;
    for (const std::string& name : names) {
        if (name.empty() || name.size() > kLongest || name == given) continue;
        const std::size_t d = editDistance(given, name, limit);
        if (d > best || d > limit) continue;
        if (d < best) nearest.clear();
        best = d;
        if (std::find(nearest.begin(), nearest.end(), name) == nearest.end()) nearest.push_back(name);
    }
    if (nearest.empty()) return {};
    std::string out = " (did you mean ";
    for (std::size_t i = 0; i < nearest.size() && i < 3; ++i)
        out += (i == 0 ? "" : i + 1 == std::min<std::size_t>(nearest.size(), 3) ? " or "
                                                                                : ", ") +
               printable(nearest[i]);
    return out + "?)";
}

std::string jsonText(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

namespace {

// "overload 2 of 3" among the records of one table that share a name.
std::string overloadNote(const std::vector<Member>& table, const Member& m) {
    std::size_t position = 0, count = 0;
    for (const Member& other : table) {
        if (other.declaration.name != m.declaration.name) continue;
        ++count;
        if (other.index <= m.index) ++position;
    }
    return count > 1 ? "overload " + std::to_string(position) + " of " + std::to_string(count) : std::string();
}

// A method with a setter can be assigned to; where the setter is another
// member's function, that member is named, since the two then act alike.
std::string setterNote(const Class& cls, const Member& m) {
    if (m.setter == nullptr) return {};
    for (const Member& other : cls.methods)
        if (&other != &m && other.function == m.setter)
            return "assignable; setter shared with " + other.declaration.text;
    return "assignable";
}

std::string notesOf(const Class& cls, const std::vector<Member>& table, const Member& m) {
    std::string notes = overloadNote(table, m);
    const std::string setter = setterNote(cls, m);
    if (!setter.empty()) notes += (notes.empty() ? "" : "; ") + setter;
    return notes;
}

std::string accessOf(const Property& p) {
    std::string read = p.directGetter() ? "field" : "function";
    if (p.setter == nullptr) {
        return p.directGetter() ? "read-only field at offset " + std::to_string(p.param) : "read-only, through a function";
    }
    if (p.directGetter() && p.directSetter()) return "read and write, field at offset " + std::to_string(p.param);
    if (!p.directGetter() && !p.directSetter()) return "read and write, through functions";
    return "read through a " + read + ", written through a " + std::string(p.directSetter() ? "field" : "function");
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string classSummary(const Class& cls) {
    std::string s;
    if (cls.extension) {
        s = "extension of the host's " + cls.name + ", flags " + std::to_string(cls.record->classFlags);
    } else {
        s = cls.superclassName.empty() ? "no superclass" : "superclass " + cls.superclassName;
        s += ", " + plural(cls.dataSize, "byte", "bytes") + " of instance data";
        s += ", flags " + std::to_string(cls.record->classFlags);
        s += cls.constructor != nullptr ? ", constructor" : ", no constructor";
        s += cls.destructor != nullptr ? ", destructor" : ", no destructor";
    }
    if (cls.legacyMethods) s += ", methods read as 12-byte records";
    if (cls.refused) s += ", refused: " + cls.refusal;
    return s;
}

// ---- JSON ----

json parametersJson(const Declaration& d) {
    json out = json::array();
    for (const simhost::Parameter& p : d.parameters)
        out.push_back({{"name", p.name}, {"type", p.type}, {"array", p.isArray}, {"defaultsToNil", p.defaultsToNil}});
    return out;
}

json memberJson(const Class& cls, const std::vector<Member>& table, const Member& m, bool inert) {
    json j = {{"declaration", m.declaration.text},
              {"name", m.declaration.name},
              {"parameters", parametersJson(m.declaration)},
              {"result", m.declaration.resultType.empty() ? json(nullptr) : json(m.declaration.resultType)},
              {"flags", m.flags},
              {"setter", m.setter != nullptr}};
    const std::string notes = notesOf(cls, table, m);
    if (!notes.empty()) j["notes"] = notes;
    if (inert) j["answers"] = neutralAnswer(m.declaration.resultType);
    return j;
}

// ---- Markdown ----

// Table cells: a pipe would end the cell.
std::string cell(const std::string& text) {
    std::string out;
    for (char c : printable(text)) out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

std::string code(const std::string& text) { return "`" + cell(text) + "`"; }

// A flag word with its bits named: "4 (standard)", "6 (standard, field)".
std::string flagWords(std::uint32_t flags) {
    std::string words;
    const std::pair<std::uint32_t, const char*> bits[] = {{4, "standard"}, {2, "field"}};
    std::uint32_t rest = flags;
    for (const auto& [bit, word] : bits)
        if ((flags & bit) != 0) {
            words += (words.empty() ? "" : ", ") + std::string(word);
            rest &= ~bit;
        }
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1)
        if ((rest & bit) != 0) words += (words.empty() ? "" : ", ") + ("bit " + std::to_string(bit));
    return std::to_string(flags) + " (" + (words.empty() ? "none" : words) + ")";
}

// What a programmer needs beside the programmer's part of a page: where the
// file goes and which hosts it serves.
void markdownUse(std::ostringstream& out, const std::string& title) {
    out << "\n## Installing\n\n"
        << "Copy `" << cell(title) << ".dll` into the host's plug-ins folder and restart the host. It needs no other "
        << "file: it imports only DLLs of Windows itself and loads none of the other libraries.\n";
    out << "\n## Host versions\n\n"
        << "Every host that loads 32-bit plug-ins gets the same classes and members, and a program compiles and runs "
        << "the same on each.\n";
}

// For plug-in authors, below the programmer's part: the forms of the
// records that hosts read, and what their flags say.
void markdownRecordForms(std::ostringstream& out, const Library& library) {
    std::size_t methodRecords = 0;
    for (const Class* cls : library.classes) methodRecords += cls->methods.size();
    out << "\nA program needs nothing of this section; it is what the host reads of the library, for plug-in "
        << "authors.\n";
    out << "\nHosts of version 5.9 and later read the " << plural(methodRecords, "method record", "method records")
        << " as built, 16 bytes each with their flags; for older hosts, and for hosts that report no version, the "
        << "library builds the same records in the older 12-byte form, without flags, once at start-up. Shared "
        << "methods keep the 16-byte form on every host.\n";
    out << "\nEach record carries a flag word that the host reads. Two bits are used: 4, *standard*, on every record "
        << "except those of an on-screen view and those of members that take or answer a host picture; 2, *field*, "
        << "added on properties whose value the host keeps as a field of the object. The tables give each "
        << "value with its bits in words.\n";
}

void markdownMembers(std::ostringstream& out, const char* title, const Class& cls, const std::vector<Member>& table,
                     const std::vector<const Member*>& members, bool inert, bool answers) {
    if (members.empty()) return;
    out << "\n#### " << title << "\n\n";
    const bool withAnswers = inert && answers;
    out << "| Declaration | Flags |" << (withAnswers ? " Answers |" : "") << " Notes |\n";
    out << "|---|---|" << (withAnswers ? "---|" : "") << "---|\n";
    for (const Member* m : members) {
        out << "| " << code(m->declaration.text) << " | " << flagWords(m->flags) << " |";
        if (withAnswers) out << " " << neutralAnswer(m->declaration.resultType) << " |";
        out << " " << cell(notesOf(cls, table, *m)) << " |\n";
    }
}

}  // namespace

MemberGroups groupMembers(const Class& cls) {
    MemberGroups g;
    for (const Member& m : cls.methods) (simhost::isConstructorStyle(cls, m) ? g.constructors : g.methods).push_back(&m);
    for (const Member& m : cls.sharedMethods) g.shared.push_back(&m);
    return g;
}

Inertness probeInertness(simhost::Host& host, const Library& library) {
    Inertness result;
    auto tryMember = [&](simhost::Ref self, const Class& cls, const Member& m) {
        std::vector<Value> args;
        for (const simhost::Parameter& p : m.declaration.parameters) args.push_back(simhost::neutralValue(p.type));
        host.clearLog();
        const Value answer = host.invoke(self, m, args);
        if (!answer.isNeutral() || !host.serviceCalls().empty()) {
            result.counterexample = cls.name + " " + m.declaration.text + " answered " + simhost::toString(answer) +
                                    (host.serviceCalls().empty() ? "" : " and called the host");
            if (answer.kind == Kind::Reference && host.alive(answer.ref)) host.unlock(answer.ref);
            return false;
        }
        return true;
    };
    try {
        for (const Class* cls : library.classes) {
            if (cls->refused) continue;
            simhost::Ref self = cls->extension ? (cls->name == "Date" ? host.newDate(2001, 1, 1) : nullptr)
                                               : host.newInstance(cls->name);
            if (self == nullptr) {
                result.counterexample = cls->name + " has no instance to try";
                return result;
            }
            for (const Member& m : cls->methods)
                if (!tryMember(self, *cls, m)) return result;
            for (const Member& m : cls->sharedMethods)
                if (!tryMember(nullptr, *cls, m)) return result;
            for (const Property& p : cls->properties) {
                if (p.directGetter()) continue;  // the host reads the field itself
                host.clearLog();
                const Value answer = host.get(self, p.name);
                if (!answer.isNeutral() || !host.serviceCalls().empty()) {
                    result.counterexample = cls->name + " property " + p.name + " answered " + simhost::toString(answer);
                    return result;
                }
            }
            host.unlock(self);
        }
    } catch (const std::exception& e) {
        result.counterexample = e.what();
        return result;
    }
    result.inert = true;
    return result;
}

std::string inspectText(const Library& library) {
    std::ostringstream out;
    out << "library " << printable(library.name) << " (" << printable(library.path) << "): announced version " << library.announcedVersion
        << ", " << plural(library.classes.size(), "class", "classes") << "\n";
    for (const Class* cls : library.classes) {
        out << "\nclass " << printable(cls->name) << ": " << printable(classSummary(*cls)) << "\n";
        if (!cls->properties.empty()) {
            out << "  properties (" << cls->properties.size() << ")\n";
            for (const Property& p : cls->properties)
                out << "    " << printable(p.name) << " as " << printable(p.type) << "  [flags " << p.flags << ", "
                    << accessOf(p) << "]\n";
        }
        const MemberGroups g = groupMembers(*cls);
        auto members = [&](const char* title, const std::vector<Member>& table, const std::vector<const Member*>& list) {
            if (list.empty()) return;
            out << "  " << title << " (" << list.size() << ")\n";
            for (const Member* m : list) {
                const std::string notes = notesOf(*cls, table, *m);
                out << "    " << printable(m->declaration.text) << "  [flags " << m->flags << (notes.empty() ? "" : ", ")
                    << printable(notes) << "]\n";
            }
        };
        members("constructors", cls->methods, g.constructors);
        members("methods", cls->methods, g.methods);
        members("shared methods", cls->sharedMethods, g.shared);
        if (!cls->events.empty()) {
            out << "  events (" << cls->events.size() << ")\n";
            for (const Declaration& e : cls->events) out << "    " << printable(e.text) << "\n";
        }
        if (!cls->constants.empty()) {
            out << "  constants (" << cls->constants.size() << ")\n";
            for (const Declaration& c : cls->constants) {
                const std::string decimal = std::to_string(c.value);
                const bool written = c.text.size() >= decimal.size() &&
                                     c.text.compare(c.text.size() - decimal.size(), decimal.size(), decimal) == 0;
                out << "    " << printable(c.text) << (written ? "" : "  [" + decimal + "]") << "\n";
            }
        }
    }
    if (!library.outOfTurn.empty()) {
        out << "\nviolations (" << library.outOfTurn.size() << ")\n";
        for (const simhost::Finding& f : library.outOfTurn) out << "  " << findingBody(f) << "\n";
    }
    return out.str();
}

json inspectJson(const Library& library, const Inertness& inertness) {
    json classes = json::array();
    for (const Class* cls : library.classes) {
        json properties = json::array();
        for (const Property& p : cls->properties) {
            auto access = [](NativeFunction f) {
                return f == DIRECT_ACCESS ? json("direct") : f == nullptr ? json(nullptr)
                                                                          : json("function");
            };
            properties.push_back({{"name", p.name},
                                  {"type", p.type},
                                  {"flags", p.flags},
                                  {"getter", access(p.getter)},
                                  {"setter", access(p.setter)},
                                  {"param", p.param},
                                  {"answers", inertness.inert && !p.directGetter() ? json(neutralAnswer(p.type))
                                                                                   : json(nullptr)}});
        }
        const MemberGroups g = groupMembers(*cls);
        auto members = [&](const std::vector<Member>& table, const std::vector<const Member*>& list) {
            json out = json::array();
            for (const Member* m : list) out.push_back(memberJson(*cls, table, *m, inertness.inert));
            return out;
        };
        json events = json::array();
        for (const Declaration& e : cls->events)
            events.push_back({{"declaration", e.text}, {"name", e.name}, {"parameters", parametersJson(e)}});
        json constants = json::array();
        for (const Declaration& c : cls->constants)
            constants.push_back({{"declaration", c.text}, {"name", c.name}, {"value", c.value}});
        classes.push_back({
            {"name", cls->name},
            {"extension", cls->extension},
            {"superclass", cls->superclassName.empty() ? json(nullptr) : json(cls->superclassName)},
            {"instanceDataSize", cls->dataSize},
            {"flags", cls->record->classFlags},
            {"constructor", cls->constructor != nullptr},
            {"destructor", cls->destructor != nullptr},
            {"legacyMethods", cls->legacyMethods},
            {"refused", cls->refused ? json(cls->refusal) : json(nullptr)},
            {"properties", properties},
            {"constructors", members(cls->methods, g.constructors)},
            {"methods", members(cls->methods, g.methods)},
            {"sharedMethods", members(cls->sharedMethods, g.shared)},
            {"events", events},
            {"constants", constants},
        });
    }
    json violations = json::array();
    for (const simhost::Finding& f : library.outOfTurn) violations.push_back(findingJson(f));
    return {{"library", libraryTitle(library)},
            {"file", library.path},
            {"announcedVersion", library.announcedVersion},
            {"inert", inertness.inert},
            {"violations", violations},
            {"classes", classes}};
}

std::string inspectMarkdown(const Library& library, const Inertness& inertness, const std::string& guide) {
    const std::string title = libraryTitle(library);
    const bool inert = inertness.inert;
    std::ostringstream out;
    out << "# " << printable(title) << "\n\n";
    out << "<!-- Generated by `plughost inspect --markdown` from the built library"
        << (guide.empty() ? std::string() : " and, above the records, the programmer's guide " + printable(title) + ".md (--guides)")
        << ": make it anew rather than edit it. -->\n\n";
    if (!guide.empty()) out << guide << (guide.back() == '\n' ? "" : "\n");
    markdownUse(out, title);
    std::string names;
    for (const Class* cls : library.classes)
        names += (names.empty() ? "" : ", ") + code(cls->name) + (cls->extension ? " (extension)" : "");
    out << "\n## For plug-in authors: the records\n";
    markdownRecordForms(out, library);
    out << "\n"
        << printable(title) << " registers " << plural(library.classes.size(), "class", "classes")
        << (library.classes.size() > 1 ? ", in this order: " : ": ") << names << ".\n";
    if (inert)
        out << "\nEvery member is inert: it does no work, calls nothing of the host and answers the neutral value of "
               "its declared result, shown under Answers. No event is ever raised.\n";
    out << "\nFlags are the record flags the host reads. Constructors bear the class's name; overloads share a name.\n";

    for (const Class* cls : library.classes) {
        out << "\n### " << printable(cls->name) << (cls->extension ? " (extension)" : "") << "\n\n";
        if (cls->extension) {
            out << "Adds to the host's own class `" << cls->name << "`; class flags " << flagWords(cls->record->classFlags)
                << ".\n";
        } else {
            out << "- Superclass: " << (cls->superclassName.empty() ? "none" : code(cls->superclassName)) << "\n";
            out << "- Instance data: " << plural(cls->dataSize, "byte", "bytes") << "\n";
            out << "- Class flags: " << flagWords(cls->record->classFlags) << "\n";
            out << "- Constructor: " << (cls->constructor != nullptr ? "yes" : "none")
                << "; destructor: " << (cls->destructor != nullptr ? "yes" : "none") << "\n";
        }
        if (!cls->properties.empty()) {
            out << "\n#### Properties\n\n";
            out << "| Property | Type | Access | Flags |" << (inert ? " Answers |" : "") << "\n";
            out << "|---|---|---|---|" << (inert ? "---|" : "") << "\n";
            for (const Property& p : cls->properties) {
                out << "| " << code(p.name) << " | " << cell(p.type) << " | " << accessOf(p) << " | " << flagWords(p.flags) << " |";
                if (inert) out << " " << (p.directGetter() ? std::string("the field") : neutralAnswer(p.type)) << " |";
                out << "\n";
            }
        }
        const MemberGroups g = groupMembers(*cls);
        markdownMembers(out, "Constructors", *cls, cls->methods, g.constructors, inert, false);
        markdownMembers(out, "Methods", *cls, cls->methods, g.methods, inert, true);
        markdownMembers(out, "Shared methods", *cls, cls->sharedMethods, g.shared, inert, true);
        if (!cls->events.empty()) {
            out << "\n#### Events\n\n| Declaration |\n|---|\n";
            for (const Declaration& e : cls->events) out << "| " << code(e.text) << " |\n";
        }
        if (!cls->constants.empty()) {
            out << "\n#### Constants\n\n| Declaration | Value |\n|---|---|\n";
            for (const Declaration& c : cls->constants) out << "| " << code(c.text) << " | " << c.value << " |\n";
        }
    }
    return out.str();
}

}  // namespace plughost
