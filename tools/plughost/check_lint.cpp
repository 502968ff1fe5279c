// plughost check, groups binary and registration: lint's rules, each rule a
// test of its own, run as `plughost lint` runs them.
#include <cstdio>
#include <cstring>

#include "check_groups.h"
#include "plughost.h"

namespace plughost::check {

namespace {

// Whether the file starts as an ELF file does: lint applies the rules of
// Windows DLLs to PE files only.
bool isElf(const std::string& path) {
    std::FILE* f = simhost::openFile(path, "rb");
    if (f == nullptr) return false;
    char magic[4] = {};
    const bool elf = std::fread(magic, 1, sizeof magic, f) == sizeof magic && std::memcmp(magic,
                                                                                          "\x7F"
                                                                                          "ELF",
                                                                                          4) == 0;
    std::fclose(f);
    return elf;
}

}  // namespace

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
    const bool elf = isElf(run.path());
    for (TestResult* t : run.tests()) {
        if (!t->findings.empty() || !t->skipped.empty()) continue;
        const simhost::Rule rule = t->test->check.rule();  // this group's tests are lint's rules
        if (notLoadable && rule != Rule::BinaryMachine)
            t->skipped = "not applied: the file is no i386 library the host can load";
        else if (elf && simhost::ruleInfo(rule).platform == simhost::Platform::Windows)
            t->skipped = "a rule for Windows DLLs, not applied to an ELF shared object";
        else if (!report.loaded && t->test->group == Group::Registration && rule != Rule::Load)
            t->skipped = "the library did not load, so what it registers could not be read";
    }
}

}  // namespace plughost::check
