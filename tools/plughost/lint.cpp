// plughost lint: what the real host would trip on in a plug-in file.  The
// binary rules read the file's headers before anything is loaded; the
// registration and record rules load it into the simulated host, which runs
// its start-up, and check what it registered; only with --probe is each
// member called (probe.cpp).  Every finding names its rule, a row of simhost's rule
// table; docs/lint-rules.md is generated from the same rows.
#include <algorithm>
#include <optional>

#include "plughost.h"

namespace plughost {

namespace {

class Linter {
public:
    explicit Linter(LintReport& report) : report_(report) {}

    void add(Rule rule, std::string reason, simhost::Place place = {}) {
        Finding f;
        f.check = rule;
        f.place = std::move(place);
        f.reason = std::move(reason);
        report_.findings.push_back(std::move(f));
    }
    void judged(const std::vector<simhost::Finding>& findings) {
        for (const simhost::Finding& f : findings) report_.findings.push_back(Finding::of(f));
    }

    // Answers whether the file is a library the host could load at all.
    bool binary(const simhost::Image& image, const std::vector<std::string>& allowedImports) {
        simhost::BinaryJudgement judged = simhost::judgeBinary(image, allowedImports);
        this->judged(judged.findings);
        for (NotChecked& n : judged.notChecked) report_.notChecked.push_back(std::move(n));
        return judged.loadable;
    }

    void records(simhost::Host& host, const simhost::Library& library, std::size_t faultsBefore, bool checkTypes) {
        if (library.classes.empty()) add(Rule::RegistrationNoClasses, "registers no class: a program sees nothing of it");
        judged(simhost::validate(library));
        if (checkTypes) judged(simhost::unknownTypes(library, host.libraries()));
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

}  // namespace

std::size_t LintReport::count(Severity s) const {
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.severity() == s && !f.accepted; }));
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

}  // namespace plughost
