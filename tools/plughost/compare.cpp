// plughost api and compare: the registered interface as a listing (the form
// of api/*.api), and what a program built against one version of a library
// meets in another.  Members are matched by what a program names: classes
// and properties and constants by name, methods and events by declaration.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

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

bool isBreaking(const std::string& attribute, const std::string& kind) {
    (void)kind;
    return attribute == "flags" || attribute == "type" || attribute == "value" || attribute == "super" ||
           attribute == "format";
}

}  // namespace

ApiListing parseListing(const std::string& text, const std::string& source) {
    ApiListing listing;
    listing.source = source;
    std::size_t lineNumber = 0, start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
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
            m.key = m.name = rest[0];
            m.attributes["type"] = rest[1];
            m.shown = rest[0] + " as " + rest[1];
        } else {
            if (rest.size() != 1) throw Failure(where + ": a " + m.kind + " line needs one quoted declaration");
            m.shown = rest[0];
            m.name = nameOfDeclaration(rest[0]);
            m.key = m.kind == "constant" ? m.name : rest[0];
        }
        m.attributes.erase("function");  // numbered by first use: not part of the interface
        if (m.kind == "property") {
            m.attributes.erase("getter");
            m.attributes.erase("param");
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
    const auto find = [](const ApiListing& l, const ApiClass& like) -> const ApiClass* {
        for (const ApiClass& c : l.classes)
            if (c.name == like.name && c.extension == like.extension) return &c;
        return nullptr;
    };

    for (const ApiClass& old : before.classes) {
        const ApiClass* now = find(after, old);
        if (now == nullptr) {
            add(true, title(old), old.extension ? "extension removed" : "class removed");
            continue;
        }
        for (const char* a : {"super", "flags", "format"}) {
            const auto was = old.attributes.find(a), is = now->attributes.find(a);
            const std::string w = was == old.attributes.end() ? "" : was->second;
            const std::string n = is == now->attributes.end() ? "" : is->second;
            if (w != n)
                add(true, title(old),
                    std::string(a == std::string("super") ? "superclass" : a == std::string("flags") ? "class flags"
                                                                                                     : "record format") +
                        " changed",
                    {}, w, n);
        }
        for (const char* kind : kMemberKinds) {
            std::vector<const ApiMember*> removed, added;
            const auto byKey = [&](const ApiClass& c, const std::string& key) -> const ApiMember* {
                for (const ApiMember& m : c.members)
                    if (m.kind == kind && m.key == key) return &m;
                return nullptr;
            };
            for (const ApiMember& m : old.members) {
                if (m.kind != kind) continue;
                const ApiMember* same = byKey(*now, m.key);
                if (same == nullptr) {
                    removed.push_back(&m);
                    continue;
                }
                std::set<std::string> attributes;
                for (const auto& [k, v] : m.attributes) attributes.insert(k);
                for (const auto& [k, v] : same->attributes) attributes.insert(k);
                for (const std::string& k : attributes) {
                    const auto w = m.attributes.find(k), n = same->attributes.find(k);
                    const std::string was = w == m.attributes.end() ? "" : w->second;
                    const std::string is = n == same->attributes.end() ? "" : n->second;
                    if (was == is) continue;
                    if (k == "setter") {
                        // Only whether there is one shows to a program.
                        if ((was == "-") == (is == "-")) continue;
                        if (is == "-")
                            add(true, title(old), kindWord(kind) + " no longer assignable", m.shown);
                        else
                            add(false, title(old), kindWord(kind) + " now assignable", m.shown);
                        continue;
                    }
                    if (isBreaking(k, kind))
                        add(true, title(old), kindWord(kind) + " " + k + " changed", m.kind == "constant" ? m.name : m.shown, was, is);
                }
            }
            for (const ApiMember& m : now->members)
                if (m.kind == kind && byKey(old, m.key) == nullptr) added.push_back(&m);
            // A removed member whose name comes back with another declaration
            // is one change, as a program sees it.
            for (const ApiMember* r : removed) {
                auto again = std::find_if(added.begin(), added.end(), [&](const ApiMember* a) { return a->name == r->name; });
                if (again != added.end()) {
                    add(true, title(old), kindWord(kind) + " changed", r->shown, r->shown, (*again)->shown);
                    added.erase(again);
                } else {
                    add(true, title(old), kindWord(kind) + " removed", r->shown);
                }
            }
            for (const ApiMember* a : added) add(false, title(old), kindWord(kind) + " added", a->shown);
        }
    }
    for (const ApiClass& now : after.classes)
        if (find(before, now) == nullptr) add(false, title(now), now.extension ? "extension added" : "class added");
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
    return {{"schemaVersion", 1},
            {"old", {{"source", before.source}, {"library", before.library}}},
            {"new", {{"source", after.source}, {"library", after.library}}},
            {"breaking", breaking},
            {"compatible", compatible}};
}

}  // namespace plughost
