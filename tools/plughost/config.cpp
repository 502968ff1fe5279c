// plughost.toml: the options a project runs plughost with, and the findings
// it accepts, each with the reason it gives and, when it means to fix it,
// the date by which it will have.  Read with toml++.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <toml++/toml.h>

#include "plughost.h"
#include "reports.h"

namespace plughost::reports {

namespace {

std::string origin(const std::string& path, const toml::node& node) {
    return path + ":" + std::to_string(node.source().begin.line);
}

// Never returns, which the callers lean on: after a null check that ends in refuse they use the
// pointer with no else branch.
[[noreturn]] void refuse(const std::string& where, const std::string& why) { throw Failure(where + ": " + why); }

std::string readWhole(const std::string& path) {
    std::FILE* f = simhost::openFile(path, "rb");
    if (f == nullptr) throw Failure(path + ": cannot be read");
    std::string content;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) content.append(buffer, n);
    // fread answers 0 at the end of the file and on an error alike, so ferror tells them apart. It
    // has to be asked before fclose, after which the stream may not be touched, and the throw
    // waits until the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw Failure(path + ": cannot be read");
    return content;
}

// A value as the command line spells it.
std::optional<std::string> spelled(const toml::node& node, bool& isBoolean) {
    isBoolean = node.is_boolean();
    if (const auto* s = node.as_string()) return s->get();
    if (const auto* b = node.as_boolean()) return b->get() ? "true" : "false";
    if (const auto* i = node.as_integer()) return std::to_string(i->get());
    if (const auto* d = node.as_floating_point()) {
        std::ostringstream out;
        // Default stream formatting drops trailing zeros: 2.50 in the file becomes "2.5", and 30.0
        // becomes "30".
        out << d->get();
        return out.str();
    }
    // Dates, times, tables and arrays inside an array end here, and option turns the empty answer
    // into a refusal.
    return std::nullopt;
}

ConfigOption option(const std::string& path, const std::string& command, const std::string& key,
                    const toml::node& node) {
    // An empty command marks a key that stands outside any table. The line is kept beside the
    // origin text because readConfig sorts by it.
    ConfigOption o{command, key, {}, false, origin(path, node), node.source().begin.line};
    const auto one = [&](const toml::node& value) {
        bool isBoolean = false;
        const std::optional<std::string> s = spelled(value, isBoolean);
        // Names the line of the value, not of the key, so a wrong element in an array spread over
        // several lines is pointed at directly.
        if (!s) refuse(origin(path, value), key + " takes a string, a number, true or false, or an array of them");
        o.isBoolean = isBoolean;
        o.values.push_back(*s);
    };
    if (const auto* array = node.as_array()) {
        for (const toml::node& value : *array) one(value);
    } else {
        one(node);
    }
    return o;
}

Accept accept(const std::string& path, const toml::table& entry) {
    Accept a;
    a.origin = origin(path, entry);
    // Answers whether the key is there at all and leaves `into` untouched when it is not; a key of
    // another type is refused rather than counted as missing.
    const auto text = [&](const char* key, std::string& into) {
        const toml::node* node = entry.get(key);
        if (node == nullptr) return false;
        const auto* s = node->as_string();
        if (s == nullptr) refuse(origin(path, *node), std::string("[[accept]] ") + key + " takes a string");
        into = s->get();
        return true;
    };
    // Unknown keys are refused before the required ones are looked for: with "libary" misspelled,
    // the message names that key and does not claim that library is missing.
    for (const auto& [key, value] : entry) {
        const std::string_view k = key.str();
        if (k != "test" && k != "rule" && k != "library" && k != "where" && k != "reason" && k != "until")
            refuse(origin(path, value), "[[accept]] has no key " + simhost::printable(k) +
                                            " (it takes test or rule, library, where, reason and until)");
    }
    const bool test = text("test", a.id);
    std::string rule;
    const bool isRule = text("rule", rule);
    // The two are equal when both keys are given and when neither is, so one comparison refuses
    // both cases.
    if (test == isRule) refuse(a.origin, "an [[accept]] entry names one test or one rule by its id");
    if (isRule) a.id = rule, a.isRule = true;
    if (!text("library", a.library) || a.library.empty())
        refuse(a.origin, "an [[accept]] entry names its library (the file name, such as Mine.dll)");
    // Keeps a missing where apart from where = "": the first accepts the finding at any place, the
    // second only a finding that has no place. matches and acceptsToml both depend on the
    // difference.
    a.anyPlace = !text("where", a.where);
    // A reason made only of blanks and tabs is refused like a missing one.
    if (!text("reason", a.reason) || a.reason.find_first_not_of(" \t") == std::string::npos)
        refuse(a.origin, "an [[accept]] entry says why the finding is accepted: reason = \"...\"");
    if (const toml::node* until = entry.get("until")) {
        const auto* date = until->as_date();
        // Only a bare TOML date passes. The same date in quotes is a string, and one with a time
        // is another type, so both are refused.
        if (date == nullptr) refuse(origin(path, *until), "[[accept]] until takes a date, such as 2027-06-30");
        a.until = Date{date->get().year, date->get().month, date->get().day};
    }
    return a;
}

// Folds only A to Z, so "Mine.dll" equals "MINE.DLL" while bytes outside ASCII must match exactly.
// The size check keeps b[i] in range.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

Date today() {
    // system_clock counts from the Unix epoch in UTC, so this is the UTC day, which near midnight
    // can differ from the local one.
    const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day ymd{now};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

std::string dateText(const Date& date) {
    char text[16];
    // The zero padding matters: acceptsToml writes this text as a bare TOML date, and 2027-6-3
    // would not parse as one.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

bool Accept::matches(std::string_view findingId, std::string_view libraryFileName, std::string_view findingWhere) const {
    // The id is compared exactly and the library without regard to case. until plays no part here,
    // so an entry past its date still matches and the caller has to weigh the date itself.
    return id == findingId && sameName(library, libraryFileName) && ((anyPlace && where.empty()) || where == findingWhere);
}

std::string Accept::text() const {
    std::string out = simhost::printable(origin) + ": " + (isRule ? "rule " : "test ") + simhost::printable(id) + " in " +
                      simhost::printable(library);
    if (!where.empty()) out += " at " + simhost::printable(where);
    return out;
}

Config readConfig(const std::string& path, const std::vector<std::string>& commands) {
    const std::string content = readWhole(path);
    Config config;
    config.path = path;
    toml::table root;
    try {
        // Parsing throws at the first syntax error, so no option or entry is taken from a file
        // that is only partly valid TOML.
        root = toml::parse(content, path);
    } catch (const toml::parse_error& e) {
        refuse(path + ":" + std::to_string(e.source().begin.line), simhost::printable(e.description()));
    }
    for (const auto& [key, value] : root) {
        const std::string k(key.str());
        if (k == "accept") {
            const auto* entries = value.as_array();
            if (entries == nullptr || !entries->is_array_of_tables())
                refuse(origin(path, value), "accept is a list of entries: write each as [[accept]]");
            for (const toml::node& entry : *entries) config.accepts.push_back(accept(path, *entry.as_table()));
        } else if (const auto* table = value.as_table()) {
            // Only a plain table reaches this check. [[lint]] is an array, falls through to the
            // last branch, and is refused by option because its elements are tables.
            if (std::find(commands.begin(), commands.end(), k) == commands.end())
                refuse(origin(path, value), "[" + simhost::printable(k) + "] is not a command whose options it holds");
            for (const auto& [optionKey, optionValue] : *table)
                config.options.push_back(option(path, k, std::string(optionKey.str()), optionValue));
        } else {
            config.options.push_back(option(path, "", k, value));
        }
    }
    // A table's keys come sorted; the file's own order is the one to name.
    std::stable_sort(config.options.begin(), config.options.end(), [](const ConfigOption& a, const ConfigOption& b) {
        // applyConfig adds and checks options in this order. Keys of an inline table share a line,
        // and the stable sort leaves those as they were.
        return a.line < b.line;
    });
    return config;
}

// From "/a/b" it looks in "/a/b", "/a" and "/", the nearest file winning. An empty answer means
// none was found.
std::string findConfig(const std::string& folder) {
    std::string at = folder;
    while (!at.empty()) {
        std::string candidate = at + (at.back() == '/' || at.back() == '\\' ? "" : "/") + "plughost.toml";
        std::error_code error;
        // The bytes are taken as UTF-8 whatever the system's code page. With the error code, a
        // folder that cannot be examined counts as having no file instead of throwing.
        if (std::filesystem::is_regular_file(
                std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(candidate.data()), candidate.size())),
                error))
            return candidate;
        const std::size_t slash = at.find_last_of("/\\");
        if (slash == std::string::npos) break;
        // The root ("/", "C:\") is the last folder looked in.
        const std::string parent = at.substr(0, slash == 0 || (slash == 2 && at[1] == ':') ? slash + 1 : slash);
        // A root is its own parent: "C:\" is cut after the slash at index 2 and gives "C:\" again,
        // so without this the loop would not end.
        if (parent == at) break;
        at = parent;
    }
    return {};
}

std::string tomlString(std::string_view text) {
    std::string out = "\"";
    for (const char c : simhost::printable(text)) {
        // Escaping comes after printable, so a quote or backslash in its result is covered too:
        // C:\x is written "C:\\x".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string acceptsToml(const std::vector<Accept>& accepts) {
    std::string out;
    for (const Accept& a : accepts) {
        out += out.empty() ? "" : "\n";
        out += "[[accept]]\n";
        out += (a.isRule ? "rule = " : "test = ") + tomlString(a.id) + "\n";
        out += "library = " + tomlString(a.library) + "\n";
        // Writes where = "" for an entry tied to findings without a place; left out, it would be
        // read back as accepting any place.
        if (!a.anyPlace || !a.where.empty()) out += "where = " + tomlString(a.where) + "\n";
        out += "reason = " + tomlString(a.reason) + "\n";
        if (a.until) out += "until = " + dateText(*a.until) + "\n";
    }
    return out;
}

}  // namespace plughost::reports
