// plughost against plug-ins and files that would take a careless host down:
// one row per hostile behaviour, each run as a user runs the tool, checked for
// its exit status, its one line on stderr, and that it ends within its
// time-out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace {

#if defined(_WIN32)
const std::string kSuffix = ".dll";
const std::string kProgram = "plughost.exe";
const char kSeparator = '\\';
// Built with the C runtime, the fixture carries unwind tables: lint says
// once that it could not look for static constructors.
const std::string kBehavesSummary = "lint: 1 library, 0 errors, 0 warnings, 1 rule not checked";
#else
const std::string kSuffix = ".so";
const std::string kProgram = "plughost";
const char kSeparator = '/';
const std::string kBehavesSummary = "HostilePlugin.so: clean";
#endif

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string besideTests(const std::string& file) {
    const std::string probe = simhost::testPluginPath("x");
    return probe.substr(0, probe.find_last_of("/\\") + 1) + file;
}

void setBehaviour(const char* behaviour) {
#if defined(_WIN32)
    _putenv_s("PLUGHOST_TEST_BEHAVIOUR", behaviour != nullptr ? behaviour : "");
#else
    if (behaviour != nullptr)
        setenv("PLUGHOST_TEST_BEHAVIOUR", behaviour, 1);
    else
        unsetenv("PLUGHOST_TEST_BEHAVIOUR");
#endif
}

struct Outcome {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

// Arguments are quoted for the shell; none of them holds a quote.
Outcome plughost(const std::vector<std::string>& args) {
    std::string command = "\"" + besideTests(kProgram) + "\"";
    for (const std::string& a : args) command += " \"" + a + "\"";
    command += " >hostile_test.out 2>hostile_test.err";
#if defined(_WIN32)
    command = "\"" + command + "\"";  // cmd /c drops the outer pair
#endif
    Outcome r;
    const auto start = std::chrono::steady_clock::now();
    const int raw = std::system(command.c_str());
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#if defined(_WIN32)
    r.status = raw;
#else
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    r.out = slurp("hostile_test.out");
    r.err = slurp("hostile_test.err");
    std::remove("hostile_test.out");
    std::remove("hostile_test.err");
    return r;
}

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
};

// The lines plughost relays for what plug-in code wrote to one stream.
std::string relayedLines(const std::string& stream, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "plughost: plug-in code wrote to " + stream + ": " + l + "\n";
    return out;
}

#if defined(_WIN32)
const std::string kNullWrite = "access violation writing 0x00000000";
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

    // Files made here, in the test's working directory.
    const std::string truncated = "truncated" + kSuffix;
    const std::string tempora = slurp(simhost::pluginPath("Tempora"));
    ASSERT_GT(tempora.size(), 4096u);
    spit(truncated, tempora.substr(0, tempora.size() / 2));
    spit(kNamesake, slurp(simhost::testPluginPath("BrokenPlugin")));
    // A plug-in and the library it imports, together in a folder of their
    // own, which is neither plughost's nor the current one.
    const std::string beside = "beside";
    std::filesystem::create_directories(beside);
    spit(beside + kSeparator + "LintForeignImport" + kSuffix, slurp(simhost::testPluginPath("LintForeignImport")));
    spit(beside + kSeparator + "LintHelper" + kSuffix, slurp(besideTests(std::string("lint-helper") + kSeparator + "LintHelper" + kSuffix)));
    const std::string importer = beside + kSeparator + "LintForeignImport" + kSuffix;
    // A library in the current folder only, where the host never looks for
    // a dependency; and for a start-up that changes directory, the file a
    // relative path named before it, and its namesake in the new one.
    spit("LintHelper" + kSuffix, slurp(besideTests(std::string("lint-helper") + kSeparator + "LintHelper" + kSuffix)));
    const std::string foreign = simhost::testPluginPath("LintForeignImport");
    std::filesystem::create_directories("elsewhere");
    spit("Next" + kSuffix, slurp(sample));
    spit(std::string("elsewhere") + kSeparator + "Next" + kSuffix, slurp(simhost::testPluginPath("BrokenPlugin")));

    // The fixture's forged "finished" lines, as plughost relays them.
    const std::vector<std::string> forgedLines = {"done\\x090", "done 0", "PHR1"};
    const std::string forged = relayedLines("stdout", forgedLines) + relayedLines("stderr", forgedLines);

    std::vector<HostileCase> cases = {
        {"a plug-in that behaves", nullptr, {"--timeout", "5", "lint", hostile}, 0, "", false, kBehavesSummary},
        {"a crash in REALPluginMain", "crash", {"--timeout", "5", "lint", hostile}, 2, where + "REALPluginMain crashed (" + kNullWrite + ")", false, ""},
        {"abort in REALPluginMain", "abort", {"--timeout", "5", "lint", hostile}, 2, where + "REALPluginMain crashed (" + kAbort + ")", false, ""},
        {"an uncaught C++ exception", "throw", {"--timeout", "5", "inspect", hostile}, 2, where + "REALPluginMain" + kThrow, false, ""},
        {"exit(0) in REALPluginMain", "exit", {"--timeout", "5", "lint", hostile}, 2, where + "REALPluginMain ended the process (exit status 0) instead of returning", false, ""},
        {"an endless loop", "loop", {"lint", "--timeout", "1", hostile}, 2, where + "REALPluginMain did not return within 1 s (--timeout)", false, ""},
        {"a stack that runs out", "recurse", {"--timeout", "5", "lint", hostile}, 2, where + "REALPluginMain crashed (" + kStackOverflow, true, ""},
        // Success has to be earned: what plug-in code writes or how it ends
        // the process never passes for plughost's finished result.
        {"a forged result, then exit(0)", "forge", {"--timeout", "5", "lint", hostile}, 2, where + "REALPluginMain ended the process (exit status 0) instead of returning", false, "", "", forged},
        {"a crash handler of its own that forges a result", "handler", {"--timeout", "5", "inspect", hostile}, 2, where + "REALPluginMain ended the process (exit status 0) instead of returning", false, "", "", forged},
        {"stdout and stderr closed by the plug-in", "closed", {"--timeout", "5", "inspect", hostile}, 0, "", false, "library HostilePlugin" + kSuffix + " (" + hostile + "): announced version 9, 1 class"},
        // Reading runs no member; a probe, asked for, does.
        {"a member that would crash, not called by inspect", "member", {"--timeout", "5", "inspect", hostile}, 0, "", false, "library HostilePlugin" + kSuffix + " (" + hostile + "): announced version 9, 1 class"},
        {"a member that would crash, not called by lint", "member", {"--timeout", "5", "lint", hostile}, 0, "", false, kBehavesSummary},
        {"a crash in a member during inspect's probe", "member", {"--timeout", "5", "inspect", "--probe", "--json", hostile}, 2, where + "HostileVKZ.Boom crashed (" + kNullWrite + ")", false, ""},
        // What lint finds in a file is a finding on stdout, status 1; the
        // other commands refuse to load it, in one line and status 2.
        {"a crash in a member during lint's probe", "member", {"--timeout", "5", "lint", "--probe", hostile}, 2, where + "HostileVKZ.Boom crashed (" + kNullWrite + ")", false, ""},
        // Registrations out of turn: from the constructor and a member while
        // the probe walks the classes, from a thread at start-up.
        // Each is a violation naming the code that made it, never a class.
        {"registrations out of turn during the probe", "reenter", {"--timeout", "5", "inspect", "--probe", "--json", hostile}, 0, "", false, "        \"allNeutral\": false,", "\"name\": \"LateFrom"},
        {"a registration from a constructor, in inspect's JSON", "reenter", {"--timeout", "5", "inspect", "--probe", "--json", hostile}, 0, "", false, "          \"reason\": \"PluginRegisterClass(LateFromConstructorVKZ) from inside a call of its own code; not registered\"", "\"name\": \"LateFrom"},
        {"a registration from a member, in inspect's text", "reenter", {"--timeout", "5", "inspect", "--probe", hostile}, 0, "", false, "  HostileVKZ.Again: PluginRegisterClass(LateFromMemberVKZ) from inside a call of its own code; not registered [host-protocol]", "class LateFrom"},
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
    cases.push_back({"a chain of 6,000 classes", "chain", {"--timeout", "20", "inspect", hostile}, 0, "", false, "class ChainVKZ5999: superclass ChainVKZ5998, 4 bytes of instance data, flags 4, no constructor, no destructor"});
    cases.push_back({"a chain of 6,000 classes, linted", "chain", {"--timeout", "20", "lint", hostile}, 0, "", false, kBehavesSummary});
    cases.push_back({"a million resolver requests for long names", "requests", {"--timeout", "20", "lint", hostile}, 1, "", false, "HostilePlugin" + kSuffix + ": error: (start-up): asked the resolver 1000003 times; the host keeps the first 4096 requests of a library and counts the rest [host-protocol]"});
    if (kOwnFolderSearched) {
        cases.push_back({"a dependency beside the named file", nullptr, {"--timeout", "5", "inspect", importer}, 0, "", false, "library LintForeignImport" + kSuffix + " (" + importer + "): announced version 9, 1 class"});
    } else {
        cases.push_back({"a dependency beside the named file", nullptr, {"--timeout", "5", "inspect", importer}, 2, "plughost: " + importer + ": needs LintHelper" + kSuffix + ", which cannot be found", false, ""});
    }
#if !defined(_WIN32)
    const std::string fifo = "fifo" + kSuffix;
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    cases.push_back({"a FIFO", nullptr, {"--timeout", "5", "lint", fifo}, 2, "plughost: " + fifo + ": not a regular file (a FIFO)", false, ""});
#else
    // A named pipe whose server never writes: a read of it would wait for ever.
    const std::string pipe = "\\\\.\\pipe\\plughost-hostile-test";
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    cases.push_back({"a named pipe", nullptr, {"--timeout", "5", "lint", pipe}, 2, "plughost: " + pipe + ": not a regular file (a pipe)", false, ""});
    const std::string device = "\\\\.\\NUL";
    cases.push_back({"a device", nullptr, {"--timeout", "5", "inspect", device}, 2, "plughost: " + device + ": not a regular file (a device)", false, ""});
#endif

    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        setBehaviour(c.behaviour);
        const Outcome r = plughost(c.args);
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
        if (!c.outputLacks.empty()) {
            EXPECT_EQ(r.out.find(c.outputLacks), std::string::npos) << r.out;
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
            if (c.args[i] == "--timeout") timeout = std::atof(c.args[i + 1].c_str());
        EXPECT_LT(r.seconds, timeout + 10) << r.seconds << " s";
    }

    std::remove(truncated.c_str());
    std::remove(kNamesake.c_str());
    std::filesystem::remove_all(beside);
    std::filesystem::remove_all("elsewhere");
    std::remove(("LintHelper" + kSuffix).c_str());
    std::remove(("Next" + kSuffix).c_str());
#if defined(_WIN32)
    CloseHandle(server);
#else
    std::remove(fifo.c_str());
#endif
}

}  // namespace
