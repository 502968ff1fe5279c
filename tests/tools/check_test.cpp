// plughost check as a user and a CI system run it: one row per case, each
// run as the built program with its output captured and its exit status,
// stdout and the reports it writes checked.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plughost_run.h"
#include "simhost.h"

namespace {

using nlohmann::json;

using plughost_run::besideTests;
using plughost_run::contains;
using plughost_run::kSuffix;
using plughost_run::Outcome;
using plughost_run::ownFile;
using plughost_run::ownFolder;
using plughost_run::plughost;
using plughost_run::setBehaviour;
using plughost_run::slurp;
using plughost_run::spill;

std::string fixture(const std::string& name) { return besideTests(name + kSuffix); }

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif
// What a row expects on the toolchain that runs it.
std::vector<std::string> onWindowsElse(std::vector<std::string> windows, std::vector<std::string> elf) {
    return kWindows ? windows : elf;
}

// ---- the command line: one row each ------------------------------------------------

struct CommandCase {
    const char* what;
    std::vector<std::string> args;       // "@NAME" is the test plug-in NAME
    int status;                          // -1: any (a row that looks at what it says alone)
    std::vector<std::string> outputHas;  // lines (or parts of lines) stdout must hold
    std::string errorHas = {};           // a part of stderr's one line
    std::vector<std::string> outputLacks = {};
    std::vector<std::string> junitHas = {};  // parts of the file that --junit names (the argument after it)
    const char* behaviour = nullptr;         // PLUGHOST_TEST_BEHAVIOUR, for HostilePlugin
};

std::vector<std::string> resolved(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const std::string& a : args) out.push_back(a.rfind('@', 0) == 0 ? fixture(a.substr(1)) : a);
    return out;
}

const CommandCase kCommandCases[] = {
    {"a member that writes over the host's frames above its own and returns crashes its own test: the crash in "
     "plughost's code after it is that call's",
     {"check", "--test", "members-return", "@HostilePlugin"},
     1,
     {": members-return: crashed: ", ": HostileVKZ.Boom crashed (", " 0 failed, 1 crashed, "},
     "",
     {"outside plug-in code"},
     {},
     "smash"},
    {"a sound library passes every test of levels 1 and 2", {"check", "--level", "2", "Tempora"}, 0, {"check: 1 library, ", " 0 failed, 0 crashed, 0 timed out, "}, "", {"repeat:"}},
    {"a broken library fails lint's record tests, each line with its repeat line",
     {"check", "--level", "1", "@BrokenPlugin"},
     1,
     {"BrokenPlugin" + kSuffix + ": record-table: NullTableVKZ: properties is null but propertyCount is 1; repeat: "
                                 "plughost check --test record-table "}},
    {"a warning alone does not fail", {"check", "--level", "1", "@LintNoClasses"}, 0, {"LintNoClasses" + kSuffix + ": registration-no-classes: warning: registers no class"}},
    {"a host fault in start-up fails host-protocol", {"check", "--level", "1", "@LintHostProtocol"}, 1, {": host-protocol: "}},
    {"a start-up that breaks the C convention fails inspect too, under its start-up",
     {"inspect", "@LintStartUpControlWord"},
     1,
     {"  (start-up): changed the x87 control word from 0x"}},
    {"--test runs only the tests named", {"check", "--test", "record-table", "@BrokenPlugin"}, 1, {"check: 1 library, 1 test: 0 passed, 1 failed"}},
    {"an unknown test is refused", {"check", "--test", "no-such-test", "Tempora"}, 2, {}, "no check test no-such-test"},
    {"a level outside 1 to 5 is refused", {"check", "--level", "6", "Tempora"}, 2, {}, "--level"},
    {"an unknown group for --require is refused", {"check", "--require", "colours", "Tempora"}, 2, {}, "not a group"},
    {"a missing file is one line and exit 2", {"check", "no-such-file" + kSuffix}, 2, {}, "no-such-file"},
    {"--require fails the run when a required group was skipped in part",
     {"check", "--level", "2", "--require", "hosts", "@GuardOwnHeap"},
     1,
     {"required but not wholly tried: GuardOwnHeap" + kSuffix + " hosts-start"}},
    {"the summary lists what was skipped and why, a library whose allocator is its own once for every host whose heap runs dry",
     {"check", "--level", "2", "@GuardOwnHeap"},
     0,
     {"skipped: GuardOwnHeap" + kSuffix + " hosts-start, hosts-registration, hosts-version: not tried: the 8 hosts whose "
                                          "heap runs dry: the library imports no allocator that the host can make fail (it "
                                          "brings its own, linked in)"}},
    {"a superclass lost on a host that answers PluginRegisterClass null first takes its subclass with it, as that host "
     "does",
     {"check", "--level", "2", "@CheckStartupSuperclassFirst"},
     0,
     {" 0 failed, 0 crashed, 0 timed out, "}},
    {"level 4 adds the lifecycle tests, which a sound library passes",
     {"check", "--level", "4", "--test", "lifecycle-objects,lifecycle-data-moved,lifecycle-restart", "Rolodeck"},
     0,
     {"check: 1 library, 3 tests: 3 passed, 0 failed"}},
    {"a random sequence's finding names the seed and the step that repeat it",
     {"check", "--test", "random-sequences", "--seed", "7", "--repeat", "2", "@CheckFaultStdcall"},
     1,
     {": random-sequences: FixtureVKZ.Faulty(a as integer, b as integer) as integer (method 0): popped ", "(--seed 7, step ",
      "repeat: plughost check --test random-sequences --seed 7 --level 3 "}},
    {"a crash names the function it struck in, by the library's symbols, in text and in JUnit XML",
     {"check", "--test", "members-return", "--junit", "check_test_crash.xml", "@CheckFaultCrash"},
     1,
     {": members-return: crashed: ", "CheckFaultCrash" + kSuffix + ": FixtureVKZ.Faulty crashed (", ") at CheckFaultCrash" + kSuffix + "!fixtureCrash+0x",
      // And the address addr2line takes, from which it names the source line.
      " (addr2line: 0x"},
     "",
     {},
     {"!fixtureCrash+0x"}},
    {"a member that fails from its third call on passes the members tests, each of whose hosts calls it twice, and "
     "fails level 4's many calls",
     {"check", "--test", "members-host-faults,lifecycle-calls", "@CheckFaultThirdCall"},
     1,
     {": lifecycle-calls: FixtureVKZ.Faulty as integer (method 0): REALUnlockObject of unknown object ",
      " (call 3 of 256 on one object)"},
     "",
     {": members-host-faults: "}},
    {"a member that writes 64 bytes past its data fails members-memory at the write, and the run goes on",
     {"check", "--test", "members-memory,members-return", "@GuardFaultOverrun"},
     1,
     {"GuardFaultOverrun" + kSuffix + ": members-memory: SpillVKZ.Fill: wrote 1 byte past its 8 bytes of instance data (at offset +8) at GuardFaultOverrun" + kSuffix + "!",
      " hosts, all but these ", "2 tests: 0 passed, 1 failed, 0 crashed"}},
    {"one reason on several hosts is one finding that names the hosts by what they share, each host once",
     {"check", "--test", "hosts-start", "@CheckStartupOldHostFault"},
     1,
     // On Windows the library's allocator is the system's, which the hosts
     // whose heap runs dry (of version 5.0) fail too.
     onWindowsElse({": hosts-start: start-up made a host fault: REALUnlockObject of unknown object ",
                    "(on the 13 hosts below 5.9 or of no version, which read method records without flags); repeat: "},
                   {": hosts-start: start-up made a host fault: REALUnlockObject of unknown object ",
                    "(on 6 hosts: below 5.9 (5.8999999999999995, 0, -3.5); of no version (REALGetRBVersion absent, "
                    "answering it null once first, version absent)); repeat: "}),
     "",
     {" more alike"}},
    {"a sound plug-in passes every level with every group required, the hosts whose heap runs dry among them",
     {"check", "--level", "5", "--require", "all", "@GuardSound"},
     0,
     {" 0 failed, 0 crashed, 0 timed out, 0 skipped\n"},
     "",
     {"required but not wholly tried"}},
    {"one that writes through the nothing a dry heap gave it fails the same, naming the host",
     {"check", "--level", "5", "--require", "all", "@GuardFaultIgnoresFailedAllocation"},
     1,
     {": members-return: crashed: ", " failed (the 2nd allocation) at ", "(on a host of version 5.0 whose heap runs dry after 1 allocation)"}},
    {"a library kept loaded to the process's end, whose atexit handler ends the process, fails its load test as lint "
     "fails it",
     {"check", "--level", "1", "@HostilePlugin"},
     1,
     {": load: crashed: ", " an atexit handler ended the process (exit status 3); repeat: "},
     "",
     {},
     {},
     "pinned"},
    // What a life left alive is named with the code that made it or took
    // the lock on it that was never released.
    {"objects left alive are named with the member that locked them and never released the lock",
     {"check", "--level", "5", "--test", "random-sequences", "@CheckFaultKeep"},
     1,
     {": random-sequences: left ", " objects alive (Date#",
      "...) once the call's objects were gone, locked by "
      "FixtureVKZ.Faulty(d as date) as integer (--seed 1); repeat: "}},
    {"an object a constructor made and kept is named with the constructor that made it",
     {"check", "--level", "4", "--test", "lifecycle-objects", "@CheckFaultLeakOne"},
     1,
     {": lifecycle-objects: FixtureVKZ: left 1 object alive (FixtureVKZ#2) once the call's objects were gone, made by "
      "FixtureVKZ constructor (made and destroyed in random order)"}},
    {"one further call that comes to the same finding is counted as one",
     {"check", "--level", "4", "--test", "lifecycle-data-moved", "@CheckFaultLeakOne"},
     1,
     {", made by FixtureVKZ constructor (at the first registration) (1 more alike); repeat: "}},
    {"a run that selects no test says that nothing was tested, and fails",
     {"check", "--test", "members-neutral", "Tempora"},
     1,
     {"check: nothing was tested: no test was selected"}},
    {"a run whose only test was skipped says that nothing was tested, and fails",
     {"check", "--test", "hosts-start", "@LintForeignImport"},
     1,
     {"check: 1 library, 1 test: 0 passed, 0 failed, 0 crashed, 0 timed out, 1 skipped\n",
      "check: nothing was tested: its one test was skipped\n"}},
    {"a folder is refused before anything reads it", {"check", "."}, 2, {}, ".: not a regular file (a directory)"},
    {"a baseline that is a folder is refused before anything runs",
     {"check", "--baseline", ".", "Tempora"},
     2,
     {},
     ".: not a regular file (a directory)"},
    {"a member that does not return on one host is not called again on the others",
     {"check", "--test", "members-return", "--test-timeout", "1", "@CheckFaultHang"},
     1,
     {": members-return: timed out: ",
      ": FixtureVKZ.Faulty as integer (method 0): not called again after FixtureVKZ.Faulty did not return on every "
      "service, version 2019\n"},
     "",
     {" more alike"}},
    {"each repeated random sequence takes the next seed, which its findings name",
     {"check", "--test", "random-sequences", "--seed", "7", "--repeat", "2", "@CheckFaultSecondStart"},
     1,
     {"(--seed 8, step "},
     "",
     {"(--seed 7, step "}},
    {"--expect-neutral CLASS asks neutral answers of that class",
     {"check", "--test", "members-neutral", "--expect-neutral", "FixtureVKZ", "@CheckFaultNotNeutral"},
     1,
     {": members-neutral: FixtureVKZ.Faulty as integer (method 0): answered 1, not 0 "}},
    {"--expect-neutral CLASS asks nothing of the other classes",
     {"check", "--json", "--test", "members-neutral", "--expect-neutral", "OtherVKZ", "@CheckFaultNotNeutral"},
     -1,
     {"\"findings\": [],"},
     "",
     {"answered 1"}},
    {"a run with a test not wholly tried passes",
     {"check", "--test", "members-return,members-stack", "@SamplePlugin"},
     0,
     {"SamplePlugin" + kSuffix + ": 1 test passed, 1 skipped\n"}},
    {"--require all fails the same run",
     {"check", "--test", "members-return,members-stack", "--require", "all", "@SamplePlugin"},
     1,
     {"required but not wholly tried: SamplePlugin" + kSuffix + " members-return\n"}},
#if defined(_WIN32)
    // A rule that could not be applied is a test skipped, with its reason.
    {"a rule that could not be applied to the file counts as skipped",
     {"check", "--test", "binary-static-constructors", "@LintOwnConstructorStripped"},
     1,
     {" 0 timed out, 1 skipped\n", "binary-static-constructors: not checked: the DLL is stripped"}},
#else
    // A rule of Windows DLLs is no test of an ELF file: neither passed nor skipped.
    {"a rule of Windows DLLs is no test of an ELF file, so a run of it alone tests nothing",
     {"check", "--test", "binary-static-constructors", "@LintStaticConstructor"},
     1,
     {"check: nothing was tested: no test selected is a test of the files given: the rules of Windows DLLs are none "
      "of an ELF file\n",
      "check: 1 library, 0 tests: "},
     "",
     {"binary-static-constructors"}},
#endif
    {"--list shows every test with its group and level", {"check", "--list"}, 0, {"record-table  registration, level 1: ", "hosts-version  hosts, level 2: "}},
    {"a static constructor of the plug-in's own beside the C runtime's fails a DLL and is named; an ELF file is not "
     "judged by that rule",
     {"check", "--test", "binary-exports,binary-static-constructors", "@LintOwnConstructor"},
     kWindows ? 1 : 0,
     onWindowsElse({"LintOwnConstructor.dll: binary-static-constructors: 1 static constructor in the constructor list "
                    "(_GLOBAL__sub_I_registerClasses): "},
                   {"check: 1 library, 1 test: 1 passed, 0 failed, 0 crashed, 0 timed out, 0 skipped\n"}),
     "",
     onWindowsElse({"register_frame_ctor", "not checked"}, {"binary-static-constructors"})},
    {"a stripped DLL whose constructors nothing tells apart is skipped as not checked, never passed",
     {"check", "--test", "binary-exports,binary-static-constructors", "@LintOwnConstructorStripped"},
     0,
     onWindowsElse({"1 passed, 0 failed, 0 crashed, 0 timed out, 1 skipped",
                    "skipped: LintOwnConstructorStripped.dll binary-static-constructors: not checked: the DLL is "
                    "stripped and carries unwind tables"},
                   {"check: 1 library, 1 test: 1 passed, 0 failed, 0 crashed, 0 timed out, 0 skipped\n"})},
    {"--list --json prints the table as JSON",
     {"check", "--list", "--json"},
     0,
     {"\"command\": \"check\"", "\"id\": \"record-table\",\n      \"group\": \"registration\",\n      \"level\": 1,"}},
    {"the repeat line carries the budgets that decide the outcome, and a random sequence's its own seed alone",
     {"check", "--test", "random-sequences", "--seed", "7", "--repeat", "2", "--test-timeout", "4", "--timeout", "50",
      "@CheckFaultStdcall"},
     1,
     {"repeat: plughost check --test random-sequences --seed 7 --level 3 --test-timeout 4 --timeout 50 "},
     "",
     {"--repeat"}},
    {"the repeat line carries the options before the command as given",
     {"--with", "@SamplePlugin", "--allow-import", "helper one.dll", "--memory-guard", "off", "check", "--test",
      "record-table", "@BrokenPlugin"},
     1,
     onWindowsElse({" --allow-import ^\"helper one.dll^\" --memory-guard off check --test record-table "},
                   {" --allow-import 'helper one.dll' --memory-guard off check --test record-table "})},
    {"the lifecycle repeat line carries --seed and --level",
     {"check", "--test", "lifecycle-objects", "--seed", "3", "--level", "4", "@CheckFaultNewestFirst"},
     1,
     {"repeat: plughost check --test lifecycle-objects --seed 3 --level 4 "}},
    {"the members repeat line carries --expect-neutral as given, in one word",
     {"check", "--test", "members-neutral", "--expect-neutral", "FixtureVKZ,OtherVKZ", "@CheckFaultNotNeutral"},
     1,
     {"repeat: plughost check --test members-neutral --expect-neutral=FixtureVKZ,OtherVKZ "}},
    {"--run-as names plughost as the caller ran it",
     {"check", "--test", "record-table", "--run-as", "wine", "--run-as", "/opt/my tools/plughost.exe", "@BrokenPlugin"},
     1,
#if defined(_WIN32)
     {"; repeat: wine ^\"/opt/my tools/plughost.exe^\" check --test record-table "}},
#else
     {"; repeat: wine '/opt/my tools/plughost.exe' check --test record-table "}},
#endif
    {"further calls that come to the same finding are counted, and what each call was made with is said",
     {"check", "--test", "members-stack", "@CheckFaultStdcall"},
     1,
     {" (with 0, 0, on instance data filled with 0x00) (on ", " more alike); repeat: "}},
    {"a unit not started for lack of budget is timed out, not crashed",
     {"check", "--test", "members-return", "--test-timeout", "1", "--timeout", "1", "--junit", "check_test_budget.xml",
      "@CheckFaultHang"},
     1,
     {": members-return: timed out: ", "not started: the run's budget (--timeout) was spent", " 0 crashed, 1 timed out"},
     "",
     {},
     {"<error type=\"timed out\" message=\""}},
    {"JUnit's message is the finding, not the test's purpose",
     {"check", "--test", "record-table", "--junit", "check_test_message.xml", "@BrokenPlugin"},
     1,
     {},
     "",
     {},
     {"<failure type=\"failed\" message=\"NullTableVKZ: properties is null but propertyCount is 1\">",
      "repeat: plughost check --test record-table "}},
    {"a skipped test is counted as skipped, in the summary and in JUnit, and never as passed",
     {"check", "--test", "binary-exports,hosts-start", "--junit", "check_test_skipped.xml", "@GuardOwnHeap"},
     0,
     {"check: 1 library, 2 tests: 1 passed, 0 failed, 0 crashed, 0 timed out, 1 skipped"},
     "",
     {"tests passed"},
     {"tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"1\"", "<skipped message=\""}},
    {"--exclude leaves out tests and groups",
     {"check", "--level", "1", "--exclude", "binary,record-table", "@BrokenPlugin"},
     1,
     {": record-string: "},
     "",
     {": record-table: ", ": binary-"}},
    {"--exclude of neither a test nor a group is refused", {"check", "--exclude", "colours", "Tempora"}, 2, {}, "neither a test nor a group"},
    {"--write-baseline needs a reason", {"check", "--write-baseline", "check_test_unused.toml", "Tempora"}, 2, {}, "--reason"},
    {"a report that is the checked file is refused before anything runs",
     {"check", "--junit", "@BrokenPlugin", "@BrokenPlugin"},
     2,
     {},
     "which a report must not overwrite"},
    {"a report that is a library loaded first is refused too",
     {"--with", "@BrokenPlugin", "check", "--level", "1", "--junit", "@BrokenPlugin", "@SamplePlugin"},
     2,
     {},
     "which a report must not overwrite"},
    {"lint's SARIF log over a library loaded first",
     {"--with", "@BrokenPlugin", "lint", "--sarif", "@BrokenPlugin", "@SamplePlugin"},
     2,
     {},
     "which a report must not overwrite"},
    {"--github adds workflow commands after the text",
     {"check", "--test", "record-table", "--github", "@BrokenPlugin"},
     1,
     {"\n::error file=", ",title=BrokenPlugin" + kSuffix + "%3A record-table::NullTableVKZ: properties is null"}},
    {"lint --warnings-as-errors fails on a warning", {"lint", "--warnings-as-errors", "@LintNoClasses"}, 1, {"warning: registers no class"}},
    {"lint without it passes a warning", {"lint", "@LintNoClasses"}, 0, {"warning: registers no class"}},
};

class CheckCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(CheckCommand, ExitsAndSaysAsItShould) {
    const CommandCase& c = GetParam();
    setBehaviour(c.behaviour);
    const Outcome r = plughost(resolved(c.args), ownFolder());  // a report named by a relative path is written there
    setBehaviour(nullptr);
    if (c.status >= 0) {
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
    }
    for (const std::string& part : c.outputHas) EXPECT_TRUE(contains(r.out, part)) << part << "\n"
                                                                                   << r.out;
    for (const std::string& part : c.outputLacks) EXPECT_FALSE(contains(r.out, part)) << part << "\n"
                                                                                      << r.out;
    if (!c.junitHas.empty()) {
        const auto junit = std::find(c.args.begin(), c.args.end(), "--junit");
        ASSERT_NE(junit, c.args.end());
        const std::string xml = slurp(ownFile(*(junit + 1)));
        for (const std::string& part : c.junitHas) EXPECT_TRUE(contains(xml, part)) << part << "\n"
                                                                                    << xml;
    }
    if (c.errorHas.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_TRUE(contains(r.err, c.errorHas) && r.err.find('\n') == r.err.size() - 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, CheckCommand, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// ---- a fixture that fails each test --------------------------------------------------

// One row per test id and a fixture with the fault it is for; lint's rules
// keep their own fixtures.  Each row runs that one test.
struct FaultCase {
    const char* test;
    const char* fixture;  // a test plug-in, beside the tests
    const char* state;    // what the test comes to
    std::vector<std::string> options = {};
    const char* behaviour = nullptr;           // PLUGHOST_TEST_BEHAVIOUR, for HostilePlugin
    bool windowsOnly = false;                  // a rule of Windows DLLs, skipped on an ELF file
    std::vector<std::string> crashHas = {};    // parts of the crash report
    std::vector<std::string> findingHas = {};  // parts of the first finding's reason
};

// What a heap that runs dry makes fail first in the fixtures: the process
// heap's allocator.
#if defined(_WIN32)
const std::string kHeapAllocator = "HeapAlloc";
#else
const std::string kHeapAllocator = "malloc";
#endif

const FaultCase kFaultCases[] = {
    {"binary-machine", "Lint64Bit", "failed"},
    {"binary-exports", "LintExtraExport", "failed"},
    {"binary-imports", "LintForeignImport", "failed", {}, nullptr, true},
    {"binary-dynamic-base", "LintNoDynamicBase", "failed", {}, nullptr, true},
    {"binary-nx-compat", "LintNoNxCompat", "failed"},
    {"binary-writable-code", "LintWritableCode", "failed"},
    {"binary-shared-sections", "LintSharedSection", "failed", {}, nullptr, true},
    {"binary-static-constructors", "LintStaticConstructor", "failed", {}, nullptr, true},
    {"binary-static-constructors", "LintOwnConstructor", "failed", {}, nullptr, true},
    {"load", "LintForeignImport", "failed"},
    {"load", "LintStartUpControlWord", "failed", {}, nullptr, false, {}, {"changed the x87 control word from 0x", " and did not restore it"}},
    {"registration-refused", "BrokenPlugin", "failed"},
    {"host-protocol", "LintHostProtocol", "failed"},
    {"record-format-version", "BrokenPlugin", "failed"},
    {"record-string", "BrokenPlugin", "failed"},
    {"record-reserved", "BrokenPlugin", "failed"},
    {"record-table", "BrokenPlugin", "failed"},
    {"record-declaration", "BrokenPlugin", "failed"},
    {"record-conflict", "BrokenPlugin", "failed"},
    {"record-null-function", "BrokenPlugin", "failed"},
    {"record-field-bounds", "BrokenPlugin", "failed"},
    {"hosts-start", "CheckStartupOldHostFault", "failed"},
    {"hosts-registration", "CheckStartupOldTables", "failed"},
    {"hosts-version", "CheckStartupVersion8", "failed"},
    {"members-return", "HostilePlugin", "crashed", {}, "member"},
    {"members-return", "CheckFaultHang", "timed out", {"--test-timeout", "1", "--timeout", "3"}},
    {"members-return",
     "CheckFaultCrash",
     "crashed",
     {},
     nullptr,
     false,
     {"FixtureVKZ.Faulty", " writing 0x00000000", " at CheckFaultCrash" + kSuffix + "!fixtureCrash+0x"}},
    {"members-return",
     "CheckFaultCrashCxx",
     "crashed",
     {},
     nullptr,
     false,
     {" at CheckFaultCrashCxx" + kSuffix + "!fixture::crashInMember(void*)+0x"}},
    {"members-stack", "CheckFaultStdcall", "failed"},
    {"members-registers", "CheckFaultClobber", "failed"},
    {"members-registers", "CheckFaultClobberEbp", "failed"},
    {"members-x87", "CheckFaultControlWord", "failed"},
    {"members-memory", "CheckFaultWriteDate", "failed"},
    {"members-neutral", "CheckFaultReadsField", "failed", {"--expect-neutral"}},
    {"members-host-faults", "CheckFaultIntMin", "failed"},
    {"members-host-faults", "CheckFaultNaN", "failed"},
    {"lifecycle-objects", "CheckFaultLeakOne", "failed"},
    {"lifecycle-data-moved", "CheckFaultByteBefore", "failed"},
    {"members-x87", "CheckFaultX87", "failed"},
    {"members-memory", "CheckFaultWriteOutside", "failed"},
    // Faults in the host's guarded memory, at the instruction: past the
    // data, before it (the bytes the host keeps there, checked after the
    // call; with the page before the data, at the instruction), a read past
    // it, and into an object the host destroyed.
    {"members-memory", "GuardFaultOverrun", "failed", {}, nullptr, false, {}, {"wrote 1 byte past its 8 bytes of instance data (at offset +8) at GuardFaultOverrun" + kSuffix + "!"}},
    {"members-memory", "GuardFaultUnderrun", "failed", {}, nullptr, false, {}, {"wrote 4 bytes before its instance data (at offset -4)"}},
    {"members-memory", "GuardFaultUnderrun", "failed", {"--memory-guard", "before"}, nullptr, false, {}, {"wrote 4 bytes before its instance data (at offset -4) at GuardFaultUnderrun" + kSuffix + "!"}},
    {"members-memory", "GuardFaultReadPast", "failed", {}, nullptr, false, {}, {"read 1 byte past its 8 bytes of instance data (at offset +8) at GuardFaultReadPast" + kSuffix + "!"}},
    {"members-memory", "GuardFaultDestroyed", "failed", {}, nullptr, false, {}, {"wrote to an object of class SpillVKZ that the host destroyed (SpillVKZ#1, at offset +0 of its instance data) at GuardFaultDestroyed" + kSuffix + "!"}},
    // A host whose heap runs dry, the fixture's own allocation made to fail.
    {"members-return",
     "GuardFaultIgnoresFailedAllocation",
     "crashed",
     {},
     nullptr,
     false,
     {"SpillVKZ.Fill crashed (", ") after " + kHeapAllocator + " failed (the 2nd allocation) at GuardFaultIgnoresFailedAllocation" + kSuffix + "!", " (on a host of version 5.0 whose heap runs dry after 1 allocation)"}},
    {"members-host-faults", "CheckFaultHostFault", "failed"},
    {"members-references", "CheckFaultOverRelease", "failed"},
    {"members-references", "CheckFaultKeep", "failed"},
    {"members-neutral", "CheckFaultNotNeutral", "failed", {"--expect-neutral"}},
    {"lifecycle-objects", "CheckFaultNewestFirst", "failed"},
    {"lifecycle-calls", "CheckFaultThirdCall", "failed"},
    {"lifecycle-data-moved", "CheckFaultFixedOffset", "failed"},
    {"lifecycle-restart", "CheckFaultRestart", "failed"},
    {"lifecycle-restart", "CheckFaultProcessId", "failed"},
    {"random-sequences", "CheckFaultNewestFirst", "failed"},
};

// A rule whose findings are warnings cannot fail its test: lint's fixture
// for it shows the warning instead (CheckCommand's rows).
const char* const kWarningsOnly[] = {"registration-no-classes", "registration-version", "record-type"};

class CheckFault : public testing::TestWithParam<FaultCase> {};

TEST_P(CheckFault, FixtureFailsItsTest) {
    const FaultCase& c = GetParam();
#if !defined(_WIN32)
    if (c.windowsOnly) GTEST_SKIP() << c.test << " applies to Windows DLLs only";
#endif
#if !defined(LINT64_FIXTURE_BUILT)
    if (std::string(c.fixture) == "Lint64Bit") GTEST_SKIP() << "no x86-64 toolchain to build the 64-bit fixture";
#endif
    std::vector<std::string> args = {"check", "--json", "--test", c.test};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(fixture(c.fixture));
    setBehaviour(c.behaviour);
    const Outcome r = plughost(args);
    setBehaviour(nullptr);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out << r.err;
    ASSERT_EQ(j["libraries"][0]["tests"].size(), 1u) << r.out;
    const json& t = j["libraries"][0]["tests"][0];
    EXPECT_EQ(t["id"], c.test);
    EXPECT_EQ(t["state"], c.state) << t.dump(2);
    if (std::string(c.state) == "failed") {
        EXPECT_FALSE(t["findings"].empty()) << t.dump(2);
    } else {
        EXPECT_TRUE(t["crash"].is_string()) << t.dump(2);
    }
    if (!c.findingHas.empty()) {
        ASSERT_FALSE(t["findings"].empty()) << t.dump(2);
        const std::string reason = t["findings"][0]["reason"];
        for (const std::string& part : c.findingHas) EXPECT_TRUE(contains(reason, part)) << part << "\n"
                                                                                         << reason;
    }
    if (!c.crashHas.empty()) {
        ASSERT_TRUE(t["crash"].is_string() && t["crashAt"].is_string()) << t.dump(2);
        for (const std::string& part : c.crashHas) EXPECT_TRUE(contains(t["crash"], part)) << part << "\n"
                                                                                           << t.dump(2);
        EXPECT_TRUE(contains(t["crash"], " at " + t["crashAt"].get<std::string>())) << t.dump(2);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CheckFault, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             std::string name = std::string(info.param.test) + "_" + info.param.fixture;
                             for (const std::string& option : info.param.options) name += "_" + option;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Every test of the table has its row above, so a new test comes with the
// fixture that shows it can fail.
TEST(CheckFault, EveryTestHasAFixtureThatFailsIt) {
    const Outcome r = plughost({"check", "--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t tests = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const std::string id = line.substr(0, line.find("  "));
        ++tests;
        const bool row = std::any_of(std::begin(kFaultCases), std::end(kFaultCases),
                                     [&](const FaultCase& c) { return id == c.test; });
        const bool warningOnly = std::any_of(std::begin(kWarningsOnly), std::end(kWarningsOnly),
                                             [&](const char* w) { return id == w; });
        EXPECT_TRUE(row || warningOnly) << "no fixture fails " << id;
    }
    EXPECT_GT(tests, 20u) << r.out;
}

// ---- call reaches check's verdict ------------------------------------------------------

// Each member that fails a members test, called once by `plughost call`:
// exit 1 with the finding check makes of it (the same test, the same place,
// the same reason but for the numbers of the host's objects).
struct CallCase {
    const char* fixture;
    const char* test;
    std::vector<std::string> arguments;
    const char* member = "FixtureVKZ.Faulty";
};

const CallCase kCallCases[] = {
    {"CheckFaultStdcall", "members-stack", {"0", "0"}},
    {"CheckFaultClobber", "members-registers", {}},
    {"CheckFaultX87", "members-x87", {}},
    {"CheckFaultWriteOutside", "members-memory", {}},
    {"CheckFaultHostFault", "members-host-faults", {}},
    {"CheckFaultOverRelease", "members-references", {"2001-03-15"}},
    {"CheckFaultKeep", "members-references", {"2001-03-15"}},
    // A start-up's finding, whatever member is called after it.
    {"LintStartUpControlWord", "load", {}, "FixtureVKZ.Seed"},
};

// "Date#12" and "Date#3" alike, and "?0x5a10" and "?0x7f00": the host numbers
// its objects in the order it made them, and a process places a library anywhere.
std::string withoutIdentities(std::string text) {
    for (const std::string mark : {"#", "?0x"})
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
            while (at + mark.size() < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + mark.size()])))
                text.erase(at + mark.size(), 1);
    return text;
}

class CallVerdict : public testing::TestWithParam<CallCase> {};

TEST_P(CallVerdict, CallFindsWhatCheckFinds) {
    const CallCase& c = GetParam();
    std::vector<std::string> args = {"call", "--json", fixture(c.fixture), c.member};
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    const Outcome called = plughost(args);
    EXPECT_EQ(called.status, 1) << called.out << called.err;
    const json call = json::parse(called.out, nullptr, false);
    ASSERT_FALSE(call.is_discarded()) << called.out << called.err;
    const Outcome checked = plughost({"check", "--json", "--test", c.test, fixture(c.fixture)});
    const json check = json::parse(checked.out, nullptr, false);
    ASSERT_FALSE(check.is_discarded()) << checked.out << checked.err;
    const json& expected = check["libraries"][0]["tests"][0]["findings"];
    ASSERT_FALSE(expected.empty()) << checked.out;
    bool same = false;
    for (const json& f : call["findings"])
        same = same || (f["rule"] == c.test && f["where"] == expected[0]["where"] &&
                        withoutIdentities(f["reason"]) == withoutIdentities(expected[0]["reason"]));
    EXPECT_TRUE(same) << "check:\n"
                      << expected.dump(2) << "\ncall:\n"
                      << call["findings"].dump(2);

    args.erase(args.begin() + 1);  // the text: the finding under the answer, with its test
    const Outcome text = plughost(args);
    EXPECT_EQ(text.status, 1);
    EXPECT_TRUE(contains(text.out, "\nfindings (")) << text.out;
    EXPECT_TRUE(contains(text.out, std::string(" [") + c.test + "]\n")) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, CallVerdict, testing::ValuesIn(kCallCases),
                         [](const testing::TestParamInfo<CallCase>& info) { return std::string(info.param.fixture); });

// ---- the reports ---------------------------------------------------------------------

// JSON and JUnit XML describe the same tests with the same states; names that
// a plug-in chose reach XML escaped.
TEST(CheckReports, JsonAndJunitAgreeAndEscapeThePluginsNames) {
    const std::string junit = ownFile("check_test.xml");
    setBehaviour("names");
    const Outcome r = plughost({"check", "--level", "1", "--json", "--junit", junit, fixture("HostilePlugin")});
    setBehaviour(nullptr);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["schemaVersion"], 1);
    ASSERT_EQ(j["libraries"].size(), 1u);
    std::size_t failed = 0;
    for (const json& t : j["libraries"][0]["tests"]) {
        EXPECT_TRUE(t["seconds"].is_number()) << t.dump();
        EXPECT_TRUE(t["repeat"].get<std::string>().rfind("plughost check --test " + t["id"].get<std::string>(), 0) == 0);
        failed += t["state"] == "failed" ? 1 : 0;
    }
    EXPECT_GT(failed, 0u);
    EXPECT_EQ(j["summary"]["failed"], failed);

    const std::string xml = slurp(junit);
    std::remove(junit.c_str());
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0u) << xml;
    EXPECT_TRUE(contains(xml, "failures=\"" + std::to_string(failed) + "\"")) << xml;
    EXPECT_TRUE(contains(xml, "Split\\x0AName\\x1B[31m\\xFF")) << xml;
    EXPECT_EQ(xml.find('\x1b'), std::string::npos);
    EXPECT_EQ(xml.find('\xFF'), std::string::npos);

    // The text shows a plug-in's bytes as lint shows them: each byte that is
    // no UTF-8 as \xNN, never replaced on its way from the child.
    setBehaviour("names");
    const Outcome text = plughost({"check", "--test", "registration-refused", fixture("HostilePlugin")});
    const Outcome lint = plughost({"lint", fixture("HostilePlugin")});
    setBehaviour(nullptr);
    const std::string refused = "Split\\x0AName\\x1B[31m\\xFF: refused: Split\\x0AName\\x1B[31m\\xFF: methodCount";
    EXPECT_TRUE(contains(text.out, ": registration-refused: " + refused)) << text.out;
    EXPECT_TRUE(contains(lint.out, ": error: " + refused)) << lint.out;
    EXPECT_FALSE(contains(text.out, "\xEF\xBF\xBD")) << text.out;
}

// Every count agrees with the tests it counts: a test not wholly tried is
// skipped, once, with its reason; each test's time is its own share, never
// negative, and all of them add up to no more than the run took.
TEST(CheckReports, CountsAndTimesAgreeWithTheTests) {
    const std::string junit = ownFile("check_test_counts.xml");
    // Its own heap keeps the hosts whose heap runs dry from it: tests not wholly tried.
    const Outcome r = plughost({"check", "--level", "2", "--json", "--junit", junit, fixture("GuardOwnHeap")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const json j = json::parse(r.out);
    std::size_t skipped = 0, notWhollyTried = 0;
    double seconds = 0;
    for (const json& t : j["libraries"][0]["tests"]) {
        const bool partial = !t["notTried"].empty() || t["skipped"].is_string();
        notWhollyTried += partial ? 1 : 0;
        if (partial) {
            EXPECT_TRUE(t["state"] == "skipped" || t["state"] == "failed") << t.dump(2);
        }
        skipped += t["state"] == "skipped" ? 1 : 0;
        EXPECT_GE(t["seconds"].get<double>(), 0.0) << t.dump(2);
        seconds += t["seconds"].get<double>();
    }
    EXPECT_GT(notWhollyTried, 0u) << r.out;
    EXPECT_EQ(j["summary"]["skipped"], skipped);
    EXPECT_LE(seconds, r.seconds);
    const std::string xml = slurp(junit);
    std::remove(junit.c_str());
    EXPECT_TRUE(contains(xml, "<testsuites name=\"plughost check\" tests=\"" + std::to_string(j["summary"]["tests"].get<std::size_t>()) +
                                  "\" failures=\"0\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\""))
        << xml;
    const Outcome text = plughost({"check", "--level", "2", fixture("GuardOwnHeap")});
    EXPECT_TRUE(contains(text.out, " 0 timed out, " + std::to_string(skipped) + " skipped\n")) << text.out;
}

// What start-up does wrong on every host, the one with every service
// among them, is lint's finding (host-protocol), not one of the hosts
// group's on each host.
TEST(CheckReports, AFaultOfStartUpOnEveryHostIsLintsAlone) {
    const Outcome r = plughost({"check", "--json", "--level", "2", fixture("LintHostProtocol")});
    const json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out << r.err;
    for (const json& t : j["libraries"][0]["tests"]) {
        if (t["id"] == "host-protocol") {
            EXPECT_EQ(t["state"], "failed") << t.dump(2);
        } else if (t["group"] == "hosts") {
            EXPECT_EQ(t["findings"], json::array()) << t.dump(2);
        }
    }
}

// A baseline written by one run lets the same findings pass the next; an
// entry no longer seen is reported as fixed, one whose date has passed fails
// the run, and the JSON of earlier versions is read as before.
TEST(CheckReports, BaselineAcceptsWhatItListsWithItsReason) {
    const std::string baseline = ownFile("check_test_baseline.toml");
    const Outcome first = plughost({"check", "--level", "1", "--write-baseline", baseline, "--reason", "known; see \\ \"12\"",
                                    fixture("BrokenPlugin")});
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    const std::string written = slurp(baseline);
    EXPECT_TRUE(contains(written, "[[accept]]\ntest = \"record-table\"\nlibrary = \"BrokenPlugin" + kSuffix +
                                      "\"\nwhere = \"NullTableVKZ\"\nreason = \"known; see \\\\ \\\"12\\\"\"\n"))
        << written;

    const Outcome second = plughost({"check", "--level", "1", "--json", "--baseline", baseline, fixture("BrokenPlugin")});
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    const json j = json::parse(second.out);
    std::size_t accepted = 0;
    for (const json& t : j["libraries"][0]["tests"])
        for (const json& f : t["findings"]) {
            EXPECT_EQ(f["accepted"], f["severity"] == "error") << f.dump();
            // The entry's own words, backslash and quotes as given.
            if (f["accepted"] == true) {
                EXPECT_EQ(f["acceptedBecause"], "known; see \\ \"12\"") << f.dump();
            }
            accepted += f["accepted"] == true ? 1 : 0;
        }
    EXPECT_GT(accepted, 0u);
    EXPECT_EQ(j["summary"]["failed"], 0);

    // A warning is never written: nothing fails for it.
    const Outcome warnings = plughost({"check", "--level", "1", "--write-baseline", baseline, "--reason", "r", fixture("LintNoClasses")});
    EXPECT_EQ(warnings.status, 0) << warnings.out;
    EXPECT_FALSE(contains(slurp(baseline), "[[accept]]")) << slurp(baseline);

    struct Case {
        const char* what;
        std::string content;
        int status;
        std::string outputHas, errorHas;
    };
    const std::string library = "library = \"BrokenPlugin" + kSuffix + "\"\n";
    const Case cases[] = {
        {"an entry whose date has passed fails the run and names itself",
         "[[accept]]\ntest = \"record-table\"\n" + library + "reason = \"r\"\nuntil = 2020-01-31\n", 1,
         "expired: " + baseline + ":1: test record-table in BrokenPlugin" + kSuffix + ", accepted until 2020-01-31", ""},
        {"an entry by rule without where accepts every place; one that no longer matches is fixed",
         "[[accept]]\nrule = \"record-table\"\n" + library + "reason = \"r\"\n\n[[accept]]\ntest = \"record-table\"\n" +
             library + "where = \"GoneVKZ\"\nreason = \"r\"\n",
         1, "fixed: " + baseline + ":6: test record-table in BrokenPlugin" + kSuffix + " at GoneVKZ (accepted, no longer seen)", ""},
        {"an entry without a reason is refused in one line", "[[accept]]\ntest = \"record-table\"\n" + library, 2, "",
         baseline + ":1: an [[accept]] entry says why"},
        {"the JSON of earlier versions: an entry no longer seen is fixed",
         R"({"accepted": [{"library": "BrokenPlugin)" + kSuffix + R"(", "test": "record-table", "where": "GoneVKZ"}]})", 1,
         "fixed: " + baseline + ": test record-table in BrokenPlugin" + kSuffix + " at GoneVKZ", ""},
        {"the JSON of earlier versions: an entry without where is refused",
         R"({"accepted": [{"library": "BrokenPlugin)" + kSuffix + R"(", "test": "record-table"}]})", 2, "",
         "a baseline entry needs the strings library, test and where"},
        {"not a baseline", "not json", 2, "", baseline + ":1: "},
    };
    for (const Case& c : cases) {
        spill(baseline, c.content);
        const Outcome r = plughost({"check", "--level", "1", "--baseline", baseline, fixture("BrokenPlugin")});
        EXPECT_EQ(r.status, c.status) << c.what << "\n"
                                      << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.outputHas)) << c.what << "\n"
                                                  << r.out;
        EXPECT_TRUE(contains(r.err, c.errorHas) && (c.errorHas.empty() || r.err.find('\n') == r.err.size() - 1))
            << c.what << "\n"
            << r.err;
    }
    std::remove(baseline.c_str());
}

// The hosts a finding was seen on, as data beside the words: each by what
// sets it apart from the host with every service.
TEST(CheckReports, TheHostsOfAFindingAsData) {
    const Outcome r = plughost({"check", "--json", "--test", "hosts-start", fixture("CheckStartupOldHostFault")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    const json& findings = j["libraries"][0]["tests"][0]["findings"];
    ASSERT_EQ(findings.size(), 1u) << findings.dump(2);
    const json& f = findings[0];
    EXPECT_TRUE(contains(f["onHosts"], "hosts: below 5.9 (") || contains(f["onHosts"], " hosts below 5.9 ")) << f["onHosts"];
    std::map<std::string, json> hosts;
    for (const json& h : f["hosts"]) {
        EXPECT_EQ(h["methodFlags"], false) << h.dump();  // each reads the records of old
        hosts[h["name"]] = h;
    }
    EXPECT_EQ(hosts["version_0"]["version"], "0");
    EXPECT_EQ(hosts["version_just_below_flags"]["version"], "5.8999999999999995");
    EXPECT_EQ(hosts["version_absent"]["version"], nullptr);
    EXPECT_EQ(hosts["absent_REALGetRBVersion"]["absent"], json::array({"REALGetRBVersion"}));
    EXPECT_EQ(hosts["null_first_REALGetRBVersion"]["nullFirst"], json({{"REALGetRBVersion", 1}}));
    EXPECT_EQ(hosts["version_0"]["heap"], nullptr);
    EXPECT_EQ(hosts["version_0"]["failingPropertyRead"], nullptr);
    EXPECT_FALSE(hosts.contains("version_nan")) << "a NaN host reads the records with flags";
}

// plughost.toml, from the folder plughost runs in or a parent: its options
// where the command line gives none, its [[accept]] entries, and a key that
// is no option refused with the one meant.
TEST(CheckReports, ConfigurationFileFromTheFolderUp) {
    const std::string top = ownFile("check_test_config");
    std::filesystem::remove_all(plughost_run::fsPath(top));
    std::filesystem::create_directories(plughost_run::fsPath(top + "/sub"));
    spill(top + "/plughost.toml",
          "[check]\ntest = [\"record-table\", \"record-string\"]\n\n[[accept]]\nrule = \"record-string\"\n"
          "library = \"BrokenPlugin" +
              kSuffix + "\"\nreason = \"its strings are known\"\n");
    const Outcome r = plughost_run::runLine("\"" + besideTests(plughost_run::kProgram) + "\" check \"" + fixture("BrokenPlugin") + "\"", top + "/sub");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "check: 1 library, 2 tests: 1 passed, 1 failed")) << r.out;
    EXPECT_TRUE(contains(r.out, ": record-string: accepted: ")) << r.out;
    const Outcome given = plughost({"check", "--config", top + "/plughost.toml", "--test", "record-string", fixture("BrokenPlugin")});
    EXPECT_EQ(given.status, 0) << given.out << given.err;
    EXPECT_TRUE(contains(given.out, "check: 1 library, 1 test: 1 passed")) << given.out;
    spill(top + "/plughost.toml", "[check]\nlevl = 2\n");
    const Outcome wrong = plughost({"check", "--config", top + "/plughost.toml", "Tempora"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "plughost: " + top + "/plughost.toml:2: levl is no option of plughost check (did you mean level?)\n");
    std::filesystem::remove_all(plughost_run::fsPath(top));
}

// lint reads the same [[accept]] entries, by rule: an accepted finding fails
// nothing, an entry past its date fails the run, one no longer seen is fixed,
// in the text and in JSON.
TEST(CheckReports, LintAcceptsByRuleWithAReason) {
    const std::string config = ownFile("check_test_lint.toml");
    const auto entry = [](const std::string& rule, const std::string& library, const std::string& more) {
        return "[[accept]]\nrule = \"" + rule + "\"\nlibrary = \"" + library + kSuffix + "\"\nreason = \"r\"\n" + more + "\n";
    };
    spill(config, entry("host-protocol", "LintHostProtocol", "until = 2999-01-31\n") +
                      entry("registration-no-classes", "lintnoclasses", "") +
                      entry("record-table", "LintHostProtocol", "where = \"GoneVKZ\"\n"));
    const std::string sarif = ownFile("check_test_lint.sarif");
    const Outcome accepted = plughost({"lint", "--warnings-as-errors", "--config", config, "--sarif", sarif,
                                       fixture("LintHostProtocol"), fixture("LintNoClasses")});
    EXPECT_EQ(accepted.status, 0) << accepted.out << accepted.err;
    EXPECT_TRUE(contains(accepted.out, "LintHostProtocol" + kSuffix + ": accepted: ")) << accepted.out;
    EXPECT_TRUE(contains(accepted.out, "LintNoClasses" + kSuffix + ": accepted: registers no class")) << accepted.out;
    EXPECT_TRUE(contains(accepted.out, "lint: 2 libraries, 0 errors, 0 warnings")) << accepted.out;
    EXPECT_TRUE(contains(accepted.out, "fixed: " + config + ":12: rule record-table in LintHostProtocol" + kSuffix + " at GoneVKZ (accepted, no longer seen)")) << accepted.out;
    // check reads the same file: the entry of a warning is seen there too,
    // never reported fixed while the warning stands.
    const Outcome checked = plughost({"check", "--level", "1", "--config", config, fixture("LintNoClasses")});
    EXPECT_TRUE(contains(checked.out, ": registration-no-classes: warning: registers no class")) << checked.out;
    EXPECT_FALSE(contains(checked.out, "rule registration-no-classes in lintnoclasses")) << checked.out;
    // Nor is one of a library the run did not check.
    EXPECT_FALSE(contains(checked.out, "fixed: ")) << checked.out;
    // SARIF suppresses each with the reason of the entry that accepted it,
    // and its date.
    const json log = json::parse(slurp(sarif), nullptr, false);
    ASSERT_FALSE(log.is_discarded()) << slurp(sarif);
    std::map<std::string, json> suppressions;
    for (const json& r : log["runs"][0]["results"]) suppressions[r["ruleId"]] = r.value("suppressions", json());
    const json dated = {{{"kind", "external"},
                         {"status", "accepted"},
                         {"justification", "r (accepted until 2999-01-31)"},
                         {"properties", {{"acceptedUntil", "2999-01-31"}}}}};
    EXPECT_EQ(suppressions["host-protocol"], dated);
    const json undated = {{{"kind", "external"}, {"status", "accepted"}, {"justification", "r"}}};
    EXPECT_EQ(suppressions["registration-no-classes"], undated);
    std::remove(sarif.c_str());

    spill(config, entry("host-protocol", "LintHostProtocol", "until = 2020-01-31\n"));
    const Outcome expired = plughost({"lint", "--json", "--config", config, fixture("LintHostProtocol")});
    EXPECT_EQ(expired.status, 1) << expired.out << expired.err;
    const json j = json::parse(expired.out);
    EXPECT_EQ(j["expired"], json::array({config + ":1: rule host-protocol in LintHostProtocol" + kSuffix + ", accepted until 2020-01-31"}));
    EXPECT_EQ(j["fixed"], json::array());
    EXPECT_GT(j["errors"], 0);
    std::remove(config.c_str());
}

// The repeat line, pasted into the platform's shell, runs the same test on
// the same file and fails as the run did, whatever the file's name holds:
// with the options before the command as given, and for a random sequence
// that sequence alone, by its own seed (the run's --seed 2 passes; its third
// sequence, of seed 4, fails).
TEST(CheckReports, TheRepeatLineRunsAndFailsAlike) {
    struct Case {
        const char* fixture;
        std::vector<std::string> before, options;
        std::string finding;  // the finding's text, up to its repeat line: the same in both runs
        std::vector<std::string> lineHas, lineLacks;
    };
    const Case cases[] = {
        {"BrokenPlugin",
         {},
         {"--level", "1", "--test-timeout", "4"},
         ": record-table: NullTableVKZ: properties is null but propertyCount is 1",
         {" check --test record-table --test-timeout 4 "},
         {}},
        {"CheckFaultRareArguments",
         {"--with", fixture("SamplePlugin"), "--memory-guard", "before"},
         {"--test", "random-sequences", "--seed", "2", "--repeat", "3"},
         " (--seed 4, step 53)",
         {" --memory-guard before check --test random-sequences --seed 4 --level 3 ", " --with "},
         {"--repeat"}},
    };
    const std::string folder = ownFile("check test repeat");
    std::filesystem::create_directories(plughost_run::fsPath(folder));
    // The line runs in the process's own folder: a command the name
    // smuggled in would leave its marker there.
    const std::string marker = "check_test_pwned";
    const std::string program = besideTests(plughost_run::kProgram);
    for (const Case& c : cases) {
        const std::string library = folder + "/my lib;touch " + marker + ";$(touch " + marker + ")&" + kSuffix;
        // Removed first: mingw's copy_file refuses to overwrite a file.
        std::filesystem::remove(plughost_run::fsPath(library));
        std::filesystem::copy_file(plughost_run::fsPath(fixture(c.fixture)), plughost_run::fsPath(library),
                                   std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> args = c.before;
        args.insert(args.end(), {"check", "--run-as", program});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(library);
        const Outcome first = plughost(args);
        EXPECT_EQ(first.status, 1) << c.fixture << "\n"
                                   << first.out << first.err;
        const std::size_t at = first.out.find(c.finding);
        ASSERT_NE(at, std::string::npos) << first.out;
        const std::size_t repeat = first.out.find("; repeat: ", at);
        const std::size_t end = first.out.find('\n', at);
        ASSERT_LT(repeat, end) << first.out;
        // The rest of the line from the finding on, and the line that repeats it.
        const std::string tail = first.out.substr(at, repeat - at);
        const std::string line = first.out.substr(repeat + 10, end - repeat - 10);
        for (const std::string& part : c.lineHas) EXPECT_TRUE(contains(line, part)) << line;
        for (const std::string& part : c.lineLacks) EXPECT_FALSE(contains(line, part)) << line;
        const Outcome again = plughost_run::runLine(line, ownFolder());
        EXPECT_EQ(again.status, 1) << line << "\n"
                                   << again.out << again.err;
        // The same finding and the same line, but for the program's name.
        const std::string rest = line.substr(line.find(c.before.empty() ? " check " : " " + c.before[0] + " "));
        EXPECT_TRUE(contains(again.out, tail + "; repeat: plughost" + rest + "\n")) << line << "\n"
                                                                                    << again.out;
        EXPECT_TRUE(contains(again.out, " 1 test: 0 passed, 1 failed")) << again.out;
    }
    EXPECT_FALSE(std::filesystem::exists(plughost_run::fsPath(ownFile(marker))));
    std::filesystem::remove_all(plughost_run::fsPath(folder));
}

// A library's own name reaches JUnit escaped, whatever it holds: the file
// names a platform allows, and registered names a plug-in chose.
TEST(CheckReports, JunitIsWellFormedForAnyName) {
#if defined(_WIN32)
    const std::string name = "Lib&'%!" + kSuffix;  // Windows file names hold no < or "
    const std::string escaped = "Lib&amp;&apos;%!";
#else
    const std::string name = "Lib<\"&'>" + kSuffix;
    const std::string escaped = "Lib&lt;&quot;&amp;&apos;&gt;";
#endif
    const std::string library = ownFile(name);
    std::filesystem::copy_file(plughost_run::fsPath(fixture("BrokenPlugin")), plughost_run::fsPath(library),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string junit = ownFile("check_test_names.xml");
    const Outcome r = plughost({"check", "--test", "record-table", "--junit", junit, library});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string xml = slurp(junit);
    EXPECT_TRUE(contains(xml, "<testsuite name=\"" + escaped)) << xml;
    EXPECT_TRUE(contains(xml, "<testcase classname=\"" + escaped)) << xml;
    EXPECT_FALSE(contains(xml, name.substr(0, 5))) << xml;
    std::remove(junit.c_str());
    std::filesystem::remove(plughost_run::fsPath(library));
}

}  // namespace
