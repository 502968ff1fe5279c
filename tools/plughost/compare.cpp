// plughost api and compare: the registered interface as a listing (the form
// of api/*.api), and what a program built against one version of a library
// meets in another.  Members are matched as a program's call binds to them:
// classes, properties and constants by name, methods and events by name,
// parameter types and result, names and types compared as the host
// language does, without regard to case.  Parameter names do not bind (the
// host passes arguments by position), so renaming one is compatible.  Each
// listing is read and compared in one pass over its lines and records.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "plughost.h"

namespace plughost {

using json = nlohmann::ordered_json;

namespace {

// The listing's fields: plain words, key=value pairs and quoted declarations
// with \" \\ and \xHH escapes.  A malformed line gets a Failure naming it.
std::vector<std::string> tokens(const std::string& line, const std::string& where) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const auto bad = [&](const char* why) { return Failure(where + ": " + why); };
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string token;
        while (i < line.size() && line[i] != ' ') {
            if (line[i] != '"') {
                token += line[i++];
                continue;
            }
            ++i;  // a quoted part, up to its closing quote
            for (;;) {
                if (i >= line.size()) throw bad("a quoted text has no closing quote");
                const char c = line[i++];
                if (c == '"') break;
                if (c != '\\') {
                    token += c;
                    continue;
                }
                if (i >= line.size()) throw bad("a backslash ends the line");
                const char e = line[i++];
                if (e == 'x') {
                    unsigned value = 0;
                    if (i + 2 > line.size() || std::sscanf(line.substr(i, 2).c_str(), "%2x", &value) != 1)
                        throw bad("\\x is not followed by two hexadecimal digits");
                    token += static_cast<char>(value);
                    i += 2;
                } else {
                    token += e;
                }
            }
        }
        out.push_back(token);
    }
    return out;
}

// The longest line a listing of the host's records can have: a declaration
// the host reads is at most a few KiB, escaped at most four bytes a byte.
constexpr std::size_t kMaxListingLine = 64 * 1024;

using Attributes = std::map<std::string, std::string>;

// Splits key=value fields off the front of `fields` (from `from` on) into
// attributes; the rest are positional.
Attributes attributesOf(const std::vector<std::string>& fields, std::size_t from, std::vector<std::string>& rest) {
    Attributes a;
    for (std::size_t i = from; i < fields.size(); ++i) {
        const auto eq = fields[i].find('=');
        if (eq != std::string::npos && eq > 0 && fields[i].find(' ') == std::string::npos &&
            fields[i].find('(') == std::string::npos)
            a[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
        else
            rest.push_back(fields[i]);
    }
    return a;
}

std::string nameOfDeclaration(const std::string& declaration) {
    const auto end = declaration.find_first_of(" (=");
    return declaration.substr(0, end);
}

const char* const kMemberKinds[] = {"property", "method", "shared", "event", "constant"};

std::string kindWord(const std::string& kind) { return kind == "shared" ? "shared method" : kind; }

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// What a program's call binds to: the name and the parameter and result
// types, without regard to case, and not the parameters' names.  A line that
// does not parse is its own text.
std::string bindingKey(const std::string& kind, const std::string& declaration) {
    if (kind == "property" || kind == "constant") return kind + " " + lower(declaration);
    const simhost::Form form = kind == "event" ? simhost::Form::Event : simhost::Form::Method;
    const std::optional<simhost::Declaration> d = simhost::parseDeclaration(declaration, form);
    if (!d) return kind + " ?" + declaration;
    std::string key = kind + " " + lower(d->name) + "(";
    for (const simhost::Parameter& p : d->parameters) key += lower(p.type) + (p.isArray ? "()," : ",");
    return key + ") " + lower(d->resultType);
}

// The parameters' names and which may be left out, in order, for the
// changes that do not break a call.
struct ParameterNames {
    std::vector<std::string> names;
    std::vector<bool> optional;
};
ParameterNames parameterNames(const std::string& kind, const std::string& declaration) {
    ParameterNames out;
    if (kind != "method" && kind != "shared" && kind != "event") return out;
    const auto d = simhost::parseDeclaration(declaration, kind == "event" ? simhost::Form::Event : simhost::Form::Method);
    if (!d) return out;
    for (const simhost::Parameter& p : d->parameters) {
        out.names.push_back(p.name);
        out.optional.push_back(p.defaultsToNil);
    }
    return out;
}

}  // namespace

ApiListing parseListing(const std::string& text, const std::string& source) {
    ApiListing listing;
    listing.source = source;
    std::size_t lineNumber = 0, start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++lineNumber;
        if (end - start > kMaxListingLine)
            throw Failure(source + ": line " + std::to_string(lineNumber) + " is " + std::to_string(end - start) +
                          " bytes long, more than any line of an interface listing (at most " +
                          std::to_string(kMaxListingLine) + ")");
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string where = source + ": line " + std::to_string(lineNumber);
        const std::vector<std::string> f = tokens(line, where);
        const bool indented = line[0] == ' ';
        if (!indented && f.size() == 2 && f[0] == "library" && listing.library.empty()) {
            listing.library = f[1];
            continue;
        }
        if (listing.library.empty()) throw Failure(where + ": not an interface listing (no \"library NAME\" line first)");
        if (!indented && f.size() >= 2 && (f[0] == "class" || f[0] == "extension")) {
            ApiClass c;
            c.extension = f[0] == "extension";
            c.name = f[1];
            std::vector<std::string> rest;
            c.attributes = attributesOf(f, 2, rest);
            listing.classes.push_back(std::move(c));
            continue;
        }
        const bool member = indented && f.size() >= 3 && !listing.classes.empty() &&
                            std::find(std::begin(kMemberKinds), std::end(kMemberKinds), f[0]) != std::end(kMemberKinds);
        if (!member) throw Failure(where + ": not an interface listing line: " + line);  // NOLINT(performance-inefficient-string-concatenation): once, on the way out
        ApiMember m;
        m.kind = f[0];
        std::vector<std::string> rest;
        m.attributes = attributesOf(f, 2, rest);
        if (m.kind == "property") {
            if (rest.size() != 2) throw Failure(where + ": a property line needs a name and a type");
            m.name = rest[0];
            m.key = bindingKey(m.kind, m.name);
            m.attributes["type"] = rest[1];
            m.shown = rest[0] + " as " + rest[1];
        } else {
            if (rest.size() != 1) throw Failure(where + ": a " + m.kind + " line needs one quoted declaration");
            m.shown = rest[0];
            m.name = nameOfDeclaration(rest[0]);
            m.key = bindingKey(m.kind, m.kind == "constant" ? m.name : rest[0]);
        }
        m.attributes.erase("function");  // numbered by first use: not part of the interface
        if (m.kind == "property") {
            // Where a direct-access field lies matters to the library's own
            // code only; a move is said, as compatible.
            const auto direct = [&](const char* accessor) {
                const auto a = m.attributes.find(accessor);
                return a != m.attributes.end() && a->second == "direct";
            };
            if (!direct("getter") && !direct("setter")) m.attributes.erase("param");
            m.attributes.erase("getter");
        }
        listing.classes.back().members.push_back(std::move(m));
    }
    if (listing.library.empty()) throw Failure(source + ": not an interface listing (empty)");
    return listing;
}

std::vector<ApiChange> compareListings(const ApiListing& before, const ApiListing& after) {
    std::vector<ApiChange> changes;
    const auto add = [&](bool breaking, const std::string& cls, std::string what, std::string member = {},
                         std::string was = {}, std::string now = {}) {
        changes.push_back(ApiChange{breaking, cls, std::move(what), std::move(member), std::move(was), std::move(now)});
    };
    const auto title = [](const ApiClass& c) { return c.extension ? c.name + " (extension)" : c.name; };
    const auto classKey = [](const ApiClass& c) { return (c.extension ? "extension " : "class ") + lower(c.name); };
    const auto attribute = [](const Attributes& a, const char* name) {
        const auto it = a.find(name);
        return it == a.end() ? std::string() : it->second;
    };
    std::unordered_map<std::string, const ApiClass*> oldClasses, newClasses;
    for (const ApiClass& c : before.classes) oldClasses.emplace(classKey(c), &c);
    for (const ApiClass& c : after.classes) newClasses.emplace(classKey(c), &c);

    // What a class is to a program: its superclass, flags and record format
    // break it when they change; the size of its instance data does not (the
    // host lays the data out at registration, and a program never sees it).
    struct ClassAttribute {
        const char* name;
        const char* what;
        bool breaking;
    };
    static const ClassAttribute kClassAttributes[] = {{"super", "superclass changed", true},
                                                      {"flags", "class flags changed", true},
                                                      {"format", "record format changed", true},
                                                      {"size", "instance data size changed", false}};

    for (const ApiClass& old : before.classes) {
        const auto found = newClasses.find(classKey(old));
        if (found == newClasses.end()) {
            add(true, title(old), old.extension ? "extension removed" : "class removed");
            continue;
        }
        const ApiClass& now = *found->second;
        for (const ClassAttribute& a : kClassAttributes) {
            const std::string w = attribute(old.attributes, a.name), n = attribute(now.attributes, a.name);
            if (w != n) add(a.breaking, title(old), a.what, {}, w, n);
        }
        std::unordered_map<std::string, const ApiMember*> oldMembers, newMembers;
        for (const ApiMember& m : old.members) oldMembers.emplace(m.key, &m);
        for (const ApiMember& m : now.members) newMembers.emplace(m.key, &m);

        for (const char* kind : kMemberKinds) {
            std::vector<const ApiMember*> removed;
            for (const ApiMember& m : old.members) {
                if (m.kind != kind) continue;
                const auto same = newMembers.find(m.key);
                if (same == newMembers.end()) {
                    removed.push_back(&m);
                    continue;
                }
                const ApiMember& is = *same->second;
                std::set<std::string> attributes;
                for (const auto& [k, v] : m.attributes) attributes.insert(k);
                for (const auto& [k, v] : is.attributes) attributes.insert(k);
                for (const std::string& k : attributes) {
                    const std::string was = attribute(m.attributes, k.c_str()), now = attribute(is.attributes, k.c_str());
                    if (was == now) continue;
                    if (k == "setter") {
                        // Only whether there is one shows to a program.
                        if ((was == "-") == (now == "-")) continue;
                        if (now == "-")
                            add(true, title(old), kindWord(kind) + " no longer assignable", m.shown);
                        else
                            add(false, title(old), kindWord(kind) + " now assignable", m.shown);
                        continue;
                    }
                    if (k == "type" && lower(was) == lower(now)) continue;  // the same type, spelt otherwise
                    if (k == "param") {
                        add(false, title(old), "property field offset changed", m.shown, was, now);
                        continue;
                    }
                    add(true, title(old), kindWord(kind) + " " + k + " changed", m.kind == "constant" ? m.name : m.shown,
                        was, now);
                }
                if (m.shown == is.shown || m.kind == "property" || m.kind == "constant") continue;
                // The same call, written otherwise: a parameter renamed, or one
                // that may now be left out or no longer may.
                const ParameterNames p = parameterNames(kind, m.shown), q = parameterNames(kind, is.shown);
                bool required = false, renamed = p.names != q.names;
                for (std::size_t i = 0; i < p.optional.size() && i < q.optional.size(); ++i)
                    required = required || (p.optional[i] && !q.optional[i]);
                if (required)
                    add(true, title(old), kindWord(kind) + " parameter no longer optional", m.shown, m.shown, is.shown);
                else
                    add(false, title(old), kindWord(kind) + (renamed ? " parameter renamed" : " declaration respelt"),
                        m.shown, m.shown, is.shown);
            }
            // A removed member whose name comes back with another declaration
            // is one change, as a program sees it.
            std::unordered_map<std::string, std::vector<const ApiMember*>> addedByName;
            std::vector<const ApiMember*> added;
            for (const ApiMember& m : now.members)
                if (m.kind == kind && oldMembers.find(m.key) == oldMembers.end()) {
                    addedByName[lower(m.name)].push_back(&m);
                    added.push_back(&m);
                }
            std::unordered_map<std::string, std::size_t> taken;  // of each name's additions, in order
            std::unordered_set<const ApiMember*> paired;
            for (const ApiMember* r : removed) {
                const std::string name = lower(r->name);
                const auto same = addedByName.find(name);
                std::size_t& next = taken[name];
                if (same != addedByName.end() && next < same->second.size()) {
                    const ApiMember* again = same->second[next++];
                    add(true, title(old), kindWord(kind) + " changed", r->shown, r->shown, again->shown);
                    paired.insert(again);
                } else {
                    add(true, title(old), kindWord(kind) + " removed", r->shown);
                }
            }
            for (const ApiMember* a : added)
                if (!paired.contains(a)) add(false, title(old), kindWord(kind) + " added", a->shown);
        }
    }
    for (const ApiClass& now : after.classes)
        if (oldClasses.find(classKey(now)) == oldClasses.end())
            add(false, title(now), now.extension ? "extension added" : "class added");
    std::stable_sort(changes.begin(), changes.end(),
                     [](const ApiChange& a, const ApiChange& b) { return a.breaking && !b.breaking; });
    return changes;
}

std::string compareText(const ApiListing& before, const ApiListing& after, const std::vector<ApiChange>& changes) {
    std::size_t breaking = 0;
    for (const ApiChange& c : changes) breaking += c.breaking ? 1 : 0;
    using simhost::printable;
    std::string out = printable(before.source) + " -> " + printable(after.source) + ": ";
    if (changes.empty()) return out + "the same interface\n";
    out += std::to_string(breaking) + (breaking == 1 ? " breaking change, " : " breaking changes, ") +
           std::to_string(changes.size() - breaking) + " compatible\n";
    if (before.library != after.library)
        out += "  (the libraries are named " + printable(before.library) + " and " + printable(after.library) + ")\n";
    for (const ApiChange& c : changes) {
        out += std::string(c.breaking ? "  breaking    " : "  compatible  ") + printable(c.className) + ": " + c.what;
        const auto shown = [](const std::string& v) { return v.empty() ? std::string("none") : printable(v); };
        if (c.before.empty() && c.after.empty())
            out += c.member.empty() ? "" : ": " + printable(c.member);
        else if (c.member.empty() || c.member == c.before)
            out += ": " + shown(c.before) + " -> " + shown(c.after);
        else
            out += ": " + printable(c.member) + ": " + shown(c.before) + " -> " + shown(c.after);
        out += "\n";
    }
    return out;
}

json compareJson(const ApiListing& before, const ApiListing& after, const std::vector<ApiChange>& changes) {
    json breaking = json::array(), compatible = json::array();
    for (const ApiChange& c : changes) {
        json j = {{"class", c.className}, {"change", c.what}};
        j["member"] = c.member.empty() ? json(nullptr) : json(c.member);
        j["old"] = c.before.empty() ? json(nullptr) : json(c.before);
        j["new"] = c.after.empty() ? json(nullptr) : json(c.after);
        (c.breaking ? breaking : compatible).push_back(j);
    }
    return envelope("compare", {{"old", {{"source", before.source}, {"library", before.library}}},
                                {"new", {{"source", after.source}, {"library", after.library}}},
                                {"breaking", breaking},
                                {"compatible", compatible}});
}

}  // namespace plughost
