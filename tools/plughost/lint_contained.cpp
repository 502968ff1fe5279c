// plughost lint, library by library: each library is a unit of contained
// work (supervisor.h), so that a crash, an abort, an exit or a time-out in
// one library's code is a finding of that library, the summary counts it,
// --json stays one document, and lint goes on with the next library.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "plughost.h"
#include "printer.h"
#include "supervisor.h"

namespace plughost {

namespace {

using simhost::PlaceKind;

// ---- a report between the two processes -------------------------------------

std::string reportData(const LintReport& r) {
    Encoder w;
    w.text(r.library);
    w.text(r.file);
    w.flag(r.loaded);
    w.findings(r.findings);
    w.number(r.notChecked.size());
    for (const NotChecked& n : r.notChecked) w.notChecked(n);
    return w.take();
}

LintReport reportOf(std::string_view data) {
    Decoder in(data);
    LintReport r;
    r.library = in.text();
    r.file = in.text();
    r.loaded = in.flag();
    r.findings = in.findings();
    for (std::uint64_t i = 0, n = in.number(); i < n; ++i) r.notChecked.push_back(in.notChecked());
    return r;
}

// ---- what ended a library's unit, as its finding -------------------------------

// Whether the code that failed is a class's, called by lint's probe, rather
// than the library's loading and start-up.
bool inClassCode(const UnitOutcome& u) { return u.inCall && !u.call().ofLibrary(); }

Finding findingOf(const UnitOutcome& u) {
    Finding f;
    const bool classCode = inClassCode(u);
    f.check = classCode ? Rule::Probe : Rule::Load;
    // A class's code is named by the place; the library's own by the reason.
    f.reason = classCode || u.function.empty() ? u.what : u.function + " " + u.what;
    if (classCode) f.place = u.call().place();
    return f;
}

// The report of a library whose unit did not finish: what it had
// established, and how it ended.
LintReport unfinished(const std::string& path, const UnitOutcome& u) {
    LintReport r;
    if (!u.partial.empty()) {
        r = reportOf(u.partial);
    } else {
        r.file = path;
        const auto slash = path.find_last_of("/\\");
        r.library = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    Finding f = findingOf(u);
    // Code of a library loaded first (--with) failed: the finding names it.
    if (!u.library.empty() && u.library != simhost::printable(path)) {
        const auto slash = u.library.find_last_of("/\\");
        f.library = slash == std::string::npos ? u.library : u.library.substr(slash + 1);
    }
    r.findings.push_back(std::move(f));
    return r;
}

int say(const std::string& line) {
    std::cout.flush();
    std::cerr << "plughost: " << line << "\n";
    return 2;
}

}  // namespace

int lintContained(const std::vector<std::string>& paths, bool asJson, const LintOptions& options,
                  const simhost::HostConfig& config, double timeoutSeconds) {
    if (!options.sarif.empty()) {
        std::vector<std::string> inputs = paths;
        inputs.insert(inputs.end(), options.withLibraries.begin(), options.withLibraries.end());
        if (!options.config.empty()) inputs.push_back(options.config);
        reports::refuseOutputsThatAreInputs({options.sarif}, inputs);
    }
    // Each library in a host of its own: two versions of one library register
    // the same names, and the second must not be judged by the first.
    const RunOutcome run = runUnits(paths.size(), commandLimits(timeoutSeconds), [&](std::size_t i) -> std::string {
        simhost::Host host(config);
        try {
            const LintReport report = lintLibrary(host, paths[i], options, [](const LintReport& records) {
                reportPartial(reportData(records));
            });
            Encoder done;
            done.flag(true);
            done.text(reportData(report));
            return done.take();
        } catch (const Failure& e) {
            // No file to judge: the request itself fails, in words.
            Encoder refused;
            refused.flag(false);
            refused.text(e.what());
            return refused.take();
        }
    });
    std::vector<LintReport> reports;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const UnitOutcome& u = run.units[i];
        std::cerr << u.err;
        if (u.state == UnitState::Failed) return say(u.line);
        if (u.state != UnitState::Finished) {
            reports.push_back(unfinished(paths[i], u));
            continue;
        }
        Decoder answered(u.result);
        const bool judged = answered.flag();
        const std::string text = answered.text();
        // With no file to judge, the request itself fails.
        if (!judged) return say(simhost::printable(text));
        reports.push_back(reportOf(text));
    }
    // A library's code that failed as the process ended is that library's;
    // plughost's own failure there (a sanitizer's leak report) is its status.
    int status = 0;
    if (run.exit) {
        LintReport* owner = nullptr;
        for (LintReport& r : reports)
            if (!run.exit->library.empty() && simhost::printable(r.file) == run.exit->library) owner = &r;
        if (owner != nullptr)
            owner->findings.push_back(findingOf(*run.exit));
        else
            status = run.exit->exitStatus != 0 ? run.exit->exitStatus : 2;
    }
    // plughost.toml's [[accept]] entries, by rule, library and place.
    std::vector<bool> seen(options.accepts.size(), false);
    const reports::Date today = reports::today();
    for (LintReport& r : reports)
        for (Finding& f : r.findings) {
            for (std::size_t i = 0; i < options.accepts.size(); ++i) {
                const reports::Accept& a = options.accepts[i];
                if (!a.matches(f.check.id(), f.library.empty() ? r.library : f.library, findingPlace(f.place))) continue;
                seen[i] = true;
                acceptBy(f, a, today);
            }
        }
    AcceptOutcome outcome;
    for (std::size_t i = 0; i < options.accepts.size(); ++i) {
        const reports::Accept& a = options.accepts[i];
        // Fixed only in a library the run looked at.
        const bool looked = std::ranges::any_of(reports, [&](const LintReport& r) { return a.matches(a.id, r.library, a.where); });
        if (!seen[i]) {
            if (looked) outcome.fixed.push_back(a.text());
        } else if (a.expired(today)) {
            outcome.expired.push_back(a.text() + ", accepted until " + reports::dateText(*a.until));
        }
    }
    if (!options.sarif.empty()) reports::replaceFile(options.sarif, renderLint(reports, Format::Sarif));
    std::cout << renderLint(reports, asJson ? Format::Json : Format::Text, outcome);
    if (options.github) std::cout << renderLint(reports, Format::Github);
    for (const LintReport& r : reports) {
        if (status == 0 && r.count(Severity::Error) > 0) status = 1;
        if (status == 0 && options.warningsAsErrors && r.count(Severity::Warning) > 0) status = 1;
    }
    if (status == 0 && !outcome.expired.empty()) status = 1;
    return status;
}

}  // namespace plughost
