// plughost against plug-ins and files that would take a careless host down:
// one row per hostile behaviour, each run as a user runs the tool, checked for
// its exit status, its one line on stderr (after what it relays of the
// plug-in's own output), its stdout, and that it ends within its time-out.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plughost_run.h"
#include "simhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

using plughost_run::besideTests;
using plughost_run::kSuffix;
using plughost_run::Outcome;
using plughost_run::ownFile;
using plughost_run::ownFolder;
using plughost_run::plughost;
using plughost_run::setBehaviour;
using plughost_run::slurp;
using plughost_run::spill;

// Built with the C runtime and its unwind tables, and with its symbols: lint
// tells the runtime's own static constructors from the plug-in's.
const std::string kBehavesSummary = "HostilePlugin" + kSuffix + ": clean";

struct HostileCase {
    const char* what;
    const char* behaviour;  // PLUGHOST_TEST_BEHAVIOUR for HostilePlugin, or none
    std::vector<std::string> args;
    int status;
    std::string errorLine;  // the whole of stderr, without its newline; "" for none
    bool errorLineIsPrefix = false;
    std::string outputHas;         // a line stdout must hold, if any
    std::string outputLacks = {};  // text stdout must not hold, if any
    // What plughost relays of the plug-in's own writes to stdout and
    // stderr, the lines on stderr before the one line; "" for none.
    std::string relayed = {};
    std::vector<std::string> outputAlsoHas = {};  // more lines stdout must hold
    bool outputIsJson = false;                    // stdout is one JSON document
    bool spawnedEnds = false;                     // the process the plug-in started (PLUGHOST_TEST_PIDFILE) is gone afterwards
};

// Whether the process `pid` has ended, waiting a moment for it.
bool processEnded(unsigned long pid) {
#if defined(_WIN32)
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return true;
    const bool ended = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
        const auto paren = stat.rfind(')');
        if (stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z'))
            return true;
        usleep(50000);
    }
    return false;
#endif
}

// ---- broken files, made from built ones ----------------------------------------

std::uint32_t word32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t word16(const std::string& b, std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
void put32(std::string& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

#if defined(_WIN32)
void put16(std::string& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// A DLL whose first relocation block writes past the end of the image, with
// a preferred base where plughost.exe lies, so that the loader must apply it.
std::string relocationPastTheImage(std::string dll) {
    const std::size_t pe = word32(dll, 0x3C), optional = pe + 24;
    const std::size_t sections = optional + word16(dll, pe + 20);
    const std::uint32_t imageSize = word32(dll, optional + 56), relocations = word32(dll, optional + 96 + 5 * 8);
    for (std::size_t s = 0; s < word16(dll, pe + 6); ++s) {
        const std::size_t header = sections + 40 * s;
        const std::uint32_t va = word32(dll, header + 12), rawSize = word32(dll, header + 16);
        if (relocations < va || relocations >= va + rawSize) continue;
        const std::size_t block = word32(dll, header + 20) + (relocations - va);
        put32(dll, block, imageSize - 0x1000);       // the image's last page,
        put16(dll, block + 8, (3u << 12) | 0xFFEu);  // a 32-bit word at its last two bytes
        put32(dll, optional + 28, 0x00400000u);      // the preferred base: taken
        return dll;
    }
    return {};
}
#else
// An ELF section header: its name, type, address, offset and size.
struct ElfSection {
    std::string name;
    std::uint32_t type, address, offset, size;
};
std::vector<ElfSection> elfSections(const std::string& so) {
    const std::size_t table = word32(so, 0x20), entry = word16(so, 0x2E), count = word16(so, 0x30);
    const std::size_t names = word32(so, table + entry * word16(so, 0x32) + 16);
    std::vector<ElfSection> out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t h = table + entry * i;
        out.push_back({std::string(so.c_str() + names + word32(so, h)), word32(so, h + 4), word32(so, h + 12),
                       word32(so, h + 16), word32(so, h + 20)});
    }
    return out;
}
const ElfSection* section(const std::vector<ElfSection>& all, const std::string& name) {
    for (const ElfSection& s : all)
        if (s.name == name) return &s;
    return nullptr;
}
// A shared object whose first relative relocation writes into its own code,
// which is never writable: the system loader faults applying it.
std::string relocationIntoCode(std::string so) {
    const auto all = elfSections(so);
    const ElfSection *text = section(all, ".text"), *rel = section(all, ".rel.dyn");
    if (text == nullptr || rel == nullptr) return {};
    for (std::size_t at = rel->offset; at + 8 <= rel->offset + rel->size; at += 8)
        if ((word32(so, at + 4) & 0xFFu) == 8 /* R_386_RELATIVE */) {
            put32(so, at, text->address);
            return so;
        }
    return {};
}
// A shared object whose first needed version names a file it does not need:
// ld.so fails an assertion over it.
std::string versionOfNoNeededLibrary(std::string so) {
    const auto all = elfSections(so);
    const ElfSection *needs = section(all, ".gnu.version_r"), *strings = section(all, ".dynstr");
    if (needs == nullptr || strings == nullptr) return {};
    const std::size_t other = std::string_view(so).substr(strings->offset, strings->size).find("REALPluginMain");
    if (other == std::string::npos) return {};
    put32(so, needs->offset + 4, static_cast<std::uint32_t>(other));
    return so;
}
#endif

// The lines plughost relays for what plug-in code wrote to one stream.
std::string relayedLines(const std::string& stream, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "plughost: plug-in code wrote to " + stream + ": " + l + "\n";
    return out;
}

#if defined(_WIN32)
const std::string kNullWrite = "access violation writing 0x00000000";
const std::string kLoadingCode = "DllMain, a TLS callback or a static constructor";
const std::string kUnloadingCode = "DllMain, a TLS callback, a static destructor or an atexit handler";
const std::string kAbort = "abort: abort() or a C++ exception it did not catch";
// A C++ exception cannot leave a DLL with its own static runtime: it ends in
// terminate, which aborts.
const std::string kThrow = " crashed (" + kAbort + ")";
const std::string kStackOverflow = "stack overflow)";
// The loader searches the named file's own folder for the DLLs it imports,
// not only the folder of plughost.exe and the current one.
const bool kOwnFolderSearched = true;
const std::string kSystemLibrary = "kernel32.dll";
const std::string kNamesake = "SamplePlugin.dll";  // also beside plughost.exe, first in the loader's search order
#else
const std::string kNullWrite = "SIGSEGV writing 0x00000000";
const std::string kLoadingCode = "a static constructor";
const std::string kUnloadingCode = "a static destructor or an atexit handler";
const std::string kAbort = "abort, SIGABRT";
const std::string kThrow = " threw a C++ exception it did not catch ((anonymous namespace)::HostileFailure)";
const std::string kStackOverflow = "stack overflow, SIGSEGV writing 0x";  // then the address
// A library without a run path finds nothing beside itself.
const bool kOwnFolderSearched = false;
const std::string kSystemLibrary = "libc.so.6";
const std::string kNamesake = "libz.so.1";  // on the loader's search path
#endif

TEST(HostilePlugins, EachEndsInOneLineWithinItsTimeOut) {
    const std::string hostile = simhost::testPluginPath("HostilePlugin");
    const std::string sample = simhost::testPluginPath("SamplePlugin");
    const std::string sampleAgain = sample.substr(0, sample.find_last_of("/\\") + 1) + "." + kSeparator +
                                    sample.substr(sample.find_last_of("/\\") + 1);
    const std::string data = besideTests("DataEntryLibrary" + kSuffix);
    const std::string where = "plughost: " + hostile + ": ";

    // Files made here, in the process's own folder, where every row runs:
    // a relative name means a file there.
    const std::string truncated = "truncated" + kSuffix;
    const std::string tempora = slurp(simhost::pluginPath("Tempora"));
    ASSERT_GT(tempora.size(), 4096u);
    spill(ownFile(truncated), tempora.substr(0, tempora.size() / 2));
    spill(ownFile(kNamesake), slurp(simhost::testPluginPath("BrokenPlugin")));
    // A plug-in and the library it imports, together in a folder of their
    // own, which is neither plughost's nor the current one.
    const std::string beside = "beside";
    std::filesystem::create_directories(plughost_run::fsPath(ownFile(beside)));
    spill(ownFile(beside) + kSeparator + "LintForeignImport" + kSuffix, slurp(simhost::testPluginPath("LintForeignImport")));
    spill(ownFile(beside) + kSeparator + "LintHelper" + kSuffix, slurp(besideTests(std::string("lint-helper") + kSeparator + "LintHelper" + kSuffix)));
    const std::string importer = beside + kSeparator + "LintForeignImport" + kSuffix;
    // A library in the current folder only, where the host never looks for
    // a dependency; and for a start-up that changes directory, the file a
    // relative path named before it, and its namesake in the new one.
    spill(ownFile("LintHelper" + kSuffix), slurp(besideTests(std::string("lint-helper") + kSeparator + "LintHelper" + kSuffix)));
    const std::string foreign = simhost::testPluginPath("LintForeignImport");
    std::filesystem::create_directories(plughost_run::fsPath(ownFile("elsewhere")));
    spill(ownFile("Next" + kSuffix), slurp(sample));
    spill(ownFile("elsewhere") + kSeparator + "Next" + kSuffix, slurp(simhost::testPluginPath("BrokenPlugin")));

    // Broken files, as the system loader meets them.
#if defined(_WIN32)
    const std::string badRelocation = "badrelocation" + kSuffix;
    spill(ownFile(badRelocation), relocationPastTheImage(slurp(sample)));
    const std::string loaderCrash = "access violation writing 0x";
#else
    const std::string badRelocation = "badrelocation" + kSuffix;
    spill(ownFile(badRelocation), relocationIntoCode(slurp(sample)));
    const std::string loaderCrash = "SIGSEGV writing 0x";
    const std::string badVersion = "badversion" + kSuffix;
    spill(ownFile(badVersion), versionOfNoNeededLibrary(slurp(sample)));
#endif
    const std::string pidFile = ownFile("hostile_test.pid");
#if defined(_WIN32)
    _putenv_s("PLUGHOST_TEST_PIDFILE", pidFile.c_str());
#else
    setenv("PLUGHOST_TEST_PIDFILE", pidFile.c_str(), 1);
#endif
    const std::string hostileName = "HostilePlugin" + kSuffix;
    const std::string timeoutRefused =
        "plughost: --timeout: must be a number of seconds above 0 and at most 1000000 (see plughost --help)";
    // The first 4 KiB of what the flood wrote, and how much more there was.
    const std::string flooded = relayedLines("stdout", {std::string(4096, 'x')}) +
                                "plughost: plug-in code wrote 67108864 bytes to stdout in all; 67104768 of them not shown\n";

    std::vector<std::string> twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back(std::string("line ") + (i < 10 ? "0" : "") + std::to_string(i));
    const std::string linesRelayed =
        relayedLines("stdout", twenty) + "plughost: plug-in code wrote 240 bytes to stdout in all; 80 of them not shown\n";

    // The fixture's forged "finished" lines, as plughost relays them.
    const std::vector<std::string> forgedLines = {"done\\x090", "done 0", "PHR1"};
    const std::string forged = relayedLines("stdout", forgedLines) + relayedLines("stderr", forgedLines);

    std::vector<HostileCase> cases = {
        {"a plug-in that behaves", nullptr, {"--timeout", "5", "lint", hostile}, 0, "", false, kBehavesSummary},
        {"a crash in REALPluginMain", "crash", {"--timeout", "5", "inspect", hostile}, 2, where + "REALPluginMain crashed (" + kNullWrite + ")", false, ""},
        {"abort in REALPluginMain", "abort", {"--timeout", "5", "inspect", hostile}, 2, where + "REALPluginMain crashed (" + kAbort + ")", false, ""},
        {"an uncaught C++ exception", "throw", {"--timeout", "5", "inspect", hostile}, 2, where + "REALPluginMain" + kThrow, false, ""},
        {"exit(0) in REALPluginMain", "exit", {"--timeout", "5", "inspect", hostile}, 2, where + "REALPluginMain ended the process (exit status 0) instead of returning", false, ""},
        {"an endless loop", "loop", {"inspect", "--timeout", "1", hostile}, 2, where + "REALPluginMain did not return within 1 s (--timeout)", false, ""},
        {"a stack that runs out", "recurse", {"--timeout", "5", "inspect", hostile}, 2, where + "REALPluginMain crashed (" + kStackOverflow, true, ""},
        // The headers are read, nothing of the file run.
        {"headers of a library whose start-up crashes", "crash", {"--timeout", "5", "headers", hostile}, 0, "", false, "exports (1)"},
        // Reading runs no member; a probe, asked for, does.
        {"a member that would crash, not called by inspect", "member", {"--timeout", "5", "inspect", hostile}, 0, "", false, "library " + hostileName + " (" + hostile + "): announced version 9, 1 class"},
        {"a member that would crash, not called by lint", "member", {"--timeout", "5", "lint", hostile}, 0, "", false, kBehavesSummary},
        // What lint had established of a library before its member crashed stays its report.
        {"a crash in a member during lint's probe, in JSON", "member", {"--timeout", "5", "lint", "--probe", "--json", hostile}, 1, "", false, "      \"loaded\": true,", "", "", {}, true},
        {"a crash in a member during inspect's probe", "member", {"--timeout", "5", "inspect", "--probe", "--json", hostile}, 1, where + "HostileVKZ.Boom crashed (" + kNullWrite + ")", false, ""},
        // One library's crash, exit or time-out is that library's finding:
        // lint goes on with the next, counts it, and its JSON stays whole.
        {"a crash among three libraries, linted", "crash", {"--timeout", "5", "lint", "Tempora", hostile, "Glyphora"}, 1, "", false, hostileName + ": error: REALPluginMain crashed (" + kNullWrite + ") [load]", "", "", {"Tempora" + kSuffix + ": clean", hostileName + ": 1 error, 0 warnings", "Glyphora" + kSuffix + ": clean", "lint: 3 libraries, 1 error, 0 warnings"}},
        // A library loaded first is named for its own crash; the library
        // named gets its verdict, the error it came to.
        {"a crash of a library loaded first (--with)", "crash", {"--timeout", "5", "lint", "--with", hostile, sample}, 1, "", false, hostileName + ": error: REALPluginMain crashed (" + kNullWrite + ") [load]", "SamplePlugin" + kSuffix + ": error: REALPluginMain crashed", "", {"SamplePlugin" + kSuffix + ": 1 error, 0 warnings"}},
        // A member that closes every descriptor, plughost's channel among
        // them: the library's failure, reported as ending the process.
        {"a member that closes every descriptor, checked", "sever", {"check", "--timeout", "30", "--test", "members-return", hostile}, 1, "", false, ": members-return: crashed: " + hostile + ": HostileVKZ.Sever ended the process: it closed or broke plughost's channel, so no result could be sent (on every service, version 2019); repeat: plughost check --test members-return --timeout 30 " + hostile},
        {"the same, linted", "sever", {"--timeout", "5", "lint", "--probe", hostile}, 1, "", false, hostileName + ": error: HostileVKZ.Sever: ended the process: it closed or broke plughost's channel, so no result could be sent [probe]"},
        {"the same, called", "sever", {"--timeout", "5", "call", hostile, "HostileVKZ.Sever"}, 1, where + "HostileVKZ.Sever ended the process: it closed or broke plughost's channel, so no result could be sent", false, ""},
        {"a crash, in lint's JSON", "crash", {"--timeout", "5", "lint", "--json", "Tempora", hostile}, 1, "", false, "          \"reason\": \"REALPluginMain crashed (" + kNullWrite + ")\"", "", "", {"          \"rule\": \"load\","}, true},
        {"an endless loop, linted", "loop", {"lint", "--timeout", "1", hostile, "Tempora"}, 1, "", false, hostileName + ": error: REALPluginMain did not return within 1 s (--timeout) [load]", "", "", {"Tempora" + kSuffix + ": clean"}},
        {"exit(0), linted", "exit", {"--timeout", "5", "lint", hostile}, 1, "", false, hostileName + ": error: REALPluginMain ended the process (exit status 0) instead of returning [load]"},
        // A member's crash comes after the findings on the records, which stay.
        {"a crash in a member during lint's probe", "member", {"--timeout", "5", "lint", "--probe", hostile, "Glyphora"}, 1, "", false, hostileName + ": error: HostileVKZ.Boom: crashed (" + kNullWrite + ") [probe]", "", "", {"Glyphora" + kSuffix + ": clean"}},
        // A write past an object's data faults where it happens, in the
        // host's guarded memory: a finding of the call, never plughost's
        // own crash.
        // A member that writes over the host's frames above its own and
        // returns: the crash in plughost's code after it is that call's.
        {"a member that breaks its caller's frames, called", "smash", {"--timeout", "5", "call", hostile, "HostileVKZ.Boom"}, 1, where + "HostileVKZ.Boom crashed (", true, ""},
        {"a member that writes past its instance data, called", "spill", {"--timeout", "5", "call", hostile, "HostileVKZ.Boom"}, 1, where + "HostileVKZ.Boom wrote 1 byte past its 0 bytes of instance data (at offset +0)", false, ""},
        {"the same, linted with the probe", "spill", {"--timeout", "5", "lint", "--probe", hostile}, 1, "", false, hostileName + ": error: HostileVKZ.Boom: wrote 1 byte past its 0 bytes of instance data (at offset +0) [probe]"},
        // More objects alive at once than guarded memory keeps: said in one
        // line, with the way out, which then judges the call as it is.
        {"more objects alive than guarded memory holds", "hoard", {"--timeout", "60", "call", hostile, "HostileVKZ.Boom"}, 2, "plughost: guarded memory could not hold every object: as many objects are alive as it keeps at once (16384 objects alive, ", true, ""},
        {"the same with the guard off", "hoard", {"--timeout", "60", "--memory-guard", "off", "call", hostile, "HostileVKZ.Boom"}, 1, "", false, "  HostileVKZ.Boom as integer (method 1): left 100000 objects alive (HostileVKZ#2, HostileVKZ#3, HostileVKZ#4, ...) once the call's objects were gone, made by HostileVKZ.Boom as integer [members-references]"},
        // Success has to be earned: what plug-in code writes or how it ends
        // the process never passes for plughost's finished result, and the
        // plug-in's own output is relayed, escaped and marked, never mixed
        // into plughost's.
        {"a forged result, then exit(0)", "forge", {"--timeout", "5", "inspect", hostile}, 2, where + "REALPluginMain ended the process (exit status 0) instead of returning", false, "", "", forged},
        {"a crash handler of its own that forges a result", "handler", {"--timeout", "5", "inspect", hostile}, 2, where + "REALPluginMain ended the process (exit status 0) instead of returning", false, "", "", forged},
        {"stdout and stderr closed by the plug-in", "closed", {"--timeout", "5", "inspect", hostile}, 0, "", false, "library " + hostileName + " (" + hostile + "): announced version 9, 1 class"},
        {"a newline everywhere every 300 ms, never returning", "chatter", {"--timeout", "1", "inspect", hostile}, 2, where + "REALPluginMain did not return within 1 s (--timeout)", false, ""},
        // At most so many lines of it, then what was left.
        {"30 lines written to stdout", "lines", {"--timeout", "5", "inspect", hostile}, 0, "", false, "library " + hostileName + " (" + hostile + "): announced version 9, 1 class", "", linesRelayed},
        {"64 MiB written to stdout", "flood", {"--timeout", "5", "inspect", hostile}, 0, "", false, "library " + hostileName + " (" + hostile + "): announced version 9, 1 class", "xxxx", flooded},
        {"an unterminated line of 64 MiB into every pipe", "pipes", {"--timeout", "5", "lint", hostile}, 0, "", false, kBehavesSummary},
        {"a process started that would outlive the run", "spawn", {"--timeout", "5", "lint", hostile}, 0, "", false, kBehavesSummary, "", "", {}, false, true},
        // Code that the system loader runs, and a thread of the plug-in's:
        // each named for what it is.
        {"a crash as the library is mapped", "early", {"--timeout", "5", "inspect", hostile}, 2, where + kLoadingCode + " crashed (" + kNullWrite + ")", false, ""},
        {"a crash as the library is mapped, linted", "early", {"--timeout", "5", "lint", hostile}, 1, "", false, hostileName + ": error: " + kLoadingCode + " crashed (" + kNullWrite + ") [load]"},
        {"an exit as the library is mapped", "earlyexit", {"--timeout", "5", "inspect", hostile}, 2, where + kLoadingCode + " ended the process (exit status 3)", false, ""},
        {"no return as the library is mapped, linted", "earlyspin", {"lint", "--timeout", "1", hostile, "Glyphora"}, 1, "", false, hostileName + ": error: " + kLoadingCode + " did not return within 1 s (--timeout) [load]", "", "", {"Glyphora" + kSuffix + ": clean"}},
        {"an atexit handler that ends the process", "atexit", {"--timeout", "5", "inspect", hostile}, 2, where + kUnloadingCode + " ended the process (exit status 3)", false, ""},
        {"an atexit handler that crashes", "dtor", {"--timeout", "5", "inspect", hostile}, 2, where + kUnloadingCode + " crashed (" + kNullWrite + ")", false, ""},
        {"an atexit handler that never returns", "stuck", {"--timeout", "1", "inspect", hostile}, 2, where + kUnloadingCode + " did not return within 1 s (--timeout)", false, ""},
        {"the same, linted", "stuck", {"lint", "--timeout", "1", hostile, "Glyphora"}, 1, "", false, hostileName + ": error: " + kUnloadingCode + " did not return within 1 s (--timeout) [load]", "", "", {"Glyphora" + kSuffix + ": clean"}},
        {"a library kept to the end whose atexit handler ends the process", "pinned", {"--timeout", "5", "inspect", hostile}, 2, where + kUnloadingCode + " ended the process (exit status 3)", false, ""},
        {"the same, linted", "pinned", {"--timeout", "5", "lint", hostile}, 1, "", false, hostileName + ": error: " + kUnloadingCode + " ended the process (exit status 3) [load]"},
        {"a crash on a thread of the plug-in's while a member waits", "thread", {"--timeout", "5", "call", hostile, "HostileVKZ.Wait"}, 2, where + "a thread it started crashed (" + kNullWrite + ")", false, ""},
        {"a relocation the system loader cannot apply", nullptr, {"--timeout", "5", "inspect", badRelocation}, 2, "plughost: " + badRelocation + ": the system loader crashed while mapping or relocating it (" + loaderCrash, true, ""},
        {"the same, linted", nullptr, {"--timeout", "5", "lint", badRelocation}, 1, "", false, "lint: 1 library, 1 error, 0 warnings"},
        // Each call within --timeout, and the whole run within 6 times that.
        {"20 constructors of 0.8 s each in start-up", "slow", {"--timeout", "1", "inspect", hostile}, 1, where + "HostileVKZ constructor was running when the limit of 6 s in all (6 x --timeout) ran out", false, ""},
        {"--timeout not a number", nullptr, {"--timeout", "nan", "lint", hostile}, 2, timeoutRefused, false, ""},
        {"--timeout of 309 digits", nullptr, {"--timeout", "1" + std::string(308, '0'), "lint", hostile}, 2, timeoutRefused, false, ""},
        {"--timeout past what a clock holds", nullptr, {"--timeout", "1e10", "lint", hostile}, 2, timeoutRefused, false, ""},
        {"--timeout of the largest value it takes", nullptr, {"--timeout", "1000000", "lint", hostile}, 0, "", false, kBehavesSummary},
        {"--timeout 0", nullptr, {"--timeout", "0", "lint", hostile}, 2, timeoutRefused, false, ""},
        {"--timeout negative", nullptr, {"--timeout", "-1", "lint", hostile}, 2, timeoutRefused, false, ""},
        {"--timeout infinite", nullptr, {"--timeout", "inf", "lint", hostile}, 2, timeoutRefused, false, ""},
        {"--timeout not a number at all", nullptr, {"--timeout", "5s", "lint", hostile}, 2, timeoutRefused, false, ""},
        {"--timeout just past its range", nullptr, {"--timeout", "1000001", "lint", hostile}, 2, timeoutRefused, false, ""},
        {"check's --test-timeout past what a clock holds", nullptr, {"check", "--test-timeout", "1e10", hostile}, 2, "plughost: --test-timeout: must be a number of seconds above 0 and at most 1000000 (see plughost --help)", false, ""},
        // Registrations out of turn: from the constructor and a member while
        // the probe walks the classes, from a thread at start-up.
        // Each is a violation naming the code that made it, never a class.
        {"registrations out of turn during the probe", "reenter", {"--timeout", "5", "inspect", "--probe", "--json", hostile}, 1, "", false, "        \"allNeutral\": false,", "\"name\": \"LateFrom"},
        {"a registration from a constructor, in inspect's JSON", "reenter", {"--timeout", "5", "inspect", "--probe", "--json", hostile}, 1, "", false, "          \"reason\": \"PluginRegisterClass(LateFromConstructorVKZ) from inside a call of its own code; not registered\"", "\"name\": \"LateFrom"},
        {"a registration from a member, in inspect's text", "reenter", {"--timeout", "5", "inspect", "--probe", hostile}, 1, "", false, "  HostileVKZ.Again: PluginRegisterClass(LateFromMemberVKZ) from inside a call of its own code; not registered [host-protocol]", "class LateFrom"},
        {"a registration from a constructor, linted", "reenter", {"--timeout", "5", "lint", "--probe", hostile}, 1, "", false, "HostilePlugin" + kSuffix + ": error: HostileVKZ (constructor): PluginRegisterClass(LateFromConstructorVKZ) from inside a call of its own code; not registered [host-protocol]"},
        {"a registration from a member, linted", "reenter", {"--timeout", "5", "lint", "--probe", hostile}, 1, "", false, "HostilePlugin" + kSuffix + ": error: HostileVKZ.Again: PluginRegisterClass(LateFromMemberVKZ) from inside a call of its own code; not registered [host-protocol]"},
        {"a registration from another thread, linted", "reenter", {"--timeout", "5", "lint", hostile}, 1, "", false, "HostilePlugin" + kSuffix + ": error: (start-up): PluginRegisterClass called from a thread other than the host's [host-protocol]", "FromThreadVKZ"},
        {"a truncated library", nullptr, {"--timeout", "5", "inspect", truncated}, 2, "plughost: " + truncated + ": truncated: ", true, ""},
        {"a truncated library, linted", nullptr, {"--timeout", "5", "lint", truncated}, 1, "", false, "lint: 1 library, 1 error, 0 warnings"},
        {"REALPluginMain exported as data", nullptr, {"--timeout", "5", "inspect", data}, 2, "plughost: " + data + ": REALPluginMain is exported as data, not as a function", false, ""},
        {"REALPluginMain exported as data, linted", nullptr, {"--timeout", "5", "lint", data}, 1, "", false, "DataEntryLibrary" + kSuffix + ": error: REALPluginMain is exported as data, not as a function [binary-exports]"},
        {"a bare name of a system library", nullptr, {"--timeout", "5", "lint", kSystemLibrary}, 2, "plughost: " + kSystemLibrary + ": no such file", false, ""},
        {"a bare name with a namesake on the search path", nullptr, {"--timeout", "5", "lint", kNamesake}, 1, "", false, kNamesake + ": error: WrongFormatVKZ: formatVersion is 8, but the library announced 9 [record-format-version]"},
        {"a terminal's name and a refused count, in lint", "names", {"--timeout", "5", "lint", hostile}, 1, "", false, "HostilePlugin" + kSuffix + ": error: Split\\x0AName\\x1B[31m\\xFF: refused: Split\\x0AName\\x1B[31m\\xFF: "
                                                                                                                                                   "methodCount 2147483648 is beyond the host's limit of 4096 records [registration-refused]"},
        {"a terminal's name in lint's JSON", "names", {"--timeout", "5", "lint", "--json", hostile}, 1, "", false, "          \"class\": \"Split\\nName\\u001b[31m\xEF\xBF\xBD\","},
        {"a terminal's name in JSON", "names", {"--timeout", "5", "inspect", "--json", hostile}, 0, "", false, "      \"name\": \"Split\\nName\\u001b[31m\xEF\xBF\xBD\","},
        {"one file named by two spellings", nullptr, {"--timeout", "5", "inspect", sample, sampleAgain}, 2, "plughost: " + sampleAgain + ": the same file as " + sample + ", which this host has already loaded", false, ""},
    };
    const std::string notFound = kOwnFolderSearched ? ", which is neither a system DLL nor beside it" : ", which cannot be found";
    cases.push_back({"a dependency in the current folder only", nullptr, {"--timeout", "5", "inspect", foreign}, 2, "plughost: " + foreign + ": needs LintHelper" + kSuffix + notFound, false, ""});
    cases.push_back({"a start-up that changes directory", "chdir", {"--timeout", "5", "inspect", hostile, "Next" + kSuffix}, 0, "", false, "library Next" + kSuffix + " (Next" + kSuffix + "): announced version 9, 3 classes", "WrongFormatVKZ"});
    cases.push_back({"a chain of 6,000 classes", "chain", {"--timeout", "120", "inspect", hostile}, 0, "", false, "class ChainVKZ5999: superclass ChainVKZ5998, 4 bytes of instance data, flags 4, no constructor, no destructor"});
    cases.push_back({"a chain of 6,000 classes, linted", "chain", {"--timeout", "120", "lint", hostile}, 0, "", false, kBehavesSummary});
    cases.push_back({"a million resolver requests for long names", "requests", {"--timeout", "120", "lint", hostile}, 1, "", false, "HostilePlugin" + kSuffix + ": error: (start-up): asked the resolver 1000003 times; the host keeps the first 4096 requests of a library and counts the rest [host-protocol]"});
    if (kOwnFolderSearched) {
        cases.push_back({"a dependency beside the named file", nullptr, {"--timeout", "5", "inspect", importer}, 0, "", false, "library LintForeignImport" + kSuffix + " (" + importer + "): announced version 9, 1 class"});
    } else {
        cases.push_back({"a dependency beside the named file", nullptr, {"--timeout", "5", "inspect", importer}, 2, "plughost: " + importer + ": needs LintHelper" + kSuffix + ", which cannot be found", false, ""});
    }
#if !defined(_WIN32)
    cases.push_back({"a needed version ld.so asserts over", nullptr, {"--timeout", "5", "inspect", badVersion}, 2, "plughost: " + badVersion + ": the system loader refused it (dl-version.c: ", true, ""});
    const std::string fifo = "fifo" + kSuffix;
    ASSERT_EQ(mkfifo(ownFile(fifo).c_str(), 0644), 0);
    cases.push_back({"a FIFO", nullptr, {"--timeout", "5", "lint", fifo}, 2, "plughost: " + fifo + ": not a regular file (a FIFO)", false, ""});
    cases.push_back({"a FIFO, checked", nullptr, {"check", fifo}, 2, "plughost: " + fifo + ": not a regular file (a FIFO)", false, ""});
    cases.push_back({"a FIFO as check's baseline", nullptr, {"check", "--baseline", fifo, "Tempora"}, 2, "plughost: " + fifo + ": not a regular file (a FIFO)", false, ""});
#else
    // A named pipe whose server never writes: a read of it would wait for ever.
    const std::string pipe = "\\\\.\\pipe\\plughost-hostile-test";
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    cases.push_back({"a named pipe", nullptr, {"--timeout", "5", "lint", pipe}, 2, "plughost: " + pipe + ": not a regular file (a pipe)", false, ""});
    cases.push_back({"a named pipe, checked", nullptr, {"check", pipe}, 2, "plughost: " + pipe + ": not a regular file (a pipe)", false, ""});
    cases.push_back({"a named pipe as check's baseline", nullptr, {"check", "--baseline", pipe, "Tempora"}, 2, "plughost: " + pipe + ": not a regular file (a pipe)", false, ""});
    const std::string device = "\\\\.\\NUL";
    cases.push_back({"a device", nullptr, {"--timeout", "5", "inspect", device}, 2, "plughost: " + device + ": not a regular file (a device)", false, ""});
#endif

    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        setBehaviour(c.behaviour);
        const Outcome r = plughost(c.args, ownFolder());
        setBehaviour(nullptr);
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_EQ(r.err.substr(0, c.relayed.size()), c.relayed);
        const std::string err = r.err.substr(c.relayed.size());
        if (c.errorLine.empty()) {
            EXPECT_EQ(err, "");
        } else {
            ASSERT_FALSE(err.empty());
            EXPECT_EQ(err.back(), '\n');
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
            const std::string line = err.substr(0, err.size() - 1);
            if (c.errorLineIsPrefix) {
                EXPECT_EQ(line.rfind(c.errorLine, 0), 0u) << line;
            } else {
                EXPECT_EQ(line, c.errorLine);
            }
        }
        if (!c.outputHas.empty()) {
            EXPECT_NE(r.out.find(c.outputHas + "\n"), std::string::npos) << r.out;
        }
        for (const std::string& line : c.outputAlsoHas) {
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
        }
        if (!c.outputLacks.empty()) {
            EXPECT_EQ(r.out.find(c.outputLacks), std::string::npos) << r.out;
        }
        if (c.outputIsJson) {
            EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
        }
        if (c.spawnedEnds) {
            const std::string pid = slurp(pidFile);
            ASSERT_FALSE(pid.empty());
            EXPECT_TRUE(processEnded(std::stoul(pid))) << "process " << pid;
            std::remove(pidFile.c_str());
        }
        // A run that fails says so on stderr alone: nothing of the plug-in's
        // crash (no debugger's dump, no partial listing) reaches stdout.
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
        }
        // No plug-in's name reaches the terminal as a control sequence.
        EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << r.out;
        // Nothing of a debugger or a sanitizer reaches stdout.
        EXPECT_EQ(r.out.find("wine"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
        // Within the time-out the row gives, with room for starting processes.
        double timeout = 10;
        for (std::size_t i = 0; i + 1 < c.args.size(); ++i)
            if (const double given = std::atof(c.args[i + 1].c_str()); c.args[i] == "--timeout" && given > 0 && given < 100)
                timeout = given;  // a refused value is refused at once
        EXPECT_LT(r.seconds, timeout + 10) << r.seconds << " s";
    }

    // The files made here go with the process's own folder.
#if defined(_WIN32)
    CloseHandle(server);
#endif
}

}  // namespace
