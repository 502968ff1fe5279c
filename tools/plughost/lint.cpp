// plughost lint: what the real host would trip on in a plug-in file.  The
// binary rules read the file's headers before anything is loaded; the
// registration and record rules load it into the simulated host, which runs
// its start-up, and check what it registered; only with --probe is each
// member called (probe.cpp).  Every finding names its rule, a row of simhost's rule
// table; docs/lint-rules.md is generated from the same rows.
#include <algorithm>
#include <optional>
#include <sstream>

#include "plughost.h"

namespace plughost {

using json = nlohmann::ordered_json;

namespace {

class Linter {
public:
    explicit Linter(LintReport& report) : report_(report) {}

    void add(Rule rule, std::string reason, simhost::Place place = {}) {
        report_.findings.push_back(Finding{rule, std::move(place), std::move(reason)});
    }

    // Answers whether the file is a library the host could load at all.
    bool binary(const simhost::Image& image, const std::vector<std::string>& allowedImports) {
        simhost::BinaryJudgement judged = simhost::judgeBinary(image, allowedImports);
        for (Finding& f : judged.findings) report_.findings.push_back(std::move(f));
        for (NotChecked& n : judged.notChecked) report_.notChecked.push_back(std::move(n));
        return judged.loadable;
    }

    void records(simhost::Host& host, const simhost::Library& library, std::size_t faultsBefore, bool checkTypes) {
        if (library.classes.empty()) add(Rule::RegistrationNoClasses, "registers no class: a program sees nothing of it");
        for (Finding& f : simhost::validate(library)) report_.findings.push_back(std::move(f));
        if (checkTypes)
            for (Finding& f : simhost::unknownTypes(library, host.libraries())) report_.findings.push_back(std::move(f));
        // What loading made the host do: a fault outside any member's code
        // is the start-up's.
        for (std::size_t i = faultsBefore; i < host.faults().size(); ++i) {
            const simhost::Fault& f = host.faults()[i];
            const bool startUp = f.place.kind == simhost::PlaceKind::Library;
            add(Rule::HostProtocol, f.what, startUp ? simhost::Place{simhost::PlaceKind::StartUp, {}, 0, {}} : f.place);
        }
    }

    // With --probe: what the classes' own code does when it is called (a
    // host fault, a registration out of turn) is known only by calling it.
    void calls(simhost::Host& host, const simhost::Library& library) {
        for (Finding& f : probeLibrary(host, library).findings) report_.findings.push_back(std::move(f));
    }

private:
    LintReport& report_;
};

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::size_t LintReport::count(Severity s) const {
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.severity() == s; }));
}

LintReport lintLibrary(simhost::Host& host, const std::string& path, const LintOptions& options,
                       const std::function<void(const LintReport&)>& checkpoint) {
    LintReport report;
    report.file = path;
    const auto slash = path.find_last_of("/\\");
    report.library = slash == std::string::npos ? path : path.substr(slash + 1);
    Linter linter(report);

    // The file as the host reads it, read once: its headers for the binary
    // rules, then the same open file loaded.  With no file to judge, the
    // request itself fails.
    std::optional<simhost::PluginFile> file;
    try {
        file.emplace(simhost::PluginFile::open(path));
    } catch (const simhost::LoadError& e) {
        throw Failure(e.what());
    }
    if (!linter.binary(file->image(), options.allowedImports) || options.binaryOnly) return report;

    if (checkpoint) checkpoint(report);
    for (const std::string& with : options.withLibraries) {
        if (with == path) continue;  // among the libraries that ship together
        try {
            host.load(with);
        } catch (const simhost::LoadError& e) {
            throw Failure(std::string("--with ") + e.what());
        }
    }
    const std::size_t faultsBefore = host.faults().size();
    const simhost::Library* library = nullptr;
    try {
        library = &host.load(std::move(*file));
    } catch (const simhost::LoadError& e) {
        std::string why = e.what();
        if (why.rfind(path + ": ", 0) == 0) why = why.substr(path.size() + 2);
        linter.add(Rule::Load, why);
        return report;
    }
    report.loaded = true;
    linter.records(host, *library, faultsBefore, options.checkTypes);
    if (options.probe) {
        if (checkpoint) checkpoint(report);
        linter.calls(host, *library);
    }
    return report;
}

std::string lintText(const std::vector<LintReport>& reports) {
    std::string out;
    std::size_t errors = 0, warnings = 0, notChecked = 0;
    for (const LintReport& r : reports) {
        for (const Finding& f : r.findings) out += findingLine(r.library, f) + "\n";
        for (const NotChecked& n : r.notChecked) out += notCheckedLine(r.library, n) + "\n";
        if (r.findings.empty() && r.notChecked.empty()) out += simhost::printable(r.library) + ": clean\n";
        notChecked += r.notChecked.size();
        errors += r.count(Severity::Error);
        warnings += r.count(Severity::Warning);
    }
    out += "lint: " + counted(reports.size(), "library", "libraries") + ", " + counted(errors, "error", "errors") + ", " +
           counted(warnings, "warning", "warnings") +
           (notChecked == 0 ? "" : ", " + counted(notChecked, "rule not checked", "rules not checked")) + "\n";
    return out;
}

json lintJson(const std::vector<LintReport>& reports) {
    json libraries = json::array();
    std::size_t errors = 0, warnings = 0;
    for (const LintReport& r : reports) {
        json findings = json::array(), notChecked = json::array();
        for (const Finding& f : r.findings) findings.push_back(findingJson(f));
        for (const NotChecked& n : r.notChecked) notChecked.push_back(notCheckedJson(n));
        libraries.push_back({{"library", r.library},
                             {"file", r.file},
                             {"loaded", r.loaded},
                             {"errors", r.count(Severity::Error)},
                             {"warnings", r.count(Severity::Warning)},
                             {"findings", findings},
                             {"notChecked", notChecked}});
        errors += r.count(Severity::Error);
        warnings += r.count(Severity::Warning);
    }
    return envelope("lint", {{"errors", errors}, {"warnings", warnings}, {"libraries", libraries}});
}

std::string lintRulesMarkdown() {
    std::ostringstream out;
    out << "# Lint rules\n\n";
    out << "<!-- Generated by `plughost lint --rules-markdown` from the tool's rule table: make it anew rather "
           "than edit it. -->\n\n";
    out << "`plughost lint DLL...` checks what the host will trip on in a plug-in. Each finding names its rule, "
           "in brackets at the end of the line, as `lint --json` does in its `rule` field:\n\n"
           "```\nMine.dll: error: CounterVKZ.Count as integer (method 1): function is null [record-null-function]\n```\n\n"
           "The binary rules read the file's headers, before anything is loaded; the others load the library into "
           "the simulated host, which runs its start-up (REALPluginMain), and check what it registered. No member "
           "is called unless `lint --probe` asks for it: then each class gets one new object and each member is "
           "called once with neutral arguments, and every host fault a call causes is a finding that names the "
           "member. A rule that cannot be applied to a file is reported once as `not checked`, with the reason. An "
           "error makes `lint` exit with status 1; a warning alone does not.\n\n";
    out << "| Rule | Severity | Checks |\n|---|---|---|\n";
    for (const simhost::RuleInfo& r : simhost::rules())
        out << "| [`" << r.id << "`](#" << r.id << ") | " << simhost::severityName(r.severity) << " | " << r.checks << " |\n";
    for (const simhost::RuleInfo& r : simhost::rules()) {
        out << "\n## " << r.id << "\n\n";
        out << "Severity: " << simhost::severityName(r.severity) << ". " << r.checks << "\n\n"
            << r.why << "\n";
    }
    return out.str();
}

}  // namespace plughost
