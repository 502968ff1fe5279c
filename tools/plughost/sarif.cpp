// A SARIF 2.1.0 log, the form code-scanning services read, from a neutral
// list of rules and results: nothing here knows which command judged what.
#include <algorithm>
#include <cstdio>
#include <map>

#include "reports.h"
#include "simhost.h"

namespace plughost::reports {

using json = nlohmann::ordered_json;

namespace {

// "binary-imports" as a rule's name: "BinaryImports".
std::string pascalCase(std::string_view id) {
    std::string out;
    // Starts true so that the first letter is raised as well as those after a separator.
    bool upper = true;
    for (const char c : id) {
        if (c == '-' || c == '_' || c == '.') {
            upper = true;
            continue;
        }
        // Whatever character follows a separator uses up the raise, letter or not: "a-2b" gives
        // "A2b". Only ASCII a to z are shifted; other bytes pass unchanged.
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

json text(std::string_view s) { return {{"text", simhost::printable(s)}}; }

// Explicit ASCII ranges, so the locale has no say and bytes of 0x80 and above are always escaped.
bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string fileUri(std::string_view path) {
    std::string absolute = simhost::absolutePath(std::string(path));
#if defined(_WIN32)
    std::replace(absolute.begin(), absolute.end(), '\\', '/');
#endif
    const bool rooted = !absolute.empty() && absolute[0] == '/';
    const bool drive = absolute.size() >= 2 && absolute[1] == ':';
    std::string out;
    if (rooted && absolute.rfind("//", 0) == 0)
        out = "file:";  // a share: file://server/share/...
    else if (rooted)
        out = "file://";
    else if (drive)
        out = "file:///";
    for (std::size_t i = 0; i < absolute.size(); ++i) {
        const auto c = static_cast<unsigned char>(absolute[i]);
        // The colon of a drive stays as it is; one further on becomes %3A.
        if (unreserved(c) || c == '/' || (drive && i == 1 && c == ':')) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminator; c is unsigned, so it never
            // needs a third digit.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string fingerprint(std::string_view libraryFileName, std::string_view ruleId, std::string_view where) {
    // FNV-1a, 64 bits, over the three parts with a separator no name can
    // end in: the same inputs give the same digits on every platform.
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&](std::string_view part) {
        for (const char c : part) {
            // Plain char is signed on some platforms; without the cast a byte above 0x7F would be
            // sign-extended there and change the digits.
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        // Closes the part, so that "ab" then "c" does not hash like "a" then "bc".
        hash ^= 0xFFu;
        hash *= 1099511628211ull;
    };
    mix(libraryFileName);
    mix(ruleId);
    mix(where);
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// Rules come first, so that results can refer to them by index; artifacts are gathered while the
// results are walked, so they go into the run only after that loop.
json sarifLog(const SarifTool& tool, const std::vector<SarifRule>& rules, const std::vector<SarifResult>& results) {
    json driver = {{"name", tool.name}, {"version", tool.version}, {"semanticVersion", tool.version}};
    if (!tool.informationUri.empty()) driver["informationUri"] = tool.informationUri;
    json ruleList = json::array();
    std::map<std::string, std::size_t> ruleIndex;
    for (const SarifRule& r : rules) {
        // Taken before the push, the size is the position this rule is about to get. Of a repeated
        // id, the first index stays.
        ruleIndex.emplace(r.id, ruleList.size());
        // A name is no second id: one that differs from the id by case alone
        // says what the rule is about.
        std::string name = pascalCase(r.id);
        // pascalCase only ever drops separators, so an equal length means there were none:
        // "imports" becomes "ImportsCheck", while "binary-imports" shrinks from 14 to 13
        // characters and stays "BinaryImports".
        if (name.size() == r.id.size()) name += "Check";
        ruleList.push_back({{"id", r.id},
                            {"name", name},
                            {"shortDescription", text(r.shortDescription)},
                            {"fullDescription", text(r.fullDescription)},
                            {"help", text(r.help)},
                            {"defaultConfiguration", {{"level", levelName(r.level)}}}});
    }
    driver["rules"] = ruleList;

    // Each library once, as the artifact every one of its results names.
    json artifacts = json::array();
    // Keyed by URI, not by the path as given, so spellings that resolve to one URI share an entry.
    std::map<std::string, std::size_t> artifactIndex;
    const auto artifact = [&](const std::string& path) {
        const std::string uri = fileUri(path);
        // When the URI is already there, emplace leaves its index alone and `at` points to the
        // earlier entry.
        const auto [at, added] = artifactIndex.emplace(uri, artifacts.size());
        if (added) artifacts.push_back({{"location", {{"uri", uri}}}, {"roles", {"analysisTarget"}}});
        return json{{"uri", uri}, {"index", at->second}};
    };

    json resultList = json::array();
    for (const SarifResult& r : results) {
        // Called even for a result placed in source, since this is what lists the library among
        // the artifacts.
        const json target = artifact(r.library);
        json location;
        // SARIF counts lines from 1, so a file without a positive line falls back to the library
        // as the location.
        const bool inSource = !r.sourceFile.empty() && r.line > 0;
        if (inSource)
            location["physicalLocation"] = {{"artifactLocation", {{"uri", fileUri(r.sourceFile)}}},
                                            {"region", {{"startLine", r.line}}}};
        else
            location["physicalLocation"] = {{"artifactLocation", target}};
        const std::string where = simhost::printable(r.where);
        if (!where.empty())
            location["logicalLocations"] = json::array(
                {{{"fullyQualifiedName", where}, {"kind", where.find('.') == std::string::npos ? "type" : "member"}}});
        json result = {{"ruleId", r.ruleId}};
        // A result whose rule is not in the list keeps its ruleId and goes without an index.
        if (const auto i = ruleIndex.find(r.ruleId); i != ruleIndex.end()) result["ruleIndex"] = i->second;
        result["level"] = levelName(r.level);
        result["message"] = text(r.message);
        // The library is the location itself unless the source line is.
        if (inSource) result["analysisTarget"] = target;
        // The array is spelled out because braces around a single json value may be taken as a
        // copy of it.
        result["locations"] = json::array({location});
        // Only the file name enters the fingerprint, so moving the library to another directory
        // keeps it; line and message stay out too, so edits that shift the source do not make a
        // new result.
        const std::size_t slash = r.library.find_last_of("/\\");
        const std::string fileName = slash == std::string::npos ? r.library : r.library.substr(slash + 1);
        result["partialFingerprints"] = {{"plughostPlace/v1", fingerprint(fileName, r.ruleId, where)}};
        if (!r.hosts.empty()) result["properties"] = {{"hosts", r.hosts}, {"onHosts", r.onHosts}};
        // The justification decides whether a result is suppressed: an acceptedUntil without one
        // is not written.
        if (!r.justification.empty()) {
            json suppression = {{"kind", "external"}, {"status", "accepted"}, {"justification", simhost::printable(r.justification)}};
            if (!r.acceptedUntil.empty()) suppression["properties"] = {{"acceptedUntil", r.acceptedUntil}};
            result["suppressions"] = json::array({suppression});
        }
        resultList.push_back(std::move(result));
    }

    json run = {{"tool", {{"driver", driver}}}};
    run["artifacts"] = artifacts;
    run["columnKind"] = "utf16CodeUnits";
    run["results"] = resultList;
    return {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"}, {"version", "2.1.0"}, {"runs", json::array({run})}};
}

}  // namespace plughost::reports
