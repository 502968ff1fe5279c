// plughost inspect: the registered interface of a library as the host reads
// it, as text for people, JSON for programs and Markdown for the reference.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <unordered_map>

#include "plughost.h"
#include "printer.h"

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

// Takes the path's bytes as UTF-8 and reports by return value alone: the error_code overload of
// status() does not throw for a file system error. Symbolic links are followed, so a link to a
// folder is a Folder. Devices, sockets and the like come out as Other.
PathKind pathKind(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size())), error);
    // A path whose status cannot be read, for example for want of permission, counts as None just
    // as a missing one does, so callers cannot tell the two apart.
    if (error || status.type() == std::filesystem::file_type::not_found) return PathKind::None;
    if (status.type() == std::filesystem::file_type::regular) return PathKind::File;
    return status.type() == std::filesystem::file_type::directory ? PathKind::Folder : PathKind::Other;
}

// Returns the whole file as a byte string; NUL bytes are kept, because the string is built from a
// range and not from a C string. A file of exactly `limit` bytes is accepted. The size is tested
// on the opened file, before its bytes are copied, and `what` only names the expected kind of file
// in the message.
std::string readRegularFile(const std::string& path, std::size_t limit, std::string_view what) {
    try {
        const simhost::PluginFile file = simhost::PluginFile::open(path);
        if (file.bytes().size() > limit) throw Failure(path + ": larger than any " + std::string(what));
        return {file.bytes().begin(), file.bytes().end()};
    } catch (const simhost::LoadError& e) {
        // Callers of this function handle one kind of error: the loader's message is kept, its
        // type is changed to Failure.
        throw Failure(e.what());
    }
}

// Turns a command-line argument into a path in a fixed order: anything with a slash, backslash or
// dot is a path and is returned untouched, then the names in kLibraries are tried, then a file of
// that bare name. A built library therefore wins over a file of the same name in the current
// folder, which can still be reached as "./name".
std::string libraryPath(const std::string& argument) {
    if (argument.find_first_of("/\\.") != std::string::npos) return argument;
    for (const char* name : kLibraries)
        if (argument == name) return simhost::pluginPath(name);
    // A bare word that is no file here: a built library's name mistyped?
    if (pathKind(argument) == PathKind::File) return argument;
    const std::vector<std::string> names(std::begin(kLibraries), std::end(kLibraries));
    // Only a near miss is reported here. A word that resembles no built library is returned as it
    // came, so whoever opens it reports the failure.
    const std::string nearMiss = didYouMean(argument, names);
    if (!nearMiss.empty()) throw Failure(argument + ": no such file" + nearMiss);
    return argument;
}

std::string libraryTitle(const Library& library) { return simhost::libraryTitle(library.name); }

namespace {

// The edits (a letter added, dropped or changed) between two names, case
// aside; more than `limit` counts as limit + 1, so that long hostile names
// cost no more than short ones.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit) {
    // Folds ASCII letters only, independent of the locale; other bytes, those of UTF-8 sequences
    // included, must match exactly. Distances thus count bytes, not characters.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The difference in length is the least number of letters that must be added or dropped, so
    // names too unlike in length are turned away before any row is allocated.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
    // Two rows stand in for the full table: while a's letter i is worked on, row[j] holds the
    // edits from a's first i - 1 letters to b's first j, and next[j] those from its first i.
    std::vector<std::size_t> row(b.size() + 1), next(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        std::size_t best = next[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Equal letters carry the diagonal cost over, different ones add 1. Swapped neighbours
            // have no case of their own and cost two edits: "Lits" to "List" is 2.
            const std::size_t change = row[j - 1] + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1);
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, change});
            best = std::min(best, next[j]);
        }
        // Every cell of a later row is built from earlier cells by adding 0 or more, so no later
        // row can fall below this row's least value. Once that exceeds the limit, the final
        // distance must too.
        if (best > limit) return limit + 1;
        row.swap(next);
    }
    return std::min(row[b.size()], limit + 1);
}

}  // namespace

// Gives a phrase with a leading space, ready to be appended to an error message, or "" when
// nothing is near enough. It keeps the names at the smallest distance found, in the order of
// `names`, and shows at most three of them.
std::string didYouMean(std::string_view given, const std::vector<std::string>& names) {
    constexpr std::size_t kLongest = 256;  // no one mistypes a longer name
    if (given.empty() || given.size() > kLongest) return {};
    // Short words tolerate fewer edits: a quarter of the length, held between 1 and 3. Up to 7
    // bytes allow 1 edit, 8 to 11 allow 2, and 12 or more allow 3.
    const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(3, given.size() / 4));
    std::size_t best = limit + 1;
    std::vector<std::string> nearest;
    for (const std::string& name : names) {
        // An exact match is no suggestion, but a name that differs only in case has distance 0 and
        // is one.
        if (name.empty() || name.size() > kLongest || name == given) continue;
        const std::size_t d = editDistance(given, name, limit);
        if (d > best || d > limit) continue;
        // A strictly nearer name throws out those gathered so far, and an equally near one joins
        // them. `best` starts at limit + 1, so the first name within the limit always gets in.
        if (d < best) nearest.clear();
        best = d;
        if (std::find(nearest.begin(), nearest.end(), name) == nearest.end()) nearest.push_back(name);
    }
    if (nearest.empty()) return {};
    std::string out = " (did you mean ";
    // The separator depends on how many names are shown, not on how many were found: two give "a
    // or b", three give "a, b or c", and five also give "a, b or c".
    for (std::size_t i = 0; i < nearest.size() && i < 3; ++i)
        out += (i == 0 ? "" : i + 1 == std::min<std::size_t>(nearest.size(), 3) ? " or "
                                                                                : ", ") +
               printable(nearest[i]);
    return out + "?)";
}

std::string jsonText(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

// The three common keys come first because ordered_json keeps insertion order. `body` is meant to
// be an object, as its keys are copied to the top level; a key that repeats a common one would
// replace its value in place.
json envelope(std::string_view command, const json& body) {
    json out = {{"schemaVersion", kJsonSchemaVersion}, {"command", command}, {"plughost", PLUGHOST_VERSION}};
    for (const auto& [key, value] : body.items()) out[key] = value;
    return out;
}

namespace {

// The notes of a class's members, worked out once per class so that a
// table of thousands of records costs one pass: "overload 2 of 3" among the
// records of one table that share a name, and "assignable" for a method
// with a setter, naming the member whose function the setter is (the two
// then act alike).
class MemberNotes {
public:
    // Keeps pointers into cls.methods, so the class must outlive this object and its tables must
    // not change meanwhile. Shared methods get overload notes, but they are not entered among the
    // functions a setter is looked up in.
    explicit MemberNotes(const Class& cls) : methods_(overloads(cls.methods)), shared_(overloads(cls.sharedMethods)) {
        for (const Member& m : cls.methods) {
            // A function met for the first time gets a pair of null pointers from operator[]. Two
            // members are enough: when one of them is the very member being described, the other
            // can still be named.
            auto& [first, second] = byFunction_[m.function];
            if (first == nullptr)
                first = &m;
            else if (second == nullptr)
                second = &m;
        }
    }

    // `m` must be an element of `table` itself, not a copy, because its index is worked out from
    // its address. The parts are joined with "; ", as in "overload 2 of 3; assignable; setter
    // shared with ...", and a member with nothing to say gives "".
    std::string of(const std::vector<Member>& table, const Member& m) const {
        const Overload& o = pick(table)[static_cast<std::size_t>(&m - table.data())];
        std::string notes = o.count > 1 ? "overload " + std::to_string(o.position) + " of " + std::to_string(o.count) : "";
        if (m.setter != nullptr) {
            std::string setter = "assignable";
            const auto shares = byFunction_.find(m.setter);
            if (shares != byFunction_.end()) {
                // A member whose setter is its own function must not be named as sharing with
                // itself, so the second holder of that function is taken. If there is none, the
                // note stays at "assignable".
                const Member* other = shares->second.first != &m ? shares->second.first : shares->second.second;
                if (other != nullptr) setter += "; setter shared with " + other->declaration.text;
            }
            notes += (notes.empty() ? "" : "; ") + setter;
        }
        return notes;
    }

private:
    // `position` counts from 1 in table order. A count of 1 means the name is unique in its table
    // and gives no note.
    struct Overload {
        std::size_t position = 0, count = 0;
    };
    // Groups indices by exact name, then writes each result back at its record's own index, so the
    // map's unspecified order does not matter. Names A, B, A give {1, 2}, {1, 1}, {2, 2}.
    static std::vector<Overload> overloads(const std::vector<Member>& table) {
        std::vector<Overload> out(table.size());
        std::unordered_map<std::string, std::vector<std::size_t>> byName;
        for (std::size_t i = 0; i < table.size(); ++i) byName[table[i].declaration.name].push_back(i);
        for (const auto& [name, indices] : byName)
            for (std::size_t k = 0; k < indices.size(); ++k) out[indices[k]] = {k + 1, indices.size()};
        return out;
    }
    // Tells the two tables apart by the first record's `shared` mark, so it relies on a table
    // holding records of one kind only.
    const std::vector<Overload>& pick(const std::vector<Member>& table) const {
        return !table.empty() && table.front().shared ? shared_ : methods_;
    }

    // Each runs parallel to its table of the class: entry i belongs to record i.
    std::vector<Overload> methods_, shared_;
    // The first two methods of each native function, for a setter that is one.
    std::unordered_map<NativeFunction, std::pair<const Member*, const Member*>> byFunction_;
};

// `param` is given as an offset only where the getter is direct. Mixed access names both ways
// without an offset: a direct getter with a setter function gives "read through a field, written
// through a function".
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

// An extension has its own short form, without superclass, data size, constructor or destructor.
// The result holds the plug-in's names as they are, so the caller has to escape it; inspectText()
// passes the whole of it through printable().
std::string classSummary(const Class& cls) {
    // The words the host read at registration, never the plug-in's record,
    // which may be gone or changed since.
    const std::uint32_t flags = cls.definition.words.classFlags;
    std::string s;
    if (cls.extension) {
        s = "extension of the host's " + cls.name + ", flags " + std::to_string(flags);
    } else {
        s = cls.superclassName.empty() ? "no superclass" : "superclass " + cls.superclassName;
        s += ", " + plural(cls.dataSize, "byte", "bytes") + " of instance data";
        s += ", flags " + std::to_string(flags);
        s += cls.constructor != nullptr ? ", constructor" : ", no constructor";
        s += cls.destructor != nullptr ? ", destructor" : ", no destructor";
    }
    if (cls.legacyMethods) s += ", methods read as 12-byte records";
    if (cls.refused) s += ", refused: " + cls.refusal;
    return s;
}

// What a probe, when one ran, says of a library: how many calls it made and
// what they answered.
std::string probeSummary(const Probe& probe) {
    // To be used only when the probe ran. The reason in firstNotNeutral is quoted unescaped, and
    // only when some answer was not neutral.
    std::string s = "called " + plural(probe.calls, "time", "times") + " with neutral arguments";
    if (probe.notCalled != 0) s += ", " + std::to_string(probe.notCalled) + " not callable";
    if (probe.allNeutral) return s + "; every call answered the neutral value of its declared result and called nothing of the host";
    return s + "; not every call answered a neutral value: " + probe.firstNotNeutral;
}

// The findings a library's page and listings show: what its start-up broke
// of the C convention, registrations out of turn during start-up, then what
// the probe found.
std::vector<Finding> shownFindings(const Library& library, const Probe& probe) {
    std::vector<Finding> out;
    for (const simhost::Finding& f : library.startUpBreaches) out.push_back(Finding::of(f));
    // After a probe only the first startUpOutOfTurn entries of the library's list are taken, as
    // those are the ones from start-up; without a probe the whole list is. The second bound in the
    // loop keeps the index inside the list whatever the count says.
    const std::size_t startUp = probe.ran ? probe.startUpOutOfTurn : library.outOfTurn.size();
    for (std::size_t i = 0; i < startUp && i < library.outOfTurn.size(); ++i) out.push_back(Finding::of(library.outOfTurn[i]));
    out.insert(out.end(), probe.findings.begin(), probe.findings.end());
    return out;
}

// ---- JSON ----

json parametersJson(const Declaration& d) {
    // Starting from an explicit array makes a declaration without parameters give [] and not null.
    json out = json::array();
    for (const simhost::Parameter& p : d.parameters)
        out.push_back({{"name", p.name}, {"type", p.type}, {"array", p.isArray}, {"defaultsToNil", p.defaultsToNil}});
    return out;
}

// `answered` must mean that every probed call answered neutrally: the "answers" value is derived
// from the declared result type, not taken from a recorded call. "notes" and "answers" are left
// out when there is nothing to say, while "result" is always present and null for a member without
// one. Strings go in unescaped, since writing the JSON escapes them.
json memberJson(const MemberNotes& notes, const std::vector<Member>& table, const Member& m, bool answered) {
    json j = {{"declaration", m.declaration.text},
              {"name", m.declaration.name},
              {"parameters", parametersJson(m.declaration)},
              {"result", m.declaration.resultType.empty() ? json(nullptr) : json(m.declaration.resultType)},
              {"flags", m.flags},
              {"setter", m.setter != nullptr}};
    const std::string text = notes.of(table, m);
    if (!text.empty()) j["notes"] = text;
    if (answered) j["answers"] = neutralAnswer(m.declaration.resultType);
    return j;
}

// ---- Markdown ----

// A flag word with its bits named: "4 (standard)", "6 (standard, field)".
std::string flagWords(std::uint32_t flags) {
    std::string words;
    const std::pair<std::uint32_t, const char*> bits[] = {{4, "standard"}, {2, "field"}};
    // `rest` keeps the bits that have no name here, so none is dropped from the text. 13 is 4 + 8
    // + 1: "standard" is named first, 9 is left, and the result is "13 (standard, bit 1, bit 8)".
    // A word of 0 gives "0 (none)".
    std::uint32_t rest = flags;
    for (const auto& [bit, word] : bits)
        if ((flags & bit) != 0) {
            words += (words.empty() ? "" : ", ") + std::string(word);
            rest &= ~bit;
        }
    // Ends after bit 31: shifting the highest bit out of an unsigned 32-bit value leaves 0.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1)
        if ((rest & bit) != 0) words += (words.empty() ? "" : ", ") + ("bit " + std::to_string(bit));
    return std::to_string(flags) + " (" + (words.empty() ? "none" : words) + ")";
}

std::string versionText(std::optional<double> version) {
    if (!version) return "no version";
    // A stream drops trailing zeros, so 5.9 reads "version 5.9" and 6.0 reads "version 6";
    // std::to_string would write six decimals.
    std::ostringstream out;
    out << "version " << *version;
    return out.str();
}

// Whether an older host read the same classes in the same order, each with
// the same method declarations, all of them as 12-byte records.
bool sameRecords(const Library& library, const OldHostReading& old) {
    // Classes and methods are compared by index below, so the counts must agree first. Texts must
    // match exactly, which makes a changed order count as a difference.
    if (old.classes.size() != library.classes.size()) return false;
    for (std::size_t i = 0; i < old.classes.size(); ++i) {
        const Class& now = *library.classes[i];
        const OldHostReading::ClassRead& was = old.classes[i];
        if (was.name != now.name || was.methods.size() != now.methods.size()) return false;
        // A class without methods has no record whose form could be judged, so it passes whatever
        // its flag says.
        if (!was.legacyMethods && !was.methods.empty()) return false;
        for (std::size_t m = 0; m < was.methods.size(); ++m)
            if (was.methods[m] != now.methods[m].declaration.text) return false;
    }
    return true;
}

// What a programmer needs beside the programmer's part of a page: where the
// file goes, and, when plughost saw it, that hosts before and after 5.9 get
// the same classes and members.
void markdownUse(std::ostringstream& out, const Library& library, std::optional<double> hostVersion,
                 const OldHostReading& old, const std::string& title) {
    out << "\n## Installing\n\n"
        << "Copy `" << markdownCode(title) << ".dll` into the host's plug-ins folder and restart the host.\n";
    // The section claims something that was observed, so it is left out when no older host was
    // tried, when the library failed to load there, or when the records differed.
    if (old.asked && old.failure.empty() && sameRecords(library, old))
        out << "\n## Host versions\n\n"
            << "Loaded into a host of " << versionText(hostVersion) << " and, afresh, into one of "
            << versionText(old.version) << ", " << markdownText(title) << " registered the same classes and "
            << "members: a program finds the same on hosts before and after version 5.9.\n";
}

// For plug-in authors, below the programmer's part: what hosts of each
// version were seen to read, and what the flags say.  Only what plughost
// observed is said, and how.
void markdownRecordForms(std::ostringstream& out, const Library& library, std::optional<double> hostVersion,
                         const OldHostReading& old, const std::string& title) {
    // The record form is known per class, so a class's methods count as legacy all together. With
    // classes of 3 and 5 methods of which only the first is legacy, the totals are 8 and 3, which
    // reads as "some read as 12-byte records".
    std::size_t methodRecords = 0, legacy = 0;
    for (const Class* cls : library.classes) {
        methodRecords += cls->methods.size();
        if (cls->legacyMethods) legacy += cls->methods.size();
    }
    out << "\nA program needs nothing of this section: it is what the host reads of the library.\n";
    out << "\n### Host versions\n\n"
        << "Hosts of version 5.9 and later read method records of 16 bytes, with their flags; older hosts, and "
        << "hosts that report no version, read 12 bytes, without flags, so a library builds its tables in that form "
        << "for them. Shared methods keep the 16-byte form on every host.";
    // The case of no records has to come first: both totals would be 0, and the comparison below
    // would then speak of 12-byte records where there are none.
    if (methodRecords == 0) {
        out << " " << markdownText(title) << " registers no method records, so hosts of every version read the same "
            << "records.\n";
    } else {
        out << " Loaded into a host of " << versionText(hostVersion) << ", " << markdownText(title)
            << " registered " << plural(methodRecords, "method record", "method records")
            << (legacy == methodRecords ? ", read as 12-byte records"
                : legacy == 0           ? ", read as 16-byte records"
                                        : ", some read as 12-byte records")
            << ".";
        // The failure is tested before the records are compared, because a failed load leaves no
        // classes to compare and would otherwise read as "registered other records".
        if (!old.asked) {
            out << "\n";
        } else if (!old.failure.empty()) {
            out << " Loaded afresh into a host of " << versionText(old.version) << ", it did not load: "
                << markdownText(old.failure) << ".\n";
        } else if (sameRecords(library, old)) {
            out << " Loaded afresh into a host of " << versionText(old.version) << ", it registered the same classes "
                << "and the same " << plural(methodRecords, "method record", "method records")
                << ", read as 12-byte records.\n";
        } else {
            out << " Loaded afresh into a host of " << versionText(old.version) << ", it registered other records: "
                << "such a host does not see the same members.\n";
        }
    }
    out << "\n### Flags\n\n"
        << "Each record carries a flag word that the host reads: 4, *standard*, and 2, *field*, on a property whose "
        << "value the host keeps as a field of the object. The tables give each value with its bits in words.\n";
}

// `members` must point into `table`, since the notes are found by address. `answers` adds a column
// to the heading, the rule and every row; the three tests have to stay in step or the table no
// longer lines up.
void markdownMembers(std::ostringstream& out, const char* title, const MemberNotes& notes,
                     const std::vector<Member>& table, const std::vector<const Member*>& members, bool answers) {
    if (members.empty()) return;
    out << "\n#### " << title << "\n\n";
    out << "| Declaration | Flags |" << (answers ? " Answers |" : "") << " Notes |\n";
    out << "|---|---|" << (answers ? "---|" : "") << "---|\n";
    for (const Member* m : members) {
        out << "| `" << markdownCode(m->declaration.text) << "` | " << flagWords(m->flags) << " |";
        if (answers) out << " " << neutralAnswer(m->declaration.resultType) << " |";
        out << " " << markdownText(notes.of(table, *m)) << " |\n";
    }
}

}  // namespace

// The groups hold pointers into the class's own tables, in registration order, and are valid only
// as long as those tables stay put. Each entry of cls.methods lands in exactly one of the first
// two groups.
MemberGroups groupMembers(const Class& cls) {
    MemberGroups g;
    for (const Member& m : cls.methods) (simhost::isConstructorStyle(cls, m) ? g.constructors : g.methods).push_back(&m);
    for (const Member& m : cls.sharedMethods) g.shared.push_back(&m);
    return g;
}

// Loads the library into a host of its own, separate from any the caller has, and copies names and
// declarations out as strings, since the host and its classes are gone on return. A LoadError is
// recorded as the reading's failure and not passed on.
OldHostReading readOnOldHost(const std::string& path) {
    OldHostReading reading;
    reading.asked = true;
    simhost::HostConfig config;
    // The host announces the version the reading carries, so the version printed later with this
    // reading is the one that was really tried.
    config.version = reading.version;
    simhost::Host host(config);
    try {
        for (const Class* c : host.load(path).classes) {
            OldHostReading::ClassRead read{c->name, c->legacyMethods, {}};
            for (const Member& m : c->methods) read.methods.push_back(m.declaration.text);
            reading.classes.push_back(std::move(read));
        }
    } catch (const simhost::LoadError& e) {
        reading.failure = e.what();
    }
    return reading;
}

// Plug-in names and declarations go through printable() on their way out, so a control byte in a
// name cannot upset the listing. Groups without entries are left out, heading included.
std::string inspectText(const Library& library, const Probe& probe) {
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
        const MemberNotes notes(*cls);
        // Takes the table beside the list because the notes need the record's index in its full
        // table, which is not its place in the group.
        auto members = [&](const char* title, const std::vector<Member>& table, const std::vector<const Member*>& list) {
            if (list.empty()) return;
            out << "  " << title << " (" << list.size() << ")\n";
            for (const Member* m : list) {
                const std::string text = notes.of(table, *m);
                out << "    " << printable(m->declaration.text) << "  [flags " << m->flags << (text.empty() ? "" : ", ")
                    << printable(text) << "]\n";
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
                // The value is added only where the declaration's text does not already end in its
                // decimal digits: "Max = 10" stays as it is, while "Mask = &hFF" gets "  [255]".
                const bool written = c.text.size() >= decimal.size() &&
                                     c.text.compare(c.text.size() - decimal.size(), decimal.size(), decimal) == 0;
                out << "    " << printable(c.text) << (written ? "" : "  [" + decimal + "]") << "\n";
            }
        }
    }
    if (probe.ran) out << "\nprobe: " << printable(probeSummary(probe)) << "\n";
    const std::vector<Finding> findings = shownFindings(library, probe);
    if (!findings.empty()) {
        out << "\nfindings (" << findings.size() << ")\n";
        for (const Finding& f : findings) out << "  " << findingBody(f) << "\n";
    }
    return out.str();
}

json inspectJson(const Library& library, const Probe& probe) {
    // Neutral answers are shown only if the probe ran and all its calls answered neutrally; one
    // exception withholds them for the whole library, as they are derived from the declared types.
    const bool answered = probe.ran && probe.allNeutral;
    json classes = json::array();
    for (const Class* cls : library.classes) {
        json properties = json::array();
        for (const Property& p : cls->properties) {
            // DIRECT_ACCESS is a marker in the place of a function pointer, so it is told apart
            // before null (no accessor) and a real function.
            auto access = [](NativeFunction f) {
                return f == DIRECT_ACCESS ? json("direct") : f == nullptr ? json(nullptr)
                                                                          : json("function");
            };
            // A property read directly from the object has no getter to call, so its "answers" is
            // null even after a fully neutral probe. Unlike a method's, the key is always there.
            properties.push_back({{"name", p.name},
                                  {"type", p.type},
                                  {"flags", p.flags},
                                  {"getter", access(p.getter)},
                                  {"setter", access(p.setter)},
                                  {"param", p.param},
                                  {"answers", answered && !p.directGetter() ? json(neutralAnswer(p.type)) : json(nullptr)}});
        }
        const MemberGroups g = groupMembers(*cls);
        const MemberNotes notes(*cls);
        auto members = [&](const std::vector<Member>& table, const std::vector<const Member*>& list) {
            json out = json::array();
            for (const Member* m : list) out.push_back(memberJson(notes, table, *m, answered));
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
            {"flags", cls->definition.words.classFlags},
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
    json findings = json::array();
    for (const Finding& f : shownFindings(library, probe)) findings.push_back(findingJson(f));
    // Stays null when no probe ran, so a reader can tell "not probed" from a probe that made 0
    // calls.
    json probed = nullptr;
    if (probe.ran)
        probed = {{"calls", probe.calls},
                  {"notCallable", probe.notCalled},
                  {"allNeutral", probe.allNeutral},
                  {"firstNotNeutral", probe.allNeutral ? json(nullptr) : json(probe.firstNotNeutral)}};
    return {{"library", libraryTitle(library)},
            {"file", library.path},
            {"announcedVersion", library.announcedVersion},
            {"probe", probed},
            {"findings", findings},
            {"classes", classes}};
}

// Puts the page together from the programmer's part to the records: guide, installing, host
// versions, then one section per class in registration order and the findings last. Names go
// through markdownCode() inside code spans and markdownText() elsewhere, because the two places
// need different escapes.
std::string inspectMarkdown(const Library& library, const Probe& probe, std::optional<double> hostVersion,
                            const OldHostReading& old, const std::string& guide) {
    const std::string title = libraryTitle(library);
    const bool answered = probe.ran && probe.allNeutral;
    std::ostringstream out;
    out << "# " << markdownText(title) << "\n\n";
    out << "<!-- Generated by `plughost inspect --markdown` from the built library"
        << (guide.empty() ? std::string() : " and, above the records, the programmer's guide " + printable(title) + ".md (--guides)")
        << ": make it anew rather than edit it. -->\n\n";
    // The guide is Markdown already and goes in unescaped. The line break is added only if
    // missing, so that the next heading starts on a line of its own.
    if (!guide.empty()) out << guide << (guide.back() == '\n' ? "" : "\n");
    markdownUse(out, library, hostVersion, old, title);
    std::string names;
    for (const Class* cls : library.classes)
        names += (names.empty() ? "`" : ", `") + markdownCode(cls->name) + "`" + (cls->extension ? " (extension)" : "");
    out << "\n## For plug-in authors: the records\n";
    markdownRecordForms(out, library, hostVersion, old, title);
    out << "\n"
        << markdownText(title) << " registers " << plural(library.classes.size(), "class", "classes")
        << (library.classes.size() > 1 ? ", in this order: " : ": ") << names << ".\n";
    // This paragraph explains the Answers columns and hangs on the same condition as they do, so
    // neither appears without the other.
    if (answered)
        out << "\n`plughost inspect --probe` made an object of each class and called each member once with neutral "
               "arguments (0, false, 0.0, nil): every call answered the neutral value of its declared result, shown "
               "under Answers, and called nothing of the host.\n";
    out << "\nFlags are the record flags the host reads. Constructors bear the class's name; overloads share a name.\n";

    for (const Class* cls : library.classes) {
        const std::uint32_t flags = cls->definition.words.classFlags;
        out << "\n### " << markdownText(cls->name) << (cls->extension ? " (extension)" : "") << "\n\n";
        if (cls->extension) {
            out << "Adds to the host's own class `" << markdownCode(cls->name) << "`; class flags " << flagWords(flags)
                << ".\n";
        } else {
            out << "- Superclass: "
                << (cls->superclassName.empty() ? std::string("none") : "`" + markdownCode(cls->superclassName) + "`")
                << "\n";
            out << "- Instance data: " << plural(cls->dataSize, "byte", "bytes") << "\n";
            out << "- Class flags: " << flagWords(flags) << "\n";
            out << "- Constructor: " << (cls->constructor != nullptr ? "yes" : "none")
                << "; destructor: " << (cls->destructor != nullptr ? "yes" : "none") << "\n";
        }
        if (!cls->properties.empty()) {
            out << "\n#### Properties\n\n";
            out << "| Property | Type | Access | Flags |" << (answered ? " Answers |" : "") << "\n";
            out << "|---|---|---|---|" << (answered ? "---|" : "") << "\n";
            for (const Property& p : cls->properties) {
                out << "| `" << markdownCode(p.name) << "` | " << markdownText(p.type) << " | " << accessOf(p) << " | "
                    << flagWords(p.flags) << " |";
                // A direct getter runs no plug-in code, so there is no answer to show and the cell
                // says where the value comes from.
                if (answered) out << " " << (p.directGetter() ? std::string("the field") : neutralAnswer(p.type)) << " |";
                out << "\n";
            }
        }
        const MemberGroups g = groupMembers(*cls);
        const MemberNotes notes(*cls);
        // Constructors never get an Answers column, even when the other tables have one.
        markdownMembers(out, "Constructors", notes, cls->methods, g.constructors, false);
        markdownMembers(out, "Methods", notes, cls->methods, g.methods, answered);
        markdownMembers(out, "Shared methods", notes, cls->sharedMethods, g.shared, answered);
        if (!cls->events.empty()) {
            out << "\n#### Events\n\n| Declaration |\n|---|\n";
            for (const Declaration& e : cls->events) out << "| `" << markdownCode(e.text) << "` |\n";
        }
        if (!cls->constants.empty()) {
            out << "\n#### Constants\n\n| Declaration | Value |\n|---|---|\n";
            // The value has a column of its own, so unlike in inspectText() it is shown for every
            // constant, whatever the declaration's text ends in.
            for (const Declaration& c : cls->constants) out << "| `" << markdownCode(c.text) << "` | " << c.value << " |\n";
        }
    }
    const std::vector<Finding> findings = shownFindings(library, probe);
    if (!findings.empty()) {
        out << "\n## Findings\n\n"
            << findingsMarkdownHeader();
        for (const Finding& f : findings) out << findingMarkdown(f);
    }
    return out.str();
}

}  // namespace plughost
