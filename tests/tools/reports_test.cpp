// plughost's report formats on their own (reports.h): hostile names in, and
// out a line a shell reads back as it was, XML that is well-formed, SARIF
// and workflow commands that nothing can break out of, a configuration file
// read as written, and output files that never overwrite an input.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_scenarios.h"
#include "plughost.h"
#include "plughost_run.h"
#include "reports.h"

namespace {

using namespace plughost::reports;
using plughost_run::besideTests;
using plughost_run::fsPath;
using plughost_run::ownFile;
using plughost_run::slurp;
using plughost_run::spill;

// ---- command lines ---------------------------------------------------------

TEST(Quoting, EachShellReadsTheArgumentBackAsItWas) {
    // Each argument carries both expected forms, so the quoting for sh and for cmd is tested on
    // whatever platform runs the test.
    struct Case {
        std::string argument, posix, cmd;
    };
    const Case cases[] = {
        {"Mine.dll", "Mine.dll", "Mine.dll"},
        {"--expect-neutral=A,B", "--expect-neutral=A,B", "--expect-neutral=A,B"},
        {"", "''", "^\"^\""},
        {"./my lib.so", "'./my lib.so'", "^\"./my lib.so^\""},
        {"x;touch PWN;.so", "'x;touch PWN;.so'", "^\"x;touch PWN;.so^\""},
        {"$(id)`id`", "'$(id)`id`'", "$^(id^)`id`"},
        {"it's", "'it'\\''s'", "it's"},
        {"a&b|c<d>e^f%PATH%!(g)", "'a&b|c<d>e^f%PATH%!(g)'", "a^&b^|c^<d^>e^^f^%PATH^%^!^(g^)"},
        {"say \"hi\"", "'say \"hi\"'", "^\"say \\^\"hi\\^\"^\""},
        {"C:\\my dir\\", "'C:\\my dir\\'", "^\"C:\\my dir\\\\^\""},  // the closing quote is not escaped
        {"a\\\"b", "'a\\\"b'", "^\"a\\\\\\^\"b^\""},
        {"caf\xC3\xA9", "'caf\xC3\xA9'", "caf\xC3\xA9"},
        // What a terminal would not show as itself: $'...' in sh; cmd has no
        // way to write it, so it is shown escaped.
        {"two\nlines", "'two'$'\\x0A''lines'", "two\\x0Alines"},
        {"Safe\xE2\x80\xAEtxt", "'Safe'$'\\xE2\\x80\\xAE''txt'", "Safe\\u202Etxt"},
        {"\xFF"
         "ok\xC3",
         "$'\\xFF''ok'$'\\xC3'", "\\xFFok\\xC3"},
        {"\xEF\xBF\xBE", "$'\\xEF\\xBF\\xBE'", "\\uFFFE"},
    };
    // The raw argument is streamed into a failure, since the quoted forms alone can be hard to
    // trace back to their row.
    for (const Case& c : cases) {
        EXPECT_EQ(quoteArgument(c.argument, Shell::Posix), c.posix) << c.argument;
        EXPECT_EQ(quoteArgument(c.argument, Shell::Cmd), c.cmd) << c.argument;
    }
    // Each word is quoted on its own and joined by a space; words that need no quotes stay bare,
    // which keeps the line readable.
    EXPECT_EQ(commandLine({"plughost", "check", "my lib.so"}, Shell::Posix), "plughost check 'my lib.so'");
}

// The real shell of the platform reads the quoted name back: plughost names
// the file it was given, and nothing else ran.
TEST(Quoting, ThePlatformsShellRunsExactlyTheQuotedArguments) {
    // The marker is the file that an argument run as a command would create. One left by an
    // earlier run would fail the checks below, so it is removed first.
    const std::string marker = ownFile("reports_test_pwned");
    std::filesystem::remove(fsPath(marker));
    // The names hold separators, redirections and substitutions of both sh and cmd, along with
    // spaces, both kinds of quotes and backslashes, as only the platform's own shell is tried
    // here.
    const std::string names[] = {
        "x;touch " + marker + ";.so",
        "my lib.so",
        "a&echo b>" + marker + "&.so",
        "q\"uote's.so",
        "$(touch " + marker + ")`x`.so",
        "100%!^(x).so",  // %NAME% too in cmd itself, but wine's cmd expands it whatever escapes it
        "trailing\\ \\.so",
    };
    for (const std::string& name : names) {
        // The names stand for files the test doesn't create, so the program must complain and
        // repeat the name it received, which makes its error message the read-back.
        const std::string line =
            commandLine({besideTests(plughost_run::kProgram), "headers", name}, nativeShell());
        const plughost_run::Outcome r = plughost_run::runLine(line);
        EXPECT_EQ(r.status, 2) << line;
        // The whole of stderr is compared: a name split at a space, or one that lost a backslash
        // or gained a caret, would change the message even where the status stayed 2.
        EXPECT_EQ(r.err, "plughost: " + name + ": no such file\n") << line;
        EXPECT_FALSE(std::filesystem::exists(fsPath(marker))) << line;
    }
}

// ---- XML -------------------------------------------------------------------

// Whether `text` is made of XML 1.0 characters only (the Char production),
// decoded here on its own terms, and holds no markup of its own.
bool xmlCharactersOnly(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        // Bytes are read as unsigned because char may be signed: 0xC3 would otherwise turn
        // negative and fail each range test below.
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        std::uint32_t code = b(0);
        std::size_t n = 1;
        if (code >= 0x80) {
            // The lead byte gives the length of the sequence. A byte from 0x80 to 0xBF can only
            // continue one, so as a lead it gets length 0 and is refused, as is a sequence cut off
            // by the end of the text.
            n = code >= 0xF0 ? 4 : code >= 0xE0 ? 3
                               : code >= 0xC0   ? 2
                                                : 0;
            if (n == 0 || i + n > text.size()) return false;
            // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three,
            // 0x07 for four. For C3 A9 this leaves 3, and 3 << 6 | 0x29 gives 0xE9.
            code &= 0x3Fu >> (n - 1);
            for (std::size_t k = 1; k < n; ++k) {
                if ((b(k) & 0xC0) != 0x80) return false;
                code = (code << 6) | (b(k) & 0x3Fu);
            }
            // The smallest code that needs each length, indexed by n. It refuses overlong forms:
            // C0 80 decodes to 0, which is below 0x80 and so must not take two bytes.
            const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (code < least[n]) return false;
        }
        // The gap between 0xD7FF and 0xE000 leaves out the surrogates, so ED A0 80, which decodes
        // to 0xD800, is refused here although its bytes have the right shape.
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
        // Both quotes and > are refused as well as <, so text that passes can stand in an
        // attribute of either quoting as well as between tags.
        if (!allowed || code == '<' || code == '"' || code == '\'' || code == '>') return false;
        // An ampersand may only open one of XML's five predefined entities. compare() shortens its
        // range at the end of the text, so a lone & in last place is unequal to them all and
        // nothing is read past the end.
        if (code == '&' && text.compare(i, 5, "&amp;") != 0 && text.compare(i, 4, "&lt;") != 0 &&
            text.compare(i, 4, "&gt;") != 0 && text.compare(i, 6, "&quot;") != 0 && text.compare(i, 6, "&apos;") != 0)
            return false;
        i += n;
    }
    return true;
}

TEST(XmlText, WellFormedForAnyBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"Lib<\"&'>.dll", "Lib&lt;&quot;&amp;&apos;&gt;.dll"},
        {"A\xEF\xBF\xBE\xEF\xBF\xBF", "A\\uFFFE\\uFFFF"},
        {"tab\tend\x01", "tab\\x09end\\x01"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(xmlText(text), expected);
    // Every string of one or two bytes, and of three or four in the planes
    // where XML's forbidden characters and the surrogates lie.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            // The braces build a string of exactly two characters, so pairs with a zero byte are
            // tested at full length too.
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            // ASSERT ends the test at the first bad pair; EXPECT could print up to 65,536
            // failures.
            ASSERT_TRUE(xmlCharactersOnly(xmlText(two))) << a << " " << b;
        }
    // These leads border on forbidden ground: overlong forms after E0 and F0, surrogates after ED,
    // U+FFFE and U+FFFF after EF, and codes above 0x10FFFF after F4.
    for (const int lead : {0xE0, 0xED, 0xEF, 0xF0, 0xF4})
        for (int b = 0x80; b < 0xC0; ++b)
            for (int c = 0x80; c < 0xC0; ++c) {
                const std::string three{static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)};
                ASSERT_TRUE(xmlCharactersOnly(xmlText(three))) << lead << " " << b << " " << c;
                // The added byte completes the sequences led by F0 and F4, which the check before
                // tried cut short. After the three-byte leads it is a stray continuation byte.
                ASSERT_TRUE(xmlCharactersOnly(xmlText(three + "\xBF"))) << lead << " " << b << " " << c;
            }
}

// ---- SARIF -----------------------------------------------------------------

// ---- the hosts a finding was seen on ----------------------------------------

TEST(HostSets, NamedByWhatAnAuthorCanActOn) {
    const std::vector<simhost::HostScenario> table = simhost::hostScenarios();
    // Hosts are looked up by name, so the cases survive a reordering of the table. A lambda that
    // returns a value cannot use a fatal assertion, so an unknown name records a failure and index
    // 0 merely lets the test go on.
    const auto index = [&](const std::string& name) {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].name == name) return static_cast<std::uint16_t>(i);
        ADD_FAILURE() << "no host " << name;
        return std::uint16_t{0};
    };
    const auto hostsOf = [&](const std::vector<std::string>& names) {
        std::vector<std::uint16_t> out;
        for (const std::string& n : names) out.push_back(index(n));
        return out;
    };
    // With no names to leave out this gives the whole table, which is how the "every host" case is
    // made.
    const auto allBut = [&](const std::vector<std::string>& names) {
        std::vector<std::uint16_t> out;
        for (std::size_t i = 0; i < table.size(); ++i)
            if (std::find(names.begin(), names.end(), table[i].name) == names.end())
                out.push_back(static_cast<std::uint16_t>(i));
        return out;
    };
    // Splits the table by how a host reads method records: true picks those that read them without
    // flags, false the rest. Each host falls in exactly one of the two sets.
    const auto where = [&](bool oldRecords) {
        std::vector<std::uint16_t> out;
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].readsRecordsWithoutFlags() == oldRecords) out.push_back(static_cast<std::uint16_t>(i));
        return out;
    };
    // The counts in the expected words come from the table itself, so adding a host does not break
    // those cases.
    const std::string n = std::to_string(table.size());
    const std::string olds = std::to_string(where(true).size()), news = std::to_string(where(false).size());
    // The wording depends on the set as a whole. An empty set gives no words and a repeated host
    // counts once; the full table and each of the two record groups have a phrase of their own;
    // other sets are grouped by cause, or by the hosts they lack when nearly complete. Property
    // reads 2, 1 and 4 come out sorted with neighbours joined, as "1 to 2, 4". An index with no
    // entry in the table is shown by its number.
    const struct {
        std::vector<std::uint16_t> hosts;
        std::string words;
    } cases[] = {
        {{}, ""},
        {hostsOf({"version_0"}), "version 0"},
        {hostsOf({"version_0", "version_0"}), "version 0"},
        {allBut({}), "every host (" + n + ")"},
        {where(true), "the " + olds + " hosts below 5.9 or of no version, which read method records without flags"},
        {where(false), "the " + news + " hosts that read method records with flags"},
        // The hosts that read records of old but by their heap: a NaN host
        // reads them with flags, as one of 5.9 does.
        {hostsOf({"absent_REALGetRBVersion", "null_first_REALGetRBVersion", "version_just_below_flags", "version_0",
                  "version_negative", "version_absent"}),
         "6 hosts: below 5.9 (5.8999999999999995, 0, -3.5); of no version (REALGetRBVersion absent, answering it null "
         "once first, version absent)"},
        {hostsOf({"version_nan", "version_infinity", "version_0"}), "3 hosts: of versions 0, nan or inf"},
        {hostsOf({"absent_REALLockObject", "absent_REALUnlockObject", "property_read_2_fails", "property_read_1_fails",
                  "property_read_4_fails"}),
         "5 hosts: without REALLockObject or REALUnlockObject; failing property read 1 to 2, 4"},
        {hostsOf({"heap_runs_dry_after_0", "new_instance_nil", "every_entry"}),
         "3 hosts: the host with every service; making no new instances (PluginNewInstance answering nil); whose heap "
         "runs dry after 0 allocations"},
        {allBut({"absent_PluginRegisterClass", "null_first_PluginRegisterClass", "heap_runs_dry_after_0"}),
         std::to_string(table.size() - 3) + " hosts, all but these 3: without PluginRegisterClass; answering "
                                            "PluginRegisterClass null once first; whose heap runs dry after 0 allocations"},
        {{index("version_0"), 60000}, "version 0; host 60000"},
    };
    for (const auto& c : cases) EXPECT_EQ(simhost::describeHosts(table, c.hosts), c.words);
}

TEST(Sarif, ResultsNameTheirRuleLibraryAndPlace) {
    // The order matters: a result names its rule by id, and the log must turn that into the
    // position in this list, so members-stack is expected as index 1.
    const std::vector<SarifRule> rules = {
        {"binary-imports", "Imports only system DLLs", "The host has no other DLL.", "Link it statically.", Level::Error},
        {"members-stack", "Calls keep the stack", "A call must return with the stack as it was.", "Use cdecl.",
         Level::Error},
    };
    // Three kinds of result: one located by its library and seen on two hosts, one with a source
    // line and an acceptance with an end date, and one whose rule is not in the list and whose
    // text holds a bidi control and invalid bytes.
    const std::vector<SarifResult> results = {
        {"members-stack", Level::Error, "Count changed the stack", "dir with space/Mine.dll", "CounterVKZ.Count", "", 0, "", "", {"version_0", "absent_REALGetRBVersion"}, "2 hosts: of version 0; of no version (REALGetRBVersion absent)"},
        {"binary-imports", Level::Warning, "needs x.dll", "Mine.dll", "", "src/mine.cpp", 12, "known; fixed in 2.0", "2027-03-31", {}, ""},
        {"unknown-rule", Level::Note, "Evil\xE2\x80\xAE\xFF", "Mine.dll", "Bad\xEF\xBF\xBE.x", "", 0, "", "", {}, ""},
    };
    const auto log = sarifLog({"plughost", "1.0.0", ""}, rules, results);
    ASSERT_EQ(log["version"], "2.1.0");
    const auto& run = log["runs"][0];
    EXPECT_EQ(run["tool"]["driver"]["rules"][1]["id"], "members-stack");
    // The rule's name is its id with each word capitalised and the hyphens dropped. The one-word
    // id load, checked next, gets Check added to it.
    EXPECT_EQ(run["tool"]["driver"]["rules"][1]["name"], "MembersStack");
    EXPECT_EQ(sarifLog({"plughost", "1.0.0", ""}, {{"load", "", "", "", Level::Error}}, {})["runs"][0]["tool"]["driver"]["rules"][0]["name"],
              "LoadCheck");
    const auto& r = run["results"];
    EXPECT_EQ(r[0]["ruleIndex"], 1);
    EXPECT_EQ(r[0]["level"], "error");
    EXPECT_EQ(r[0]["locations"][0]["logicalLocations"][0]["fullyQualifiedName"], "CounterVKZ.Count");
    EXPECT_EQ(r[0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], fileUri("dir with space/Mine.dll"));
    EXPECT_FALSE(r[0].contains("analysisTarget"));  // the location is the library
    EXPECT_FALSE(r[0].contains("suppressions"));
    EXPECT_EQ(r[0]["properties"]["hosts"], nlohmann::ordered_json::array({"version_0", "absent_REALGetRBVersion"}));
    EXPECT_EQ(r[0]["properties"]["onHosts"], "2 hosts: of version 0; of no version (REALGetRBVersion absent)");
    EXPECT_FALSE(r[1].contains("properties"));
    EXPECT_EQ(r[1]["locations"][0]["physicalLocation"]["region"]["startLine"], 12);
    EXPECT_EQ(r[1]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], fileUri("src/mine.cpp"));
    // With a source file as the location, the library moves to analysisTarget, whose index points
    // into the run's artifacts: Mine.dll is the second library met, hence 1.
    EXPECT_EQ(r[1]["analysisTarget"]["index"], 1);
    // The reason for accepting a finding becomes the justification of a suppression. The finding
    // stays in the log and keeps its level instead of being dropped.
    EXPECT_EQ(r[1]["suppressions"][0]["justification"], "known; fixed in 2.0");
    EXPECT_EQ(r[1]["suppressions"][0]["properties"]["acceptedUntil"], "2027-03-31");
    EXPECT_EQ(r[1]["level"], "warning");
    // A result with an unknown rule is still reported, only without an index, since any number
    // would point at a wrong rule or at none.
    EXPECT_FALSE(r[2].contains("ruleIndex"));
    EXPECT_EQ(r[2]["message"]["text"], "Evil\\u202E\\xFF");
    EXPECT_EQ(r[2]["locations"][0]["logicalLocations"][0]["fullyQualifiedName"], "Bad\\uFFFE.x");
    // Three results but two artifacts: the last two results share Mine.dll, while the first names
    // a library at another path.
    EXPECT_EQ(run["artifacts"].size(), 2u);
    // The fingerprint is the library's file name, the rule and the place:
    // the same from any folder, another for another place.
    EXPECT_EQ(r[0]["partialFingerprints"]["plughostPlace/v1"], fingerprint("Mine.dll", "members-stack", "CounterVKZ.Count"));
    EXPECT_NE(fingerprint("Mine.dll", "members-stack", "CounterVKZ.Count"),
              fingerprint("Mine.dll", "members-stack", "CounterVKZ.Reset"));
    // The parts must be kept apart in what is hashed; simply joined, both calls would hash the
    // same text, Mine.dllabc.
    EXPECT_NE(fingerprint("Mine.dll", "a", "bc"), fingerprint("Mine.dll", "ab", "c"));
    // A literal value holds the algorithm still. Readers of SARIF match findings between runs by
    // fingerprint, so a changed hash would make every known finding look new.
    EXPECT_EQ(fingerprint("Mine.dll", "members-stack", ""), "0d705e945804b983");
}

TEST(Sarif, FileUrisEncodeEveryByteOutsideTheUnreservedSet) {
#if defined(_WIN32)
    // Backslashes become slashes and the drive's colon stays. A bare # would start a fragment and
    // a bare % an escape, so they become %23 and %25.
    EXPECT_EQ(fileUri("Z:\\work\\my lib#1%.dll"), "file:///Z:/work/my%20lib%231%25.dll");
#else
    EXPECT_EQ(fileUri("/work/my lib#1%.so"), "file:///work/my%20lib%231%25.so");
    // A URI can carry any byte, so the invalid 0xFF is encoded as %FF, not shown as \xFF the way
    // message texts show it.
    EXPECT_EQ(fileUri("/x/caf\xC3\xA9\xFF?.so"), "file:///x/caf%C3%A9%FF%3F.so");
#endif
    // A relative path is made absolute, so the result depends on the folder the test runs in; only
    // its start and its end can be compared.
    const std::string relative = fileUri("Mine.dll");
    EXPECT_EQ(relative.rfind("file:///", 0), 0u) << relative;
    EXPECT_EQ(relative.substr(relative.size() - 9), "/Mine.dll");
}

// ---- GitHub workflow commands ------------------------------------------------

TEST(WorkflowCommands, EscapedSoNoNameEndsTheCommand) {
    // The warning is passed first and the error second, so the expected output also proves the
    // sorting by level.
    const std::string out = workflowCommands(
        {{Level::Warning, "dir,a:b/Mine.dll", 3, "members-stack: Count", "100% off\r\n::error::forged"},
         {Level::Error, "Mine.dll", 0, "t", "bidi \xE2\x80\xAE"}},
        "above");
    EXPECT_EQ(out,
              "::error file=Mine.dll,title=t::bidi \\u202E\n"
              "::warning file=dir%2Ca%3Ab/Mine.dll,line=3,title=members-stack%3A Count::100%25 off\\x0D\\x0A::error::forged\n");
}

TEST(WorkflowCommands, AtMostTenOfEachKindThenWhatWasLeftOut) {
    struct Case {
        std::size_t errors, warnings, notices;
        std::size_t shownErrors, shownWarnings, shownNotices;  // the closing notice not counted
        std::string closing;
    };
    // The closing notice is a notice itself and takes one of the ten places. With 12 errors and 10
    // notices, 2 errors are left out and only 9 notices shown, so 3 are missing in all. When
    // exactly ten of each kind fit, no closing notice is needed and no place is given up.
    const Case cases[] = {
        {3, 2, 1, 3, 2, 1, ""},
        {10, 10, 10, 10, 10, 10, ""},
        {12, 3, 10, 10, 3, 9, "3 more not shown here (2 errors, 1 notice); the whole report is above"},
        {0, 11, 0, 0, 10, 0, "1 more not shown here (1 warning); the whole report is above"},
    };
    for (const Case& c : cases) {
        // Filled from the least severe to the most, so errors come first in the output only if
        // they were sorted there.
        std::vector<Annotation> annotations;
        for (std::size_t i = 0; i < c.notices; ++i) annotations.push_back({Level::Note, "n.dll", 0, "", "n"});
        for (std::size_t i = 0; i < c.warnings; ++i) annotations.push_back({Level::Warning, "w.dll", 0, "", "w"});
        for (std::size_t i = 0; i < c.errors; ++i) annotations.push_back({Level::Error, "e.dll", 0, "", "e"});
        const std::string out = workflowCommands(annotations, "above");
        std::vector<std::string> lines;
        // The split counts on every command ending in a newline, the last one included.
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find('\n', at);
            lines.push_back(out.substr(at, end - at));
            at = end + 1;
        }
        // The heads counted below include the file name, so the closing notice, which has a title
        // instead, is not taken for one of the shown notices.
        const auto count = [&](const std::string& head) {
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind(head, 0) == 0;
            }));
        };
        EXPECT_EQ(count("::error file=e.dll::"), c.shownErrors);
        EXPECT_EQ(count("::warning file=w.dll::"), c.shownWarnings);
        EXPECT_EQ(count("::notice file=n.dll::"), c.shownNotices);
        // Errors first, and the closing notice last.
        if (c.shownErrors > 0) {
            EXPECT_EQ(lines.front().rfind("::error", 0), 0u);
        }
        // Without a closing notice the total must match the shown counts exactly, which also
        // catches a stray line that none of the three heads would count.
        if (c.closing.empty())
            EXPECT_EQ(lines.size(), c.shownErrors + c.shownWarnings + c.shownNotices);
        else
            EXPECT_EQ(lines.back(), "::notice title=plughost::" + c.closing);
    }
}

// ---- plughost.toml -----------------------------------------------------------

std::string configFile(const std::string& name, const std::string& content) {
    // The returned path matters beyond opening the file: origins and error messages start with it,
    // and the tests compare against it.
    const std::string path = ownFile("reports_test_" + name + ".toml");
    spill(path, content);
    return path;
}

TEST(Config, ReadsOptionsAndAcceptedFindings) {
    const std::string path = configFile("good", R"(level = 4
seed = 7

[check]
test-timeout = 1.5
expect-neutral = ["A", "B"]
warnings-as-errors = true

[[accept]]
test = "members-stack"
library = "Mine.dll"
where = "CounterVKZ.Count"
reason = "stdcall on purpose; the host of 2019 wants it"
until = 2027-06-30

[[accept]]
rule = "binary-imports"
library = "Other.dll"
reason = "links its helper"
)");
    // The list names the commands that may head a table, so [check] is read as options for check;
    // a table with another name is refused.
    const Config config = readConfig(path, {"lint", "check"});
    // Options keep the order of the file, those above any table first with an empty command. The
    // [[accept]] entries are not among them but in a list of their own.
    ASSERT_EQ(config.options.size(), 5u);
    EXPECT_EQ(config.options[0].command, "");
    EXPECT_EQ(config.options[0].key, "level");
    // Values are kept as text whatever their TOML type, a single value as a list of one, so 4 and
    // 1.5 come back as they were written.
    EXPECT_EQ(config.options[0].values, std::vector<std::string>{"4"});
    EXPECT_EQ(config.options[2].command, "check");
    EXPECT_EQ(config.options[2].values, std::vector<std::string>{"1.5"});
    EXPECT_EQ(config.options[3].values, (std::vector<std::string>{"A", "B"}));
    // The flag is needed because the text "true" alone would not tell a boolean from a string.
    EXPECT_TRUE(config.options[4].isBoolean);
    EXPECT_EQ(config.options[4].values, std::vector<std::string>{"true"});
    EXPECT_EQ(config.options[4].origin, path + ":7");
    ASSERT_EQ(config.accepts.size(), 2u);
    const Accept& first = config.accepts[0];
    // One field holds the name of a test or of a rule; isRule says which, as the second entry
    // shows.
    EXPECT_EQ(first.id, "members-stack");
    EXPECT_FALSE(first.isRule);
    EXPECT_EQ(first.origin, path + ":9");
    // Fatal on purpose: the next line dereferences the date.
    ASSERT_TRUE(first.until);
    EXPECT_EQ(dateText(*first.until), "2027-06-30");
    EXPECT_TRUE(config.accepts[1].isRule);
    EXPECT_FALSE(config.accepts[1].until);
}

TEST(Config, RefusesAnEntryItCannotActOnInOneLineThatNamesIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"[[accept]]\ntest = \"t\"\nlibrary = \"L.dll\"\n", ":1: an [[accept]] entry says why"},
        {"[[accept]]\ntest = \"t\"\nlibrary = \"L.dll\"\nreason = \"  \"\n", ":1: an [[accept]] entry says why"},
        {"[[accept]]\ntest = \"t\"\nrule = \"r\"\nlibrary = \"L.dll\"\nreason = \"x\"\n", ":1: an [[accept]] entry names one test or one rule"},
        {"[[accept]]\nlibrary = \"L.dll\"\nreason = \"x\"\n", ":1: an [[accept]] entry names one test or one rule"},
        {"[[accept]]\ntest = \"t\"\nreason = \"x\"\n", ":1: an [[accept]] entry names its library"},
        {"[[accept]]\ntest = \"t\"\nlibrary = \"L.dll\"\nreason = \"x\"\nuntil = \"soon\"\n",
         ":5: [[accept]] until takes a date"},
        {"[[accept]]\ntest = \"t\"\nlibrary = \"L.dll\"\nreason = \"x\"\nwhy = \"x\"\n", ":5: [[accept]] has no key why"},
        {"[[accept]]\ntest = 3\nlibrary = \"L.dll\"\nreason = \"x\"\n", ":2: [[accept]] test takes a string"},
        {"accept = 1\n", ":1: accept is a list of entries"},
        {"[compare]\nlevel = 1\n", ":1: [compare] is not a command"},
        {"level = [[1]]\n", ":1: level takes a string"},
        {"level = 3\nlevel = 4\n", ":2: "},  // TOML's own error, by its line
        {"seed = \n", ":1: "},
    };
    for (const auto& [content, expected] : cases) {
        const std::string path = configFile("bad", content);
        try {
            readConfig(path, {"lint", "check"});
            // Reached only when the bad content was read without an exception.
            ADD_FAILURE() << "read: " << content;
        } catch (const plughost::Failure& e) {
            const std::string what = e.what();
            // Only the start of the message is compared, which leaves room for more detail after
            // it, such as the TOML parser's own words.
            EXPECT_EQ(what.rfind(path + expected, 0), 0u) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

TEST(Config, AcceptedFindingsWrittenAreReadBackAsTheyWere) {
    const std::vector<Accept> accepts = {
        {"members-stack", false, "my \"lib\".dll", "Evil\\u202E.Count\\x0A", "it's \\ fine \"really\"", Date{2027, 1, 31},
         ""},
        {"binary-imports", true, "L.dll", "", "tab\there", std::nullopt, ""},
    };
    const Config config = readConfig(configFile("written", acceptsToml(accepts)), {});
    ASSERT_EQ(config.accepts.size(), 2u);
    EXPECT_EQ(config.accepts[0].library, accepts[0].library);
    EXPECT_EQ(config.accepts[0].where, accepts[0].where);
    EXPECT_EQ(config.accepts[0].reason, accepts[0].reason);
    // Compares the optional dates whole, so a date lost on the way fails as surely as a changed
    // one.
    EXPECT_EQ(config.accepts[0].until, accepts[0].until);
    EXPECT_TRUE(config.accepts[1].isRule);
    EXPECT_EQ(config.accepts[1].where, "");
    EXPECT_EQ(config.accepts[1].reason, "tab\\x09here");  // one line, as every report shows it
}

TEST(Config, AnEntryMatchesItsLibraryAnyCaseAndItsPlaceExactly) {
    const Accept at{"members-stack", false, "Mine.dll", "CounterVKZ.Count", "r", Date{2027, 1, 31}, ""};
    // An empty where stands for every place in the library, including a finding that has no place
    // at all.
    Accept anywhere = at;
    anywhere.where.clear();
    EXPECT_TRUE(at.matches("members-stack", "MINE.DLL", "CounterVKZ.Count"));
    EXPECT_FALSE(at.matches("members-stack", "Mine.dll", "CounterVKZ.Reset"));
    // The reverse does not hold: an entry that names a place does not cover a finding without one.
    EXPECT_FALSE(at.matches("members-stack", "Mine.dll", ""));
    EXPECT_FALSE(at.matches("members-heap", "Mine.dll", "CounterVKZ.Count"));
    EXPECT_FALSE(at.matches("members-stack", "Mine2.dll", "CounterVKZ.Count"));
    EXPECT_TRUE(anywhere.matches("members-stack", "Mine.dll", "CounterVKZ.Reset"));
    EXPECT_TRUE(anywhere.matches("members-stack", "Mine.dll", ""));
    // The date itself still counts: an entry valid until 31 January expires on 1 February. Without
    // a date it doesn't expire, as the default entry shows.
    EXPECT_FALSE(at.expired(Date{2027, 1, 31}));
    EXPECT_TRUE(at.expired(Date{2027, 2, 1}));
    EXPECT_FALSE(Accept{}.expired(Date{9999, 12, 31}));
    // The real day differs from run to run, so it can only be checked against a lower bound.
    EXPECT_FALSE(today() < (Date{2024, 1, 1}));
}

TEST(Config, FoundInTheFolderOrTheNearestParentThatHasOne) {
    const std::string top = ownFile("reports_test_tree");
    std::filesystem::remove_all(fsPath(top));
    std::filesystem::create_directories(fsPath(top + "/a b/c"));
    // The search is given only the starting folder, so this expects no plughost.toml in the
    // folders above the test's own tree either.
    EXPECT_EQ(findConfig(top + "/a b/c"), "");
    // Lies two folders above the start, so the search must climb more than one step. The file is
    // empty, as its presence alone counts here.
    spill(top + "/plughost.toml", "");
    EXPECT_EQ(findConfig(top + "/a b/c"), top + "/plughost.toml");
    // Both files now exist, and the one closer to the starting folder has to win.
    spill(top + "/a b/plughost.toml", "");
    EXPECT_EQ(findConfig(top + "/a b/c"), top + "/a b/plughost.toml");
    std::filesystem::create_directories(fsPath(top + "/a b/c/plughost.toml"));  // a folder of that name is no file
    EXPECT_EQ(findConfig(top + "/a b/c"), top + "/a b/plughost.toml");
    std::filesystem::remove_all(fsPath(top));
}

// ---- output files --------------------------------------------------------------

std::string refusal(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
    // Turns the exception into its message, so that an empty string means the outputs were
    // accepted. An exception of another type passes through and fails the test.
    try {
        refuseOutputsThatAreInputs(outputs, inputs);
        return {};
    } catch (const plughost::Failure& e) {
        return e.what();
    }
}

TEST(OutputFiles, NeverAnInputByAnyNameNorTwoReportsInOne) {
    const std::string dir = ownFile("reports_test_out");
    std::filesystem::remove_all(fsPath(dir));
    std::filesystem::create_directories(fsPath(dir + "/sub"));
    const std::string input = dir + "/v.dll";
    spill(input, "plug-in");
    // A second name for the same file that no comparison of paths could reveal; the check has to
    // ask the file system.
    std::filesystem::create_hard_link(fsPath(input), fsPath(dir + "/link.xml"));
    EXPECT_NE(refusal({input}, {input}), "");
    EXPECT_NE(refusal({dir + "/sub/../v.dll"}, {input}), "");
    EXPECT_NE(refusal({dir + "/link.xml"}, {input}), "") << "a hard link is the same file";
    // Here new.xml does not exist yet, so there is no file to compare by identity; the two
    // spellings have to be resolved to one path.
    EXPECT_NE(refusal({dir + "/new.xml", dir + "/sub/../new.xml"}, {input}), "") << "two reports, one file";
    EXPECT_EQ(refusal({dir + "/new.xml", dir + "/new.sarif"}, {input}), "");
    // A name that merely begins with the input's is a different file, and an input that doesn't
    // exist is no reason to refuse here.
    EXPECT_EQ(refusal({dir + "/v.dll.xml"}, {input, dir + "/missing.dll"}), "");
    const std::string message = refusal({dir + "/link.xml"}, {input});
    EXPECT_EQ(message, dir + "/link.xml: is the same file as " + input +
                           ", which a report must not overwrite; name another file");
    std::filesystem::remove_all(fsPath(dir));
}

TEST(OutputFiles, ReplacedWholeAndNothingLeftBeside) {
    const std::string dir = ownFile("reports_test_replace");
    std::filesystem::remove_all(fsPath(dir));
    // A folder with a name close to the report's, used below as a target that cannot be replaced
    // by a file.
    std::filesystem::create_directories(fsPath(dir + "/report.xml.d"));
    const std::string path = dir + "/report.xml";
    spill(path, "old");
    replaceFile(path, "new content");
    EXPECT_EQ(slurp(path), "new content");
    // A target that cannot be replaced (a folder) is refused, and no
    // temporary file stays.
    EXPECT_THROW(replaceFile(dir + "/report.xml.d", "x"), plughost::Failure);
    // Without the parent folder there is nowhere to put the new content, and this too must surface
    // as a Failure instead of passing silently.
    EXPECT_THROW(replaceFile(dir + "/no such folder/r.xml", "x"), plughost::Failure);
    // The two entries are report.xml and the folder report.xml.d. A temporary file left by the
    // replacement or by either refusal would make it three.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fsPath(dir))) ++entries;
    EXPECT_EQ(entries, 2u);
    std::filesystem::remove_all(fsPath(dir));
}

// ---- names of code -------------------------------------------------------------

TEST(Demangle, CxxNamesInSourceFormOthersAsTheyAre) {
    // C++ names in the _Z form are turned into source form. A symbol that only looks like one,
    // such as _Z alone or with garbage after it, comes back unchanged, so a report still names
    // something that can be searched for.
    const std::pair<std::string, std::string> cases[] = {
        {"_ZN12_GLOBAL__N_13AddEPvi", "(anonymous namespace)::Add(void*, int)"},
        {"__ZN7Greeter5helloEv", "Greeter::hello()"},  // a Windows symbol's underscore
        {"fixtureCrash", "fixtureCrash"},
        {"_Z", "_Z"},
        {"_Zx9garbage", "_Zx9garbage"},
        {"REALPluginMain@4", "REALPluginMain@4"},
    };
    for (const auto& [symbol, plain] : cases) EXPECT_EQ(demangle(symbol), plain);
    // Each P adds one level of pointer, so this would be an int behind 5000 pointers. Nesting this
    // deep is expected back as it was, not spelled out.
    const std::string deep = "_Z" + std::string(5000, 'P') + "i";
    EXPECT_EQ(demangle(deep), deep);
}

}  // namespace
