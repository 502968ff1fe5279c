// plughost check, groups binary and registration: lint's rules, each rule a
// test of its own, run as `plughost lint` runs them.
#include "check_groups.h"
#include "plughost.h"

namespace plughost::check {

void runLintGroup(GroupRun& run, std::size_t /*part*/) {
    simhost::Host host(hostOf(run, 0).config);
    LintReport report;
    try {
        LintOptions options;
        options.withLibraries = run.options().with;
        options.allowedImports = run.options().allowedImports;
        report = lintLibrary(host, run.path(), options);
    } catch (const Failure& e) {
        run.skipAll(e.what());
        return;
    }
    bool notLoadable = false;
    for (const Finding& f : report.findings) {
        notLoadable = notLoadable || f.check == Rule::BinaryMachine;
        run.find(f);
    }
    for (const NotChecked& n : report.notChecked)
        if (TestResult* t = run.result(n.rule); t != nullptr && t->findings.empty()) t->skipped = "not checked: " + n.why;
    for (TestResult* t : run.tests()) {
        if (!t->findings.empty() || !t->skipped.empty()) continue;
        const simhost::Rule rule = t->test->check.rule();  // this group's tests are lint's rules
        if (notLoadable && rule != Rule::BinaryMachine)
            t->skipped = "not applied: the file is no i386 library the host can load";
        else if (!report.loaded && t->test->group == Group::Registration && rule != Rule::Load)
            t->skipped = "the library did not load, so what it registers could not be read";
    }
}

}  // namespace plughost::check
