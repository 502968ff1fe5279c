// plughost as a user runs it: each test starts the built program with its
// arguments, reads back what it wrote to stdout and stderr, and its status.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_baseline.h"
#include "plughost_run.h"
#include "simhost.h"

namespace {

using nlohmann::json;

#if defined(_WIN32)
// How plughost names a 64-bit library that the toolchain of this platform built. The rows that
// expect it append ": the host loads 32-bit plug-ins" and are compiled in only where
// LINT64_FIXTURE_BUILT is defined. The hand-made header of peHeader64 does not use it: that one is
// a DLL on either platform, so its row spells out "a 64-bit DLL".
const std::string k64BitKind = "a 64-bit DLL";
// The same faults in the words of each format.
const std::string kWritableCode = "section .wxcode is both writable and executable";
// Expected in the finding of the rule binary-nx-compat. The one lint row that uses it runs on both
// platforms, so the Windows wording about the header flag and the ELF wording about the stack
// segment must each stay in step with what plughost prints there.
const std::string kExecutableData = "NX_COMPAT is not set: link with --nxcompat";
#else
const std::string k64BitKind = "a 64-bit shared object";
// Starts in the middle of the message on purpose. It is looked for as a part of the line, so
// whatever plughost prints before the bracket is left open, while the segment type, the section
// name and the complaint are pinned.
const std::string kWritableCode = "(PT_LOAD, with section .wxcode) is both writable and executable";
const std::string kExecutableData = "PT_GNU_STACK asks for an executable stack: link with -z noexecstack";
#endif

using plughost_run::besideTests;
using plughost_run::contains;
using plughost_run::fsPath;
using plughost_run::kProgram;
using plughost_run::kSuffix;
using plughost_run::Outcome;
using plughost_run::ownFile;
using plughost_run::ownFolder;
using plughost_run::plughost;
using plughost_run::slurp;
using plughost_run::spill;

// Splits on newlines with std::getline, so a final newline adds no empty element: "a\nb\n" gives
// two lines and "" gives none. An empty line in the middle does count. The tests rely on this when
// they ask for exactly one line on stderr, and they must check that the result is not empty before
// they take front, back or an index.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// What the committed baseline of a library pins, for the checks of how
// plughost reports it: the classes in their order, and a class's records of
// one kind ("property", "method", "event", "constant").
std::size_t baselineIndex(const char* library, const std::string& cls) {
    // The baseline is read anew on each call. The index found here is also valid in a list that a
    // caller reads itself for the same library, which is how baselineRecords uses it, and in the
    // classes of the JSON of inspect, provided plughost keeps the baseline's order.
    const std::vector<BaselineClass> classes = apiBaselineClasses(library);
    for (std::size_t i = 0; i < classes.size(); ++i)
        if (classes[i].name == cls) return i;
    // ADD_FAILURE marks the test as failed but lets it run on, so a value must still be returned.
    // With 0 the caller goes on with the first class of the library, and its later mismatches are
    // a consequence of this failure, not separate ones.
    ADD_FAILURE() << "no class " << cls << " in the baseline of " << library;
    return 0;
}

// Counts by the text of the listing's lines, so the tests hold no numbers of their own: when the
// committed baseline gains a property, the expected count moves with it.
std::size_t baselineRecords(const char* library, const std::string& cls, const std::string& kind) {
    const std::vector<BaselineClass> classes = apiBaselineClasses(library);
    std::size_t n = 0;
    // rfind with position 0 is a test for a prefix, and the comparison adds 1 or 0. The two
    // leading spaces and the space after the kind are part of the match: for "method" a line must
    // open with "  method ", so a longer word that merely begins with the kind, or the kind
    // further along a line, is not counted.
    for (const std::string& line : classes[baselineIndex(library, cls)].lines)
        n += line.rfind("  " + kind + " ", 0) == 0;
    return n;
}

// Only 1 takes the singular: 1 gives "1 class", 0 gives "0 classes" and 4 gives "4 classes". The
// expected text has to follow the same rule as plughost's, or a library whose count drops to one
// would fail for its grammar alone.
std::string counted(std::size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The expected lines are assembled from the baselines, not written out, except for the worked date
// example. A change of a library's interface therefore needs its baseline updated, not this test.
TEST(Plughost, SummarisesTheFourLibrariesWithoutArguments) {
    const Outcome r = plughost({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The trailing newline in the expected text pins the end of the line, so a library with
    // findings, or with further words after the verdict, does not match.
    for (const char* library : {"Tempora", "Pictora", "Rolodeck", "Glyphora"}) {
        const std::string line =
            std::string(library) + ": " + counted(apiBaselineClasses(library).size(), "class", "classes") + ", lint clean\n";
        EXPECT_TRUE(contains(r.out, line)) << line << r.out;
    }
    // The example in numbers: 15 March plus one month is 15 April, and from there to 10 May are 25
    // days, as April has 30. The dates are given in order, hence Swap false.
    EXPECT_TRUE(contains(r.out, "  2001-03-15 to 2001-05-10 = 1 month, 25 days (Swap false)\n")) << r.out;
    // A class without constructors or shared methods, by the baseline's counts.
    const std::string book = "ABAddressBookVKZ";
    // Binds the library and the class, so the row below differs only in the kind it asks for. Each
    // call reads the baseline again, which is slow but keeps the helper free of state.
    const auto records = [&](const char* kind) { return baselineRecords("Rolodeck", book, kind); };
    // The whole rest of the summary row after the class name, with its newline. Since the newline
    // follows the constants at once, a count of constructors or shared methods printed after them
    // would make the comparison fail, which is what the choice of this class is for.
    const std::string counts = counted(records("property"), "property", "properties") + ", " +
                               counted(records("method"), "method", "methods") + ", " +
                               counted(records("event"), "event", "events") + ", " +
                               counted(records("constant"), "constant", "constants") + "\n";
    // The space after the name matters: without it a class whose name merely starts with this one
    // could be found first. The assertion is fatal because the position is used for arithmetic
    // next.
    const std::size_t at = r.out.find("  " + book + " ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The name starts two characters after the match, so at + 2 + book.size() is the first space
    // behind it. Skipping all spaces from there makes the check independent of how wide the column
    // of names is padded.
    const std::size_t from = r.out.find_first_not_of(' ', at + 2 + book.size());
    EXPECT_EQ(r.out.substr(from, counts.size()), counts) << r.out;
}

TEST(Plughost, VersionAndHelpOfEachCommand) {
    // PROJECT_VERSION_TEXT is a macro the build passes in. Comparing the complete output, newline
    // included, shows that the version is printed alone.
    const Outcome version = plughost({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "plughost " + std::string(PROJECT_VERSION_TEXT) + "\n");

    // Each command's help names what it takes and shows it used once.
    const std::pair<const char*, const char*> helps[] = {{"inspect", "--markdown"},
                                                         {"lint", "DLL"},
                                                         {"headers", "runs nothing of it"},
                                                         {"api", "api/*.api"},
                                                         {"compare", "exit 1 when a change is breaking"},
                                                         {"datediff", "YYYY-MM-DD[THH:MM[:SS]]"},
                                                         {"new", "must be new or empty"},
                                                         {"new", "--update"},
                                                         {"new", "--lang"}};
    // Fetched once before the loop, as it is the same for each command. The loop then checks both
    // directions: the command's own help names the option or argument, and the general help lists
    // the command.
    const Outcome overview = plughost({"--help"});
    EXPECT_EQ(overview.status, 0);
    // A command may stand in several rows, one per text its help must mention; new has three. Its
    // help is then run once per row, and the checks of its example and its place in the general
    // help are simply repeated.
    for (const auto& [command, mentions] : helps) {
        const Outcome r = plughost({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_TRUE(contains(r.out, mentions)) << command << ":\n"
                                               << r.out;
        EXPECT_TRUE(contains(r.out, std::string("Example: plughost ") + command + " ")) << command << ":\n"
                                                                                        << r.out;
        // The newline and two spaces anchor the match at the start of an indented line, so a
        // command that is mentioned only inside a sentence or an example of the general help does
        // not count as listed.
        EXPECT_TRUE(contains(overview.out, std::string("\n  plughost ") + command + " ")) << command << ":\n"
                                                                                          << overview.out;
        EXPECT_EQ(r.err, "") << command;
    }
    // The default level is marked where the levels are listed.
    EXPECT_TRUE(contains(plughost({"check", "--help"}).out, "(default)"));
}

// A library by any path: absolute (also with forward slashes and no drive),
// relative to a working directory that is not the program's, and with a name
// outside ASCII, which Windows passes and opens only as wide characters.
TEST(Plughost, OpensALibraryByAnyPath) {
    // The folder's name contains a space, so the absolute cases also show that an argument with a
    // space reaches the program whole and is opened as one path.
    const std::string folder = ownFile("plughost paths");
    std::filesystem::create_directories(fsPath(folder + "/sub"));
    // One working fixture is copied under two names. The bytes C3 A9 are the UTF-8 form of a
    // single accented letter, and fsPath is used wherever the test itself touches such a path, so
    // that the file made is the one plughost is later asked for.
    const std::string fixture = simhost::testPluginPath("Versioned1");
    for (const char* name : {"Mine", "Bild \xC3\xA9"})
        std::filesystem::copy_file(fsPath(fixture), fsPath(folder + "/sub/" + name + kSuffix),
                                   std::filesystem::copy_options::overwrite_existing);
    std::string slashed = folder;  // Z:\a\b -> /a/b: a rooted path on the current drive
    // Turns backslashes into slashes and then drops a leading drive. Where the path has no drive,
    // its second character is not a colon and it stays as it is, so on such a platform the second
    // case equals the first.
    for (char& c : slashed) c = c == '\\' ? '/' : c;
    if (slashed.size() > 1 && slashed[1] == ':') slashed = slashed.substr(2);

    // One way to name the copied library: what labels the case in a failure, argument is what
    // plughost is given, directory is the working directory it is started in, and file is the name
    // that must appear in the output of inspect and lint.
    struct PathCase {
        const char* what;
        std::string argument, directory, file;
    };
    const PathCase cases[] = {
        {"absolute", folder + "/sub/Mine" + kSuffix, "", "Mine" + kSuffix},
        {"absolute with forward slashes", slashed + "/sub/Mine" + kSuffix, "", "Mine" + kSuffix},
        {"relative to another directory", "sub/Mine" + kSuffix, folder, "Mine" + kSuffix},
        {"relative, going up", "../sub/Mine" + kSuffix, folder + "/sub", "Mine" + kSuffix},
        {"non-ASCII, absolute", folder + "/sub/Bild \xC3\xA9" + kSuffix, "", "Bild \xC3\xA9" + kSuffix},
        {"non-ASCII, relative", "sub/Bild \xC3\xA9" + kSuffix, folder, "Bild \xC3\xA9" + kSuffix},
    };
    for (const PathCase& c : cases) {
        // Three commands that open a library are run on each path. api prints an interface
        // listing, so a class of the fixture is looked for there, while inspect and lint must show
        // the file's name, which for the accented name also checks how it is written to stdout.
        for (const char* command : {"inspect", "lint", "api"}) {
            const Outcome r = plughost({command, c.argument}, c.directory);
            EXPECT_EQ(r.status, 0) << c.what << ", " << command << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.what << ", " << command;
            // The command is a plain C string here, so one side is made a std::string to compare
            // the characters; comparing two pointers would depend on where the literals are
            // stored.
            EXPECT_TRUE(contains(r.out, command == std::string("api") ? "class CounterVKZ" : c.file))
                << c.what << ", " << command << ":\n"
                << r.out;
        }
    }
    // The failure path, with the complete stderr compared: the message repeats the argument as it
    // was typed, relative and with a forward slash, not the path it was resolved to. Status 2 is
    // the one this test file expects for bad input.
    const Outcome missing = plughost({"inspect", "sub/Nothing" + kSuffix}, folder);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "plughost: sub/Nothing" + kSuffix + ": no such file\n");
    std::filesystem::remove_all(fsPath(folder));
}

// The listing of `api` read back, and two editions of a fixture library:
// what a program built against the first meets in the second.
TEST(Plughost, CompareSortsChangesIntoBreakingAndCompatible) {
    // Everything below is made from this listing, hence the fatal assertion. Its equality with the
    // committed baseline also matters for the edits: their search texts are written against the
    // baseline's lines and would miss if the listing differed.
    const Outcome listing = plughost({"api", "Tempora"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out, apiBaselineText("Tempora"));
    const std::string saved = ownFile("Tempora-saved.api");
    // The unedited listing on disk. Comparing it with the library in both directions must give the
    // same interface, which shows that a listing read back loses nothing that compare looks at.
    spill(saved, listing.out);

    // Tempora's listing with one edit: what a later edition might change.
    const auto edited = [&](const char* name, const std::vector<std::pair<std::string, std::string>>& edits) {
        // Starts each time from the unedited listing, so edits never add up between files. Within
        // one call they are applied in turn to the same text, and each replaces only the first
        // place where its search text stands.
        std::string text = listing.out;
        for (const auto& [from, to] : edits) {
            const std::size_t at = text.find(from);
            // A lambda that returns a value cannot use the fatal ASSERT macros, which return
            // nothing. So a search text that is gone is reported here, the replacement is skipped,
            // and the file is written without that edit; the comparison that needs it then fails
            // as well.
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        const std::string path = ownFile(std::string("Tempora-") + name + ".api");
        spill(path, text);
        return path;
    };
    // The variants below each aim at one rule of compare. The spaces around "Swap Boolean" keep
    // the match to the property's name and type, and the long search texts with flags and getter
    // make sure that the right record is changed.
    const std::string swapType = edited("swap-type", {{" Swap Boolean ", " Swap Integer "}});
    const std::string oldFormat = edited("format", {{"extension Date super=- size=0 format=9", "extension Date super=- size=0 format=8"}});
    const std::string renamed = edited("renamed", {{"isLeapYear(year as integer)", "isLeapYear(y as INTEGER)"}});
    // Three edits with different verdicts: a new superclass is breaking, while a larger instance
    // size (84 to 88) and a moved field (0 to 84) are compatible. The file shows that one breaking
    // change sets the exit status although the others are harmless to callers.
    const std::string layout = edited("layout", {{"super=- size=84", "super=DateVKZ size=88"}, {" Swap Boolean flags=6 getter=direct setter=- param=0", " Swap Boolean flags=6 getter=direct setter=- param=84"}});
    const std::string mixed = edited("mixed", {{"size=84", "size=96"}, {" Swap Boolean ", " Swap Integer "}});
    // Differs from the variant before last in that the parameter keeps its name and only the
    // type's case changes. compare must call this respelt, whereas a changed name together with a
    // changed case is reported as a renamed parameter.
    const std::string caseOnly = edited("case", {{"isLeapYear(year as integer)", "isLeapYear(year as INTEGER)"}});
    // The sample's listing, with an optional parameter and two overloads.
    const Outcome sampleListing = plughost({"api", simhost::testPluginPath("SamplePlugin")});
    ASSERT_EQ(sampleListing.status, 0) << sampleListing.err;
    // The counterpart of the lambda above for the sample plug-in: a single edit of a fresh copy,
    // with the same non-fatal report when the search text is not found.
    const auto editedSample = [&](const char* name, const std::string& from, const std::string& to) {
        std::string text = sampleListing.out;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        const std::string path = ownFile(std::string("Sample-") + name + ".api");
        spill(path, text);
        return path;
    };
    // An empty search text is found at position 0, and replacing nothing by nothing leaves the
    // listing as it was. This is how the unedited copy is saved with the same helper.
    const std::string sampleSaved = editedSample("saved", "", "");
    const std::string required = editedSample("required", "mask as picture=nil)", "mask as picture)");
    // The sample's listing without the line of one overload.
    std::string oneOverloadText = sampleListing.out;
    // The search text includes both quotes, so it matches this declaration whole and not the
    // overload that takes an integer. The assertion is fatal because the line is cut out by this
    // position.
    const std::size_t overload = oneOverloadText.find("\"Describe(x as double) as integer\"");
    ASSERT_NE(overload, std::string::npos) << oneOverloadText;
    // Finds the newline before the declaration and steps past it. Were the line the first of the
    // text, rfind would give npos, and npos + 1 wraps to 0, the start of the text, which is also
    // right.
    const std::size_t lineStart = oneOverloadText.rfind('\n', overload) + 1;
    // Erases from the start of the line up to and including its newline, so that the lines before
    // and after meet without an empty line between them, which the reader of listings would have
    // to accept or refuse.
    oneOverloadText.erase(lineStart, oneOverloadText.find('\n', overload) + 1 - lineStart);
    const std::string oneOverload = ownFile("Sample-one-overload.api");
    spill(oneOverload, oneOverloadText);
    // A line as long as a listing's line may be.
    const std::string longest = ownFile("longest-line.api");
    // "class A" is 7 bytes and " super=-" is 8, so 65536 - 7 - 8 = 65521 letters fill the line to
    // exactly 65536 bytes without its newline. That is the limit named by the message for the
    // 70000-byte line in the test of bad input, so this row holds the accepted side of the limit.
    spill(longest, "library X\nclass A" + std::string(65536 - 7 - 8, 'x') + " super=-\n");  // 65536 bytes
    // Three editions of one fixture library. From the first to the second there are only additions
    // and a property that becomes assignable; from the first to the third there are only breaking
    // changes.
    const std::string v1 = simhost::testPluginPath("Versioned1");
    const std::string v2 = simhost::testPluginPath("Versioned2");
    const std::string v3 = simhost::testPluginPath("Versioned3");
    // One comparison: the two arguments as plughost gets them, each a library or a listing, the
    // exit status (0 when nothing is breaking, 1 when something is), and the lines expected below
    // the heading. The order of the lines is part of the expectation.
    struct CompareCase {
        std::string before, after;
        int status;
        std::vector<std::string> changes;  // the lines after the first, in order
    };
    // The same pair of fixtures is compared both ways, because the verdict depends on the
    // direction: a method added from the first edition to the second is compatible, and the same
    // method missing on the way back is breaking. The pairs with one overload removed and added
    // show this for overloads too.
    const CompareCase cases[] = {
        {saved, "Tempora", 0, {}},
        {"Tempora", saved, 0, {}},
        {v1, v2, 0, {"  compatible  CounterVKZ: property now assignable: Handle as Integer", "  compatible  CounterVKZ: method added: Reset", "  compatible  CounterVKZ: constant added: kStep = 1", "  compatible  TallyVKZ: class added"}},
        {v1, v3, 1, {"  breaking    CounterVKZ: class flags changed: 4 -> 0", "  breaking    CounterVKZ: property flags changed: Handle as Integer: 6 -> 0", "  breaking    CounterVKZ: method changed: Count as integer -> Count(step as integer) as integer", "  breaking    CounterVKZ: method removed: Name as string", "  breaking    CounterVKZ: constant value changed: kLimit: 10 -> 20"}},
        {v2, v1, 1, {"  breaking    CounterVKZ: property no longer assignable: Handle as Integer", "  breaking    CounterVKZ: method removed: Reset", "  breaking    CounterVKZ: constant removed: kStep = 1", "  breaking    TallyVKZ: class removed"}},
        {saved, swapType, 1, {"  breaking    DateDifferenceVKZ: property type changed: Swap as Boolean: Boolean -> Integer"}},
        {saved, oldFormat, 1, {"  breaking    Date (extension): record format changed: 9 -> 8"}},
        // Arguments pass by position, and type names are not case-sensitive.
        {saved, renamed, 0, {"  compatible  DateDifferenceVKZ: shared method parameter renamed: isLeapYear(year as integer) as boolean -> isLeapYear(y as INTEGER) as boolean"}},
        {saved, layout, 1, {"  breaking    DateDifferenceVKZ: superclass changed: - -> DateVKZ", "  compatible  DateDifferenceVKZ: instance data size changed: 84 -> 88", "  compatible  DateDifferenceVKZ: property field offset changed: Swap as Boolean: 0 -> 84"}},
        // Type names are not case-sensitive: respelt, not changed.
        {saved, caseOnly, 0, {"  compatible  DateDifferenceVKZ: shared method declaration respelt: isLeapYear(year as integer) as boolean -> isLeapYear(year as INTEGER) as boolean"}},
        // A parameter that a program could leave out, no longer optional.
        {sampleSaved, required, 1, {"  breaking    SampleVKZ: method parameter no longer optional: Pick(a as integer, mask as picture=nil) as integer -> Pick(a as integer, mask as picture) as integer"}},
        // Overloads paired by their parameter types, however many each side has.
        {sampleSaved, oneOverload, 1, {"  breaking    SampleVKZ: method removed: Describe(x as double) as integer"}},
        {oneOverload, sampleSaved, 0, {"  compatible  SampleVKZ: method added: Describe(x as double) as integer"}},
        {longest, longest, 0, {}},
        // Breaking first, though the compatible change comes first in the listing.
        {saved, mixed, 1, {"  breaking    DateDifferenceVKZ: property type changed: Swap as Boolean: Boolean -> Integer", "  compatible  DateDifferenceVKZ: instance data size changed: 84 -> 96"}},
    };
    // Each pair is run twice, as text and as JSON. The text is compared line by line; for the JSON
    // it is enough that its counts and the status agree with the text, and one pair is looked at
    // in detail after the loop.
    for (const CompareCase& c : cases) {
        const Outcome r = plughost({"compare", c.before, c.after});
        EXPECT_EQ(r.status, c.status) << c.before << " -> " << c.after << ": " << r.err;
        std::vector<std::string> shown = lines(r.out);
        // Fatal, since the first line is read by index right after. A run that failed with a
        // message on stderr alone ends the test here, with the names of the pair.
        ASSERT_FALSE(shown.empty()) << c.before << " -> " << c.after;
        // The heading repeats both arguments as typed, whatever file a short library name stands
        // for. If there are no changes, the complete heading is compared next, so that "the same
        // interface" is said in that case.
        EXPECT_EQ(shown[0].rfind(c.before + " -> " + c.after + ": ", 0), 0u) << shown[0];
        if (c.changes.empty()) {
            EXPECT_EQ(shown[0], c.before + " -> " + c.after + ": the same interface");
        }
        // Takes the heading away, then a note about the libraries' names where plughost printed
        // one. The note is optional here and not an expected change; what is left must equal the
        // list exactly, so an unexpected extra change fails.
        shown.erase(shown.begin());
        if (!shown.empty() && shown[0].rfind("  (the libraries are named", 0) == 0) shown.erase(shown.begin());
        EXPECT_EQ(shown, c.changes) << c.before << " -> " << c.after;

        const Outcome j = plughost({"compare", "--json", c.before, c.after});
        EXPECT_EQ(j.status, c.status);
        const json parsed = json::parse(j.out);
        EXPECT_EQ(parsed.at("schemaVersion"), 1);
        // Only the sum is compared with the expected list, as the table does not store the two
        // kinds separately. The next check ties the kinds to the status: the list of breaking
        // changes is empty exactly when the status is 0.
        EXPECT_EQ(parsed.at("breaking").size() + parsed.at("compatible").size(), c.changes.size());
        EXPECT_EQ(parsed.at("breaking").empty(), c.status == 0);
    }
    // The pair with five breaking changes, the same five that its row in the table lists. The size
    // is asserted before elements 0, 1 and 4 are read.
    const Outcome j = plughost({"compare", "--json", v1, v3});
    const json breaking = json::parse(j.out).at("breaking");
    ASSERT_EQ(breaking.size(), 5u) << j.out;
    // A change of the class itself has null for its member. Old and new values are strings even
    // where they are numbers, as with "4" and "0". The extra parentheses are needed because the
    // preprocessor would take the commas inside the braces as separators of macro arguments.
    EXPECT_EQ(breaking[0], (json{{"class", "CounterVKZ"}, {"change", "class flags changed"}, {"member", nullptr}, {"old", "4"}, {"new", "0"}}));
    EXPECT_EQ(breaking[1], (json{{"class", "CounterVKZ"}, {"change", "property flags changed"}, {"member", "Handle as Integer"}, {"old", "6"}, {"new", "0"}}));
    EXPECT_EQ(breaking[4], (json{{"class", "CounterVKZ"}, {"change", "constant value changed"}, {"member", "kLimit"}, {"old", "10"}, {"new", "20"}}));
    // Deletes the listings written above. The test returns early when a fatal assertion fails, and
    // then they stay behind; a later run overwrites those it writes under the same names.
    for (const std::string& f : {saved, swapType, oldFormat, renamed, layout, mixed, caseOnly, sampleSaved, required, oneOverload, longest})
        std::remove(f.c_str());
}

// Every command's JSON opens with the one envelope.
TEST(Plughost, EveryJsonDocumentHasTheEnvelope) {
    // Each command with arguments under which it succeeds, for the status must be 0. That is why
    // compare gets the same library twice: with a breaking change it would end with 1.
    const std::pair<const char*, std::vector<std::string>> commands[] = {
        {"inspect", {"inspect", "--json", "Tempora"}},
        {"lint", {"lint", "--json", "Tempora"}},
        {"compare", {"compare", "--json", "Tempora", "Tempora"}},
        {"call", {"call", "--json", "Tempora", "DateDifferenceVKZ.isLeapYear", "2000"}},
        {"datediff", {"datediff", "--json", "2001-03-15", "2001-05-10"}},
        {"headers", {"headers", "--json", "Tempora"}},
    };
    for (const auto& [command, args] : commands) {
        const Outcome r = plughost(args);
        ASSERT_EQ(r.status, 0) << command << ": " << r.err;
        // Compares the raw text and not the parsed document, because the order of the three keys
        // and the indentation are what is tested, and json objects of this library do not keep the
        // order in which keys were read.
        EXPECT_EQ(r.out.rfind(std::string("{\n  \"schemaVersion\": 1,\n  \"command\": \"") + command +
                                  "\",\n  \"plughost\": \"" + PROJECT_VERSION_TEXT + "\",\n",
                              0),
                  0u)
            << r.out;
    }
}

// The headers as the one header reader reads them, without loading.
TEST(Plughost, HeadersShowWhatTheFileSays) {
    // Both forms of the output are fetched first, since the checks below go back and forth between
    // them: the JSON for single facts, the text for the way they are laid out.
    const Outcome text = plughost({"headers", "Tempora"});
    ASSERT_EQ(text.status, 0) << text.err;
    const Outcome j = plughost({"headers", "--json", "Tempora"});
    ASSERT_EQ(j.status, 0) << j.err;
    const json file = json::parse(j.out).at("files").at(0);
    // i386 is the 32-bit machine the host's plug-ins are built for. A fault of null means that the
    // reader of the headers found nothing to complain about in the file.
    EXPECT_EQ(file.at("machine"), "i386");
    EXPECT_TRUE(file.at("sharedLibrary").get<bool>());
    EXPECT_EQ(file.at("fault"), nullptr);
    // Looks for the entry point among the exports by name instead of at an index. The last check
    // of this test adds that it is the one and only export, as the text says "exports (1)".
    bool entry = false;
    for (const json& e : file.at("exports")) entry = entry || e.at("name") == "REALPluginMain";
    EXPECT_TRUE(entry) << j.out;
    // A section named .text is present in both DLLs and ELF libraries made by the usual linkers,
    // so this check needs no split by platform.
    bool code = false;
    for (const json& section : file.at("sections")) code = code || section.at("name") == ".text";
    EXPECT_TRUE(code) << j.out;
#if defined(_WIN32)
    // What the deliverable imports, each function by name, and its flags in words.
    EXPECT_EQ(file.at("imports"), (json::parse(R"([{"dll": "KERNEL32.dll", "system": true, "functions": ["GetProcessHeap", "HeapAlloc"]}])")));
    // The number is the sum of the flags that are spelt out behind it: 0x0040 for DYNAMIC_BASE,
    // 0x0100 for NX_COMPAT and 0x0400 for NO_SEH make 0x0540. A change of the link options shows
    // up here in both forms.
    EXPECT_TRUE(contains(text.out, "  DLL characteristics 0x0540: DYNAMIC_BASE, NX_COMPAT, NO_SEH\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "\nimports (1)\n  KERNEL32.dll\n    GetProcessHeap\n    HeapAlloc\n")) << text.out;
    // A fixture with an import that Windows does not supply, to show the remark that the system's
    // own DLLs do not get. Its helper DLL need not be found for this: headers reads the file and
    // does not load it.
    const Outcome foreign = plughost({"headers", simhost::testPluginPath("LintForeignImport")});
    EXPECT_TRUE(contains(foreign.out, "  LintHelper.dll  (not a system DLL)\n    lintHelperAnswer\n")) << foreign.out;
#else
    EXPECT_EQ(file.at("format"), "ELF");
    // The machine number 3 is the value the ELF standard gives to the Intel 80386, so the name and
    // the number in this line must agree.
    EXPECT_TRUE(contains(text.out, ": ELF32 shared object for i386 (machine 0x0003), ")) << text.out;
#endif
    EXPECT_TRUE(contains(text.out, "\nexports (1)\n  REALPluginMain ")) << text.out;
}

// Runs inspect first without --probe, then on all four libraries with it, and last as text and as
// Markdown. The JSON is compared with the baselines where a count could change and with literal
// names where one record is meant.
TEST(Plughost, InspectShowsWhatTheHostReads) {
    // Reading calls no member, so nothing is said of what members answer.
    const json read = json::parse(plughost({"inspect", "--json", "Pictora"}).out);
    // Null, not a missing key: a reader of the JSON can tell a library that was not probed from
    // one whose probe gave results. For a method, in contrast, the key for its answers is left out
    // altogether.
    EXPECT_EQ(read.at("libraries")[0].at("probe"), nullptr);
    EXPECT_FALSE(read.at("libraries")[0].at("classes")[0].at("methods")[0].contains("answers"));

    // With no library named, inspect takes the four shipped ones, in the order of the array below.
    // The tests that follow index by that order: 0 is Tempora, 2 is Rolodeck.
    const Outcome r = plughost({"inspect", "--json", "--probe"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json all = json::parse(r.out);
    // A reference into the parsed document, not a copy. The document has to stay a named variable
    // for as long as this and the references taken from it further down are used.
    const json& libraries = all.at("libraries");
    ASSERT_EQ(libraries.size(), 4u);
    const char* const expected[] = {"Tempora", "Pictora", "Rolodeck", "Glyphora"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(libraries[i].at("library"), expected[i]);
        EXPECT_EQ(libraries[i].at("classes").size(), apiBaselineClasses(expected[i]).size()) << expected[i];
        EXPECT_EQ(libraries[i].at("announcedVersion"), kPluginInterfaceVersion);
        // Only Tempora does work; the catalogue libraries answer neutrally.
        EXPECT_EQ(libraries[i].at("probe").at("allNeutral"), i != 0) << expected[i];
        // Guards the check before it: a probe that called nothing would find every answer neutral
        // as well.
        EXPECT_GT(libraries[i].at("probe").at("calls"), 0) << expected[i];
        EXPECT_EQ(libraries[i].at("findings"), json::array()) << expected[i];
    }

    // Tempora's class list is short and its order is pinned: the difference class first, then the
    // extension of Date. Reading them by index therefore tests the order of registration too.
    const json& tempora = libraries[0].at("classes");
    EXPECT_EQ(tempora[0].at("name"), "DateDifferenceVKZ");
    EXPECT_EQ(tempora[0].at("properties").size(), baselineRecords("Tempora", "DateDifferenceVKZ", "property"));
    // Swap stands at index 6 of the properties. It has no setter, which the JSON gives as null and
    // the Markdown page, in another test, as read-only.
    EXPECT_EQ(tempora[0].at("properties")[6].at("name"), "Swap");
    EXPECT_EQ(tempora[0].at("properties")[6].at("setter"), nullptr);
    EXPECT_EQ(tempora[0].at("sharedMethods")[0].at("declaration"), "isLeapYear(year as integer) as boolean");
    EXPECT_TRUE(tempora[1].at("extension").get<bool>());
    EXPECT_EQ(tempora[1].at("methods")[0].at("declaration"), "DifferenceVKZ(EndDate as date) as DateDifferenceVKZ");

    // The index comes from the baseline, so classes added to Rolodeck before this one do not move
    // the test to the wrong record. The name is checked next all the same, which shows that
    // plughost lists the classes in the baseline's order.
    const json& person = libraries[2].at("classes")[baselineIndex("Rolodeck", "ABPersonVKZ")];
    EXPECT_EQ(person.at("name"), "ABPersonVKZ");
    EXPECT_EQ(person.at("superclass"), "ABRecordVKZ");
    EXPECT_EQ(person.at("constructors").size(), 2u);
    // The method is found by its declaration, whatever its index. The flag is needed because the
    // checks inside the loop are not reached when the declaration has changed, and the test would
    // then pass without having looked at it.
    bool sawImageData = false;
    for (const json& m : person.at("methods"))
        if (m.at("declaration") == "imageData as String") {
            sawImageData = true;
            EXPECT_TRUE(m.at("setter").get<bool>());
            // The note names the other method with its complete declaration: an assignment to
            // imageData and a call of setImageData go through one function in the library, so a
            // change of that function affects both.
            EXPECT_EQ(m.at("notes"), "assignable; setter shared with setImageData(data as String) as boolean");
            EXPECT_EQ(m.at("answers"), "nil");
        }
    EXPECT_TRUE(sawImageData);
    const json& book = libraries[2].at("classes")[baselineIndex("Rolodeck", "ABAddressBookVKZ")];
    EXPECT_EQ(book.at("constants").size(), baselineRecords("Rolodeck", "ABAddressBookVKZ", "constant"));
    // Finds the mask by name among the constants. The value is compared as a number, so it must be
    // written to the JSON as one and not as text.
    for (const json& c : book.at("constants")) {
        if (c.at("name") == "kABNameOrderingMask") {
            EXPECT_EQ(c.at("value"), 112);
        }
    }

    // Text and Markdown: the picture members carry flags 0, overloads are marked.
    const Outcome text = plughost({"inspect", "Pictora"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The brackets hold the flags of the record, and for overloads the position among those of the
    // same name, counted from 1. The pairs of spaces and the line end are part of the match.
    EXPECT_TRUE(contains(text.out, "    CopyPicture as picture  [flags 0]\n")) << text.out;
    EXPECT_TRUE(contains(text.out,
                         "    imageByScalingToSize(width as double, height as double) as NSImageVKZ  "
                         "[flags 4, overload 1 of 3]\n"))
        << text.out;
    // Markdown together with --probe, so the table has a filled column of answers: the picture
    // method shows its flags as 0 (none) and answers nil. The page has to begin with the library's
    // name as its title.
    const Outcome page = plughost({"inspect", "--markdown", "--probe", "Pictora"});
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.out.rfind("# Pictora\n", 0), 0u);
    EXPECT_TRUE(contains(page.out, "| `CopyPicture as picture` | 0 (none) | nil |  |\n")) << page.out;
}

// A programmer's guide names the library's classes and properties through
// lines the built library fills in: a line of each, listed once, or the
// page is not made.
TEST(Plughost, InspectFillsTheGuideFromTheLibraryAndRefusesOneThatMissesAClassOrProperty) {
    // Folder of guides, again with a space in its name. One file in it is rewritten for each case,
    // so the cases do not see each other's text.
    const std::string folder = ownFile("plughost guides");
    std::filesystem::create_directories(fsPath(folder));
    // "  property 0 Month Integer ...": the name is the third word.
    std::string everyProperty;
    // The lines of class 0, DateDifferenceVKZ, are turned into one guide line for each property.
    // When a property is added to the baseline, the accepted guide grows by itself and goes on
    // covering them all.
    const std::vector<BaselineClass> baseline = apiBaselineClasses("Tempora");
    for (const std::string& line : baseline[0].lines) {
        std::istringstream words(line);
        std::string kind, index, name;
        // The extraction stops at a line with fewer than three words, and such a line is skipped,
        // as are records of other kinds. A property named Month gives {{property
        // DateDifferenceVKZ.Month | what Month holds}}.
        if (words >> kind >> index >> name && kind == "property")
            everyProperty += "{{property DateDifferenceVKZ." + name + " | what " + name + " holds}}\n";
    }
    const std::string classes = "{{class DateDifferenceVKZ | the difference}}\n{{class Date | the extension}}\n";
    // A guide and a part of the message it must cause; an empty message marks the guide that is
    // accepted. The refused ones cover a name left out, listed twice, unknown, and a line without
    // its text. Listing Year alone complains of Month: once a guide lists properties of a class,
    // it has to list them all.
    const std::pair<std::string, std::string> cases[] = {
        {classes + everyProperty, ""},
        {"{{class DateDifferenceVKZ | the difference}}\n", "class Date is listed 0 times, not once"},
        {classes + "{{class Date | again}}\n", "class Date is listed 2 times, not once"},
        {"{{class Decade | none}}\n", "the library registers no class Decade"},
        {"{{class DateDifferenceVKZ}}\n", "is not \"class NAME | text\""},
        {"{{property DateDifferenceVKZ.Year | years}}\n", "property DateDifferenceVKZ.Month is listed 0 times, not once"},
        {"{{property DateDifferenceVKZ.Decade | decades}}\n", "no property DateDifferenceVKZ.Decade"},
        {"{{property Date.Year | a host date's}}\n", "no property Date.Year"},
    };
    for (const auto& [guide, failure] : cases) {
        // inspect looks for the guide under the library's name, Tempora.md, in the folder given to
        // --guides. A missing guide is an error of its own, which the test of bad input covers.
        spill(folder + "/Tempora.md", guide);
        const Outcome r = plughost({"inspect", "--markdown", "--guides", folder, "Tempora"});
        if (failure.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            // The class lines come out as a bulleted list in the guide's order. The extension is
            // marked as such by plughost, from the library; the guide only supplies the text after
            // the colon.
            EXPECT_TRUE(contains(r.out, "- `DateDifferenceVKZ`: the difference\n- `Date` (extension): the extension\n")) << r.out;
            // A property line becomes a table row whose type and access come from the library and
            // whose last cell comes from the guide. Swap and Year stand for the two types that
            // occur.
            EXPECT_TRUE(contains(r.out, "| `Swap` | Boolean | read-only | what Swap holds |\n")) << r.out;
            EXPECT_TRUE(contains(r.out, "| `Year` | Integer | read-only | what Year holds |\n")) << r.out;
        } else {
            EXPECT_EQ(r.status, 2) << guide;
            EXPECT_TRUE(contains(r.err, failure)) << guide << r.err;
            // On failure stdout stays empty, so a page redirected into a file is never half of
            // one.
            EXPECT_EQ(r.out, "") << guide;
        }
    }
    std::filesystem::remove_all(fsPath(folder));
}

// A guide's difference lines are rows the library answers: the page may add
// cells of its own after a bar, and give fields that no calendar has, which
// the library takes as they stand.
TEST(Plughost, InspectFillsTheGuidesDifferencesWithTheirOwnCells) {
    // The guides here hold difference lines only and no class or property lines, and they are
    // accepted. The demand that each name be listed once thus applies to the kinds of lines a
    // guide uses.
    const std::string folder = ownFile("plughost differences");
    std::filesystem::create_directories(fsPath(folder));
    // An expected text that starts with a bar is a row of the page; any other is a part of the
    // error. The first row gives its dates in reverse order, so it shows true for the exchange and
    // then the guide's two cells. Month 14 is taken here, while the datediff command refuses month
    // 13. From year -1 to year 1 the year 0 counts as one.
    const std::pair<std::string, std::string> cases[] = {
        {"{{datediff 2001-05-10 2001-03-15 | -1 month, -26 days | n/a}}\n",
         "| 10 May 2001 | 15 March 2001 | 1 month, 25 days | true | -1 month, -26 days | n/a |\n"},
        {"{{datediff 2001-01-05 2001-14-01}}\n", "| 5 January 2001 | day 1 of month 14 of 2001 | 12 months, 996 days | false |\n"},
        {"{{datediff -0001-03-01 0001-02-28T12:00}}\n",
         "| 1 March -1 | 28 February 1 12:00:00 | 1 year, 11 months, 27 days, 12 hours | false |\n"},
        {"{{datediff 2001-05-10}}\n", "needs two dates"},
        {"{{datediff 2001-05-10 2001-3-15 | cell}}\n", "end date \"2001-3-15\" is not YYYY-MM-DD"},
    };
    for (const auto& [guide, expected] : cases) {
        spill(folder + "/Tempora.md", guide);
        const Outcome r = plughost({"inspect", "--markdown", "--guides", folder, "Tempora"});
        // The first character decides what is expected, so a new row of the table needs no extra
        // field. An expected text must not be empty, as front is read without a check.
        if (expected.front() == '|') {
            EXPECT_EQ(r.status, 0) << guide << r.err;
            EXPECT_TRUE(contains(r.out, expected)) << guide << r.out;
        } else {
            EXPECT_EQ(r.status, 2) << guide;
            EXPECT_TRUE(contains(r.err, expected)) << guide << r.err;
        }
    }
    std::filesystem::remove_all(fsPath(folder));
}

// One difference with its known result. words leaves out the units that are zero and falls back to
// "0 seconds" when all are; counts has all six. orderedStart is the earlier of the two dates
// written out to the second, so it equals end, not start, where swap is true.
struct KnownDifference {
    const char* start;
    const char* end;
    const char* words;
    int counts[6];  // years, months, days, hours, minutes, seconds
    bool swap;
    const char* orderedStart;
};

TEST(Plughost, DatediffGivesTheCalendarDifference) {
    // Worked by hand: from 20 February to 10 March are 19 days in 2000 (9 to the 29th, then 10)
    // but 18 in 2001. From 1 March 1900, 123 years lead to 1 March 2023, 11 months to 1 February
    // 2024, and 28 days to the 29th. Equal dates are not exchanged, and one second of reversal is
    // enough to exchange them.
    const KnownDifference cases[] = {
        {"2001-03-15", "2001-05-10", "1 month, 25 days", {0, 1, 25, 0, 0, 0}, false, "2001-03-15T00:00:00"},
        {"2001-01-01T00:00:01", "2001-01-01T00:00", "1 second", {0, 0, 0, 0, 0, 1}, true, "2001-01-01T00:00:00"},
        {"1999-12-31T23:59:59", "2000-01-01", "1 second", {0, 0, 0, 0, 0, 1}, false, "1999-12-31T23:59:59"},
        {"2001-05-10T23:00", "2001-05-11T01:00:00", "2 hours", {0, 0, 0, 2, 0, 0}, false, "2001-05-10T23:00:00"},
        {"2000-02-20", "2000-03-10", "19 days", {0, 0, 19, 0, 0, 0}, false, "2000-02-20T00:00:00"},
        {"2001-03-10", "2001-02-20", "18 days", {0, 0, 18, 0, 0, 0}, true, "2001-02-20T00:00:00"},
        {"2001-01-31", "2001-02-01", "1 day", {0, 0, 1, 0, 0, 0}, false, "2001-01-31T00:00:00"},
        {"2004-02-29T12:30:15", "2004-02-29T12:30:15", "0 seconds", {0, 0, 0, 0, 0, 0}, false, "2004-02-29T12:30:15"},
        {"1900-03-01", "2024-02-29T01:02:03", "123 years, 11 months, 28 days, 1 hour, 2 minutes, 3 seconds", {123, 11, 28, 1, 2, 3}, false, "1900-03-01T00:00:00"},
        {"-0001-03-01", "0001-02-28T12:00", "1 year, 11 months, 27 days, 12 hours", {1, 11, 27, 12, 0, 0}, false, "-0001-03-01T00:00:00"},
    };
    // The JSON keys in the order of the counts field. The loop below pairs them by index, so the
    // two orders must be changed together.
    const char* const units[] = {"years", "months", "days", "hours", "minutes", "seconds"};
    for (const KnownDifference& c : cases) {
        // The option stands after the dates here and before them in other tests; both must work.
        // It also shows that a date with a leading minus is taken as an argument and not as an
        // option.
        const Outcome r = plughost({"datediff", c.start, c.end, "--json"});
        ASSERT_EQ(r.status, 0) << c.start << " " << c.end << ": " << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j.at("words"), c.words) << c.start << " " << c.end;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(j.at(units[i]), c.counts[i]) << c.start << " " << c.end << " " << units[i];
        EXPECT_EQ(j.at("swap"), c.swap) << c.start << " " << c.end;
        EXPECT_EQ(j.at("start"), c.orderedStart) << c.start << " " << c.end;
        // The start is checked twice, once as plughost's own field and once as the property read
        // from the library's object. Both must be the earlier date, so the exchange is seen from
        // inside and outside the library.
        EXPECT_EQ(j.at("properties").at("StartDate"), c.orderedStart) << c.start << " " << c.end;
        EXPECT_EQ(j.at("properties").size(), 21u);
    }

    // The same calculation as text, with the later date first. The size is asserted because lines
    // up to index 4 are read.
    const Outcome text = plughost({"datediff", "2001-05-10", "2001-03-15"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> shown = lines(text.out);
    ASSERT_GE(shown.size(), 5u);
    // The heading keeps the order in which the dates were typed, while Start and End below give
    // them in order. Changing one to match the other would hide from the reader that an exchange
    // took place.
    EXPECT_EQ(shown[0], "2001-05-10T00:00:00 to 2001-03-15T00:00:00: 1 month, 25 days");
    EXPECT_EQ(shown[2], "  Swap   true (the end came first; the dates were exchanged)");
    EXPECT_EQ(shown[3], "  Start  2001-03-15T00:00:00");
    EXPECT_EQ(shown[4], "  End    2001-05-10T00:00:00");
    // Taken from the end after the exchange, 10 May, although May was the month of the first
    // argument.
    EXPECT_TRUE(contains(text.out, "    EndMonth    5\n")) << text.out;
}

// datediff and a guide's worked examples call the library's code on the one
// road `call` takes: a DifferenceVKZ that pops its own arguments is the same
// finding, in the same words, from each, and fails each; a sound one fails
// none (the rows above).
TEST(Plughost, DatediffAndGuidesJudgeTheirCallsAsCallDoes) {
    // A fixture that computes its answer but leaves the stack as a callee that pops its arguments
    // would. plughost has to notice this, report it and end with status 1, not stop at the fault.
    const std::string library = simhost::testPluginPath("DifferenceStdcall");
    const std::string head = "findings (1):\n  ";
    const Outcome called = plughost({"call", library, "Date.DifferenceVKZ", "2001-03-15", "2001-05-10"});
    EXPECT_EQ(called.status, 1) << called.out << called.err;
    // The head includes the count and the indentation, so the finding begins right behind it. Its
    // absence is fatal, because the position is used to cut the text.
    const std::size_t at = called.out.find(head);
    ASSERT_NE(at, std::string::npos) << called.out;
    // Cuts out the text from behind the head up to the end of that line. The finding is taken from
    // the output of call and then looked for in the others, so the test demands equal words
    // without fixing all of them here.
    const std::string finding = called.out.substr(at + head.size(), called.out.find('\n', at + head.size()) - at - head.size());
    EXPECT_TRUE(contains(finding, "Date.DifferenceVKZ(EndDate as date) as DateDifferenceVKZ (method 0): popped 8 bytes")) << finding;
    EXPECT_TRUE(contains(finding, "[members-stack]")) << finding;

    // --library replaces the library that datediff would use. Its text output must hold the same
    // head, with the count of one, and the same finding as call.
    const Outcome text = plughost({"datediff", "2001-03-15", "2001-05-10", "--library", library});
    EXPECT_EQ(text.status, 1) << text.out << text.err;
    EXPECT_TRUE(contains(text.out, head + finding + "\n")) << text.out;
    const Outcome asJson = plughost({"datediff", "--json", "2001-03-15", "2001-05-10", "--library", library});
    EXPECT_EQ(asJson.status, 1) << asJson.out << asJson.err;
    // With false as the last argument, a text that is not JSON gives a discarded value and no
    // exception, so the assertion after it can print what plughost wrote.
    const json j = json::parse(asJson.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << asJson.out;
    ASSERT_EQ(j.at("findings").size(), 1u) << asJson.out;
    EXPECT_EQ(j.at("findings").at(0).at("rule"), "members-stack") << asJson.out;

    // The page says it among its findings; written to a folder, stdout says it too.
    const std::string folder = ownFile("plughost judged guides");
    // The output folder is made beforehand because --output-dir takes an existing folder only, as
    // a row in the test of bad input shows. The guide's file is named after the fixture, as
    // inspect derives the name from the library.
    std::filesystem::create_directories(fsPath(folder + "/pages"));
    spill(folder + "/DifferenceStdcall.md", "{{datediff 2001-03-15 2001-05-10}}\n");
    const Outcome page = plughost({"inspect", "--markdown", "--guides", folder, library});
    EXPECT_EQ(page.status, 1) << page.out << page.err;
    // The row is still printed, with what the library answered, and the finding stands elsewhere
    // on the page. The answer of 0 seconds for these dates is what this fixture gives, not the
    // calendar's.
    EXPECT_TRUE(contains(page.out, "| 15 March 2001 | 10 May 2001 | 0 seconds | false |\n")) << page.out;
    EXPECT_TRUE(contains(page.out, "members-stack")) << page.out;
    // Now the page goes into a file. Whoever runs this sees stdout alone, so the finding must be
    // there too, in the full words, and the status must still be 1.
    const Outcome written = plughost({"inspect", "--markdown", "--guides", folder, "--output-dir", folder + "/pages", library});
    EXPECT_EQ(written.status, 1) << written.out << written.err;
    EXPECT_TRUE(contains(written.out, finding)) << written.out;
    EXPECT_TRUE(contains(slurp(folder + "/pages/DifferenceStdcall.md"), "members-stack"));
}

// Each row runs in the process's own folder, where its relative names lie.
TEST(Plughost, BadInputGetsOneLineAndStatusTwo) {
    // Files for the rows below, all in the process's own folder, so the rows can name them without
    // a path and the messages can be compared without one. The first has a library's suffix but
    // holds plain text.
    spill(ownFile("not-a-plugin" + kSuffix), "plain text, no library\n");
    spill(ownFile("not-a-listing.api"), "plain text\n");
    spill(ownFile("bad-line.api"), "library X\nhello\n");
    // The third line opens a quote and never closes it. The line number in the expected message
    // counts from 1 and includes the line that names the library.
    spill(ownFile("bad-quote.api"), "library X\nclass A super=-\n  method 0 flags=4 \"Open(x as integer\n");
    // "class A" is 7 bytes, so 70000 - 7 letters make a line of 70000 bytes, the number the
    // message must repeat. Only the length is at fault first: the line also lacks its superclass,
    // but the length is what must be reported.
    spill(ownFile("long-line.api"), "library X\nclass A" + std::string(70000 - 7, 'x') + "\n");
    std::filesystem::create_directories(fsPath(ownFile("new-not-empty")));
    spill(ownFile("new-not-empty/notes.txt"), "kept\n");
    const std::string noEntry = besideTests("NoEntryLibrary" + kSuffix);
    // Arguments and a part of the one line they must cause. All refused names are given the folder
    // new-made, so a single check after the loop shows that none of them created it. Rows with an
    // option before the command test that an option is either used or refused, and some rows pin
    // the suggestion made for a mistyped command.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"datediff", "2001-13-01", "2001-01-01"}, "start date \"2001-13-01\": month 13 is outside 1..12"},
        {{"datediff", "2001-01-01", "2001-02-29"}, "end date \"2001-02-29\": day 29 is outside 1..28 in February 2001"},
        {{"datediff", "2001-01-01", "2001-01-01T24:00"}, "end date \"2001-01-01T24:00\": hour 24 is outside 0..23"},
        {{"datediff", "2001-01-01T10:60", "2001-01-02"}, "minute 60 is outside 0..59"},
        {{"datediff", "2001-1-01", "2001-01-02"}, "start date \"2001-1-01\" is not YYYY-MM-DD[THH:MM[:SS]]"},
        {{"datediff", "2001-01-01", "2001-01-02T10:00:00Z"}, "end date \"2001-01-02T10:00:00Z\" is not YYYY-MM-DD"},
        {{"datediff", "2001-01-01"}, "END is required"},
        {{"datediff", "2001-01-01", "2001-01-02", "--library", "missing" + kSuffix}, "missing" + kSuffix + ": no such file"},
        {{"datediff", "2001-01-01", "2001-01-02", "--library", noEntry}, ": no export REALPluginMain"},
        {{"datediff", "2001-01-01", "2001-01-02", "--library", "Pictora"},
         ": registers no extension of Date with DifferenceVKZ(EndDate as date) as DateDifferenceVKZ"},
        {{"inspect", "not-a-plugin" + kSuffix}, "not-a-plugin" + kSuffix + ": "},
        {{"inspect", simhost::testPluginPath("LintForeignImport")}, ": needs LintHelper" + kSuffix + ", which "},
#if defined(LINT64_FIXTURE_BUILT)
        {{"inspect", simhost::testPluginPath("Lint64Bit")}, k64BitKind + ": the host loads 32-bit plug-ins"},
        {{"call", simhost::testPluginPath("Lint64Bit"), "A.B"}, k64BitKind + ": the host loads 32-bit plug-ins"},
#endif
        {{"lint", "missing" + kSuffix}, "missing" + kSuffix + ": no such file"},
        {{"--host-version", "five", "inspect", "Tempora"}, "--host-version: \"five\" is not a host version"},
        {{"--host-version", "nan", "lint", "Tempora"}, "--host-version: \"nan\" is not a host version"},
        {{"--host-version", "-1", "api", "Tempora"}, "--host-version: \"-1\" is not a host version"},
        {{"lint", "--with", "missing" + kSuffix, "Tempora"}, "--with missing" + kSuffix + ": no such file"},
        // An option before the command that means nothing to it is refused, never ignored.
        {{"--timeout", "0.001", "--host-version", "5.0", "check", "--level", "1", "Tempora"}, "--timeout means nothing to check: "},
        {{"--host-version", "5.0", "check", "Tempora"}, "--host-version means nothing to check: it plays every host of its table"},
        {{"--allow-import", "Helper.dll", "inspect", "Tempora"}, "--allow-import means nothing to inspect: "},
        {{"--with", "Tempora", "headers", "Tempora"}, "--with means nothing to headers: "},
        {{"--with", "Tempora", "datediff", "2001-01-01", "2001-01-02"}, "--with means nothing to datediff: "},
        {{"--timeout", "5", "new", "Greeter", "new-made"}, "--timeout means nothing to new: "},
        {{"--with", "missing" + kSuffix, "call", "Tempora", "DateDifferenceVKZ.isLeapYear", "2000"}, "--with missing" + kSuffix + ": no such file"},
        {{"headers", "missing" + kSuffix}, "missing" + kSuffix + ": no such file"},
        {{"inspect", "--json", "--markdown"}, "excludes"},
        {{"frobnicate"}, "frobnicate"},
        {{"diff", "2001-01-01", "2001-01-02"}, "diff"},
        {{"compare", "Tempora"}, "NEW is required"},
        {{"compare", "missing.api", "Tempora"}, "missing.api: no such file"},
        {{"compare", "not-a-listing.api", "Tempora"}, "not-a-listing.api: line 1: not an interface listing"},
        {{"compare", "Tempora", "bad-line.api"}, "bad-line.api: line 2: not an interface listing line: hello"},
        {{"compare", "Tempora", "bad-quote.api"}, "bad-quote.api: line 3: a quoted text has no closing quote"},
        {{"compare", "long-line.api", "Tempora"}, "long-line.api: line 2 is 70000 bytes long, more than any line of an interface listing (at most 65536)"},
        // An option's argument is never dropped without a word.
        {{"inspect", "--markdown", "--guides", "no-such-folder", "Tempora"}, "--guides no-such-folder: no such folder"},
        {{"inspect", "--markdown", "--guides", ".", "Tempora"}, "--guides .: no Tempora.md there for Tempora" + kSuffix},
        {{"inspect", "--markdown", "--output-dir", "no-such-folder", "Tempora"}, "--output-dir no-such-folder: no such folder"},
        {{"lint", "--rules-markdown", "Tempora"}, "DLL excludes --rules-markdown"},
        {{"lint", "--probe", "--binary-only", "Tempora"}, "--binary-only excludes --probe"},
        // A library where the command belongs, and a command mistyped.
        {{"Mine" + kSuffix}, "Mine" + kSuffix + " is not a command; did you mean: plughost inspect Mine" + kSuffix},
        {{"--timeout", "5", "build/Mine" + kSuffix}, "did you mean: plughost inspect build/Mine" + kSuffix},
        {{"inspec", "Tempora"}, "inspec is not a command (did you mean inspect?); see plughost --help"},
        {{"tempora"}, "tempora is not a command; did you mean: plughost inspect Tempora"},
        {{"new", "9Lives", "new-made"}, "\"9Lives\" cannot name a class: a name starts with a letter"},
        {{"new", "My-Plugin", "new-made"}, "a name holds only letters, digits and underscores"},
        {{"new", "Up/../Out", "new-made"}, "a name holds only letters, digits and underscores"},
        {{"new", "", "new-made"}, "the name is empty"},
        {{"new", std::string(252, 'a'), "new-made"}, "a name is at most 251 characters"},
        {{"new", "DOUBLE", "new-made"}, "it is the name of a host type"},
        {{"new", "date", "new-made"}, "it is the name of a host type"},
        {{"new", "Single", "new-made"}, "it is the name of a host type"},
        {{"new", "window", "new-made"}, "it is the name of a host type"},
        {{"new", "Picture", "new-made"}, "it is the name of a host type"},
        {{"new", "VARIANT", "new-made"}, "it is the name of a host type"},
        {{"new", "Com1", "new-made"}, "Windows keeps it for a device"},
        {{"new", "nul", "new-made"}, "Windows keeps it for a device"},
        {{"new", "test", "new-made"}, "CMake keeps it for a target of its own"},
        {{"new", "all", "new-made"}, "CMake keeps it for a target of its own"},
        {{"new", "package", "new-made"}, "CMake keeps it for a target of its own"},
        {{"new", "ZERO_CHECK", "new-made"}, "CMake keeps it for a target of its own"},
        {{"new", "Greeter", "new-made", "--lang", "fortran"}, "--lang: fortran not in {c++,c}"},
        {{"new"}, "NAME is required (or --update DIR)"},
        {{"new", "Greeter", "--update", "new-not-empty"}, "--update takes the project's folder alone"},
        {{"new", "--update", "no-such-project"}, "--update no-such-project: no such folder"},
        {{"new", "--update", "new-not-empty"}, "has no .plughost-template.json, nor a CMakeLists.txt"},
        {{"new", "Greeter", "new-not-empty"}, "new-not-empty is not empty; name a new or an empty folder"},
        {{"new", "Greeter", "bad-line.api"}, "bad-line.api exists and is not a folder"},
        {{"new", "Greeter", "no-such-folder/Greeter"}, "cannot make the folder no-such-folder/Greeter"},
    };
    for (const auto& [args, message] : cases) {
        // The arguments joined by spaces, for the failure messages only. What plughost gets is the
        // vector itself, so an empty argument such as the empty name stays an argument.
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        const Outcome r = plughost(args, ownFolder());
        EXPECT_EQ(r.status, 2) << shown << r.err;
        // The shape that all refusals share: status 2, nothing on stdout, and on stderr exactly
        // one line that begins with the program's name. A script can rely on this whichever
        // command refused.
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err.rfind("plughost: ", 0), 0u) << shown << r.err;
        EXPECT_TRUE(contains(r.err, message)) << shown << "\n"
                                              << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << shown << r.err;
        EXPECT_FALSE(contains(r.err, "(error ")) << shown << r.err;  // words, not the loader's number
    }
    // A refused name or folder leaves nothing behind, and a folder that is
    // not empty keeps what it held.
    EXPECT_FALSE(std::filesystem::exists(fsPath(ownFile("new-made"))));
    // The contents and then the number of entries are compared: the first shows that the file was
    // not changed, the second, a count from the iterator to the default-made end iterator, that no
    // other was added beside it.
    EXPECT_EQ(slurp(ownFile("new-not-empty/notes.txt")), "kept\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fsPath(ownFile("new-not-empty"))), {}), 1);
}

// The template as plughost embeds it: every file of tools/template/, with
// its name and text renamed, into the folder named or a new folder NAME; the
// source of the language asked for, and a record of what was written.
TEST(Plughost, NewWritesTheTemplateNamedAfterTheClass) {
    // The folder is removed first, because an earlier run that ended at a fatal assertion leaves
    // it, and new refuses a folder that is not empty. Then only the empty folder that the first
    // case needs is made.
    const std::string work = ownFile("plughost new");
    std::filesystem::remove_all(fsPath(work));
    std::filesystem::create_directories(fsPath(work + "/empty"));
    const auto renamed = [](std::string text, const char* source) {
        // Turns mentions of Counter.cpp into the source written for the language. Stepping 7
        // characters on, the length of "Counter", keeps the search from finding the same place
        // again when the source is cpp; without it the loop would not end. 11 is the length of
        // "Counter.cpp". It must run before the next loop, which removes the word it looks for.
        for (std::size_t at = 0; (at = text.find("Counter.cpp", at)) != std::string::npos; at += 7)
            text.replace(at, 11, std::string("Counter.") + source);
        // Searches from the start each time, which ends because "Greeter" does not contain
        // "Counter". A file name such as Counter.c, which the loop before leaves alone, becomes
        // Greeter.c here.
        for (std::size_t at; (at = text.find("Counter")) != std::string::npos;) text.replace(at, 7, "Greeter");
        return text;
    };
    // One run of new: its arguments, where the files must then lie, the name of that folder as the
    // listing prints it, the extension of the source that is written, and the source of the other
    // language, which must not be.
    struct Case {
        std::vector<std::string> args;
        std::string folder;
        std::string listedAs;  // the folder as the listing names it
        const char* source;    // the template's source written, Counter.SOURCE
        const char* skipped;
    };
    // The second case names no folder: new makes one called after the class in its working
    // directory and lists it by that relative name. In the others the folder is listed as it was
    // given; in the third it does not exist yet.
    const Case cases[] = {
        {{"new", "Greeter", work + "/empty"}, work + "/empty", work + "/empty", "cpp", "Counter.c"},
        {{"new", "Greeter"}, work + "/Greeter", "Greeter", "cpp", "Counter.c"},
        {{"new", "--lang", "c", "Greeter", work + "/in-c"}, work + "/in-c", work + "/in-c", "c", "Counter.cpp"},
    };
    for (const Case& c : cases) {
        const Outcome made = plughost(c.args, work);
        ASSERT_EQ(made.status, 0) << c.folder << made.err;
        // Starts with the record, which is written besides the template's files and so is not
        // found by the walk through the template folder.
        std::set<std::string> expected{".plughost-template.json"};
        // Walks the template in the source tree at run time. A file added there is therefore
        // expected at once, and the test fails until the built program embeds it as well.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(TEMPLATE_DIR)) {
            if (!entry.is_regular_file()) continue;
            // The generic form has forward slashes on each platform. It is compared with names
            // that are written with slashes, and on Windows the native form would not match them.
            const std::string relative = entry.path().lexically_relative(TEMPLATE_DIR).generic_string();
            if (relative == c.skipped) continue;
            const std::string file = renamed(relative, c.source);
            expected.insert(file);
            // The name and the contents go through the same renaming, and then the bytes are
            // compared. A mention of the class that plughost missed, or one it changed too much,
            // shows up under the file's name.
            EXPECT_EQ(slurp(c.folder + "/" + file), renamed(slurp(entry.path().string()), c.source)) << file;
            // A UTF-8 string of the standard library has a character type of its own, so its bytes
            // are copied into a plain string to be looked for in the output. The listing is
            // expected in generic form, with forward slashes.
            const std::u8string listed = fsPath(c.listedAs + "/" + file).generic_u8string();
            EXPECT_TRUE(contains(made.out, "  " + std::string(listed.begin(), listed.end()) + "\n")) << made.out;
        }
        std::set<std::string> written;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fsPath(c.folder)))
            if (entry.is_regular_file()) written.insert(entry.path().lexically_relative(fsPath(c.folder)).generic_string());
        // Comparing the two sets finds both a file that was not written and one that should not be
        // there, such as the source of the other language.
        EXPECT_EQ(written, expected) << c.folder;
        // Names a few files outright. The expectation above is derived from the template folder,
        // so this is what notices when the template itself loses one of them or its renaming
        // changes.
        EXPECT_TRUE(expected.contains(std::string("Greeter.") + c.source) && expected.contains("Greeter.api") &&
                    expected.contains("CMakeLists.txt") && expected.contains(".github/workflows/build.yml"));
        EXPECT_TRUE(contains(slurp(c.folder + "/Greeter." + c.source), ".className = \"Greeter\"")) << c.folder;
        const json record = json::parse(slurp(c.folder + "/.plughost-template.json"));
        EXPECT_EQ(record.at("name"), "Greeter");
        // The record calls the language c or c++, the words that --lang takes, and not by the
        // extension of the source file.
        EXPECT_EQ(record.at("language"), std::string(c.source) == "c" ? "c" : "c++");
        // The record lists the files made from the template but not itself, hence one more in the
        // expected set.
        EXPECT_EQ(record.at("files").size() + 1, expected.size());
    }
    std::filesystem::remove_all(fsPath(work));
}

// Names at the edges of what new refuses are taken: the longest a file name
// allows, a device name with a number past 9, a CMake name in another case.
TEST(Plughost, NewTakesNamesAtTheEdgesOfItsRefusals) {
    const std::string work = ownFile("plughost new edges");
    std::filesystem::remove_all(fsPath(work));
    std::filesystem::create_directories(fsPath(work));
    // 251 letters and ".cpp" make 255, the usual limit for a file name. Windows keeps Com1 to Com9
    // but not Com10, the CMake target is test in lower case, and Dates merely begins with the name
    // of a host type. The refused neighbours of these names are in the test of bad input.
    const std::string names[] = {std::string(251, 'a'), "Com10", "Test", "Dates"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // The folders are numbered and not named after the class, so the longest name occurs once
        // in the path and not twice. The messages below cut the name to 12 characters for the same
        // reason of length.
        const std::string folder = work + "/edge" + std::to_string(i);
        const Outcome r = plughost({"new", names[i], folder});
        EXPECT_EQ(r.status, 0) << names[i].substr(0, 12) << r.err;
        EXPECT_TRUE(std::filesystem::exists(fsPath(folder + "/" + names[i] + ".cpp"))) << names[i].substr(0, 12);
    }
    std::filesystem::remove_all(fsPath(work));
}

// new --update on a project whose record and files were set up as each case
// needs: a file the author left alone takes the template's change, one only
// the author changed keeps the author's text, one both changed is listed
// with the template's change and kept, and the record ends as the template.
TEST(Plughost, NewUpdateTakesTheTemplatesChangesWhereTheAuthorLeftTheFile) {
    const std::string work = ownFile("plughost new update");
    const std::string project = work + "/Greeter";
    std::filesystem::remove_all(fsPath(work));
    std::filesystem::create_directories(fsPath(work));
    // Run inside the work folder without a folder argument, so the project is made as Greeter
    // there, which is the path project holds.
    ASSERT_EQ(plughost({"new", "Greeter"}, work).status, 0);
    const std::string recordPath = project + "/.plughost-template.json";
    const json made = json::parse(slurp(recordPath));
    // The record stores the complete text of each template file, not a checksum. That lets an
    // update tell which side changed a file and show the template's change as a diff, and it lets
    // this test invent an older template by editing the record.
    const json current = made.at("files");

    // One file in its three states: as the recorded template had it, as it lies in the project,
    // and as it must be after the update. An empty optional means that the file is not there: not
    // recorded, not in the project, or gone afterwards.
    struct Case {
        const char* file;
        std::optional<std::string> recorded;  // the template it came from
        std::optional<std::string> here;      // the project's file
        std::optional<std::string> after;     // the project's file after --update
        const char* listed;                   // its line, or "" for none
    };
    // The present texts of the template, used as the expected result, or as the recorded text
    // where the template did not change. They are the renamed texts, since they come from the
    // record of a project called Greeter.
    const std::string readme = current.at("README.md");
    const std::string lists = current.at("CMakeLists.txt");
    const std::string source = current.at("Greeter.cpp");
    const std::string presets = current.at("CMakePresets.json");
    // README is as recorded, so it takes the new text. CMakeLists changed only here and is kept
    // without a word. Greeter.cpp changed on both sides and is listed. The presets already equal
    // the new text, so nothing is said. The file .gitignore is new to the record and added.
    // Retired.txt has left the template and goes; Kept.txt has left it too but was edited, so it
    // stays.
    const Case cases[] = {
        {"README.md", "old readme\n", "old readme\n", readme, "  updated   README.md\n"},
        {"CMakeLists.txt", lists, "# mine\n" + lists, "# mine\n" + lists, ""},
        {"Greeter.cpp", "old source\n", "my source\n", "my source\n", "  by hand   Greeter.cpp: changed here and in the template"},
        {"CMakePresets.json", "old presets\n", presets, presets, ""},
        {".gitignore", std::nullopt, std::nullopt, std::string(current.at(".gitignore")), "  added     .gitignore\n"},
        {"Retired.txt", "retired\n", "retired\n", std::nullopt, "  removed   Retired.txt\n"},
        {"Kept.txt", "kept\n", "kept, and mine\n", "kept, and mine\n", "  by hand   Kept.txt: changed here and in the template"},
    };
    // A copy, so that the original record stays as it was. The loop puts both sides of each case
    // in place: the text in the record and the file on disk, each written or removed as the case
    // says.
    json record = made;
    for (const Case& c : cases) {
        if (c.recorded)
            record["files"][c.file] = *c.recorded;
        else
            record["files"].erase(c.file);
        if (c.here)
            spill(project + "/" + c.file, *c.here);
        else
            std::filesystem::remove(fsPath(project + "/" + c.file));
    }
    // An older version in the record, which the output must name as the one the project came from.
    // It is written after the loop, when all the files of the cases are in it.
    record["kit"] = "0.9.0";
    spill(recordPath, record.dump(2));

    const Outcome updated = plughost({"new", "--update", project});
    // Status 1 here does not mean a failure: the update was made, but two files are left to carry
    // over by hand. stderr stays empty.
    EXPECT_EQ(updated.status, 1) << updated.err;
    EXPECT_EQ(updated.err, "");
    EXPECT_TRUE(contains(updated.out, "from the template of kit 0.9.0 to that of kit " + std::string(PROJECT_VERSION_TEXT)))
        << updated.out;
    // The numbers follow from the table: taken are README, .gitignore and the removal of
    // Retired.txt, which makes 3, and by hand are Greeter.cpp and Kept.txt, which makes 2. A new
    // row must change this line too.
    EXPECT_TRUE(contains(updated.out, "3 files taken from the template, 2 to carry over by hand\n")) << updated.out;
    // The template's change of a file both changed, as a unified diff.
    EXPECT_TRUE(contains(updated.out, "      --- Greeter.cpp (template of kit 0.9.0)\n")) << updated.out;
    // The diff goes from the recorded template to the present one, so it removes "old source" and
    // adds the template's include line. The author's own text is not a side of it: the author is
    // shown what to carry over.
    EXPECT_TRUE(contains(updated.out, "      -old source\n")) << updated.out;
    EXPECT_TRUE(contains(updated.out, "      +#include \"binding.h\"\n")) << updated.out;
    for (const Case& c : cases) {
        const bool exists = std::filesystem::exists(fsPath(project + "/" + c.file));
        // First whether the file exists, then its contents, which are read only when it is both
        // expected and there.
        EXPECT_EQ(exists, c.after.has_value()) << c.file;
        if (c.after && exists) {
            EXPECT_EQ(slurp(project + "/" + c.file), *c.after) << c.file;
        }
        if (*c.listed != '\0') {
            EXPECT_TRUE(contains(updated.out, c.listed)) << c.file << "\n"
                                                         << updated.out;
        } else {
            // For the files that need no word, the name must not appear after a space anywhere in
            // the output, which also covers the diffs. The space keeps a longer name that ends in
            // this one from matching.
            EXPECT_FALSE(contains(updated.out, std::string(" ") + c.file)) << c.file << "\n"
                                                                           << updated.out;
        }
    }
    // The record ends as the present template for all files, also for those left to the author.
    // Without this the next run would list the same files again; with it they count as changed by
    // the author alone.
    const json after = json::parse(slurp(recordPath));
    EXPECT_EQ(after.at("files"), current);
    EXPECT_EQ(after.at("kit"), PROJECT_VERSION_TEXT);

    // Run again, nothing is left to take; the files the author keeps stay.
    const Outcome again = plughost({"new", "--update", project});
    // Status 0 this time, as nothing is left by hand. Greeter.cpp still differs from the template,
    // but its recorded text is now the template's, and Kept.txt is no longer in the record.
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(contains(again.out, "0 files taken from the template, 0 to carry over by hand\n")) << again.out;
    std::filesystem::remove_all(fsPath(work));
}

// A record that is not sound stops the update before anything is written,
// with one line; a project of kit 1.0.0, which kept none, is updated from
// the first template.
TEST(Plughost, NewUpdateRefusesARecordThatIsNotSound) {
    const std::string work = ownFile("plughost new record");
    std::filesystem::remove_all(fsPath(work));
    std::filesystem::create_directories(fsPath(work));
    ASSERT_EQ(plughost({"new", "Greeter"}, work).status, 0);
    const std::string project = work + "/Greeter";
    const std::string recordPath = project + "/.plughost-template.json";
    const json made = json::parse(slurp(recordPath));
    // Builds a record with one key replaced from the sound one, so that each case fails for the
    // reason it names and not for something else that is missing.
    const auto with = [&](const char* key, const json& value) {
        json r = made;
        r[key] = value;
        return r.dump();
    };
    // Two ways out of the project's folder: one path starts with the parent folder, the other goes
    // down first, and sub/../../x comes to ../x. Both must be refused by their form, before a file
    // is touched.
    json outside = made;
    outside["files"]["../Outside.txt"] = "x";
    json linked = made;
    linked["files"]["sub/../../x"] = "x";
    const std::pair<std::string, std::string> cases[] = {
        {"not json", "not a template record (not JSON)"},
        {with("schemaVersion", 2), "a template record of another kind (schemaVersion 2)"},
        {with("name", "test"), "the name \"test\" cannot name a class: CMake keeps it"},
        {with("language", "fortran"), "language \"fortran\" is neither c nor c++"},
        {with("files", "x"), "not a template record (no files)"},
        {outside.dump(), "the file \"../Outside.txt\" is not a plain relative path"},
        {linked.dump(), "the file \"sub/../../x\" is not a plain relative path"},
    };
    // The text as new wrote it, kept for the last part. README is then changed, so that an update
    // that went ahead in spite of the bad record could be noticed by its contents.
    const std::string readme = slurp(project + "/README.md");
    spill(project + "/README.md", "edited\n");
    // Only the record changes between the cases. After each, README and the record must be as they
    // were and no file may lie outside the project, so the refusal comes before the first write.
    for (const auto& [record, message] : cases) {
        spill(recordPath, record);
        const Outcome r = plughost({"new", "--update", project});
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, message)) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(slurp(project + "/README.md"), "edited\n") << message;
        EXPECT_EQ(slurp(recordPath), record) << message;
        EXPECT_FALSE(std::filesystem::exists(fsPath(work + "/Outside.txt")));
    }

    // Kit 1.0.0 wrote no record: the project's files are taken against the
    // first template, which every file of this one left alone matches.
    std::filesystem::remove(fsPath(recordPath));
    // Puts README back as the template has it. With the record removed, the project looks like one
    // of kit 1.0.0 whose author changed nothing.
    spill(project + "/README.md", readme);
    const Outcome first = plughost({"new", "--update", project});
    // With no record to read a version from, the update must name kit 1.0.0 as the origin. It also
    // writes a record, so the next update no longer depends on that assumption.
    EXPECT_TRUE(contains(first.out, "from the template of kit 1.0.0 to that of kit")) << first.out << first.err;
    EXPECT_TRUE(std::filesystem::exists(fsPath(recordPath)));
    std::filesystem::remove_all(fsPath(work));
}

// A PE header of a 64-bit DLL, as far as a loader reads before it refuses
// one: DOS header, signature, COFF header for x86-64, a PE32+ optional header.
std::string peHeader64() {
    // 64 bytes of DOS header, 4 of signature, 20 of COFF header and 240 of optional header, 328 in
    // all. Filling with zeros means that only the fields that must not be zero are set below.
    std::string file(0x40 + 4 + 20 + 240, '\0');
    // Stores the low byte first, as PE files do: 0x8664 becomes 64 86. The caller gives a value of
    // at most 16 bits and an offset inside the string; neither is checked.
    const auto put16 = [&](std::size_t at, unsigned v) {
        file[at] = static_cast<char>(v & 0xFF);
        file[at + 1] = static_cast<char>(v >> 8);
    };
    file[0] = 'M';
    file[1] = 'Z';
    // The field at 0x3C holds the offset of the signature. It is four bytes wide, but 0x40 fits
    // into the lowest, and the others are zero already.
    file[0x3C] = 0x40;
    // The length is given because the signature ends in two zero bytes; a string made from the
    // literal alone would stop at the first of them. The COFF header follows at 0x40 + 4 = 0x44.
    file.replace(0x40, 4, std::string("PE\0\0", 4));
    put16(0x44, 0x8664);       // Machine: x86-64
    // The optional header starts at 0x44 + 20 = 0x58. Its 240 bytes are 112 of fields and 16
    // directories of 8 bytes, which is why the number of directories set below must be 16.
    put16(0x44 + 16, 240);     // SizeOfOptionalHeader
    // The sum of three flags: 0x2000 for a DLL, 0x0020 for large addresses and 0x0002 for an
    // executable image.
    put16(0x44 + 18, 0x2022);  // executable, large addresses, DLL
    put16(0x58, 0x20B);        // PE32+
    file[0x58 + 108] = 16;     // NumberOfRvaAndSizes
    return file;
}

// A fixture and the one finding it must cause. status is that of the whole run, so a row can
// expect a warning and still end with 1 when its fixture also has an error, as with the mistyped
// type name. reason is a part of the line, and rule must appear in brackets.
struct LintCase {
    const char* what;
    std::string file;
    bool windowsOnly;  // rules on PE headers and on imports
    int status;
    const char* rule;
    const char* severity;
    std::string reason;  // part of the finding's line
    bool probe = false;  // found only by calling the members: lint --probe
};

// One small fixture per rule, each failing it and (but for the no-classes
// warning) nothing else; the line names the rule, the JSON says the same.
TEST(Plughost, LintFindsEachRuleOnItsFixture) {
    // Two files made here and not by the build. The header of a 64-bit DLL is written on both
    // platforms, so a machine without a 64-bit toolchain, or without Windows, still covers that
    // refusal.
    const std::string wide = ownFile("Wide64" + kSuffix), text = ownFile("text" + kSuffix);
    spill(wide, peHeader64());
    spill(text, "plain text, no library\n");
    // Some fixtures stand in two rows because they break two rules; the foreign import is a fault
    // of its own, and it also keeps the library from loading. Rows marked with a last true need
    // --probe. Each new rule needs a row here or a record fault in the broken plug-in, or the
    // comparison at the end fails.
    const LintCase cases[] = {
        {"an extra export", simhost::testPluginPath("LintExtraExport"), false, 1, "binary-exports", "error",
         "1 export besides REALPluginMain (FixtureVersion): export nothing else"},
        {"a static constructor", simhost::testPluginPath("LintStaticConstructor"), true, 1,
         "binary-static-constructors", "error", "1 static constructor in the constructor list"},
        {"a non-system import", simhost::testPluginPath("LintForeignImport"), true, 1, "binary-imports", "error",
         "needs LintHelper.dll, which is not a system DLL; link it statically"},
        {"a dependency not found", simhost::testPluginPath("LintForeignImport"), false, 1, "load", "error",
         "needs LintHelper" + kSuffix + ", which "},
        {"no classes", simhost::testPluginPath("LintNoClasses"), false, 0, "registration-no-classes", "warning",
         "registers no class"},
        {"a 64-bit DLL", wide, false, 1, "binary-machine", "error",
         "a 64-bit DLL: the host loads 32-bit plug-ins"},
        {"no library at all", text, false, 1, "binary-machine", "error", "not a Windows DLL"},
        {"a registration without asking the version", simhost::testPluginPath("LintUnasked2"), false, 0,
         "registration-version", "warning",
         "registered without asking the host's version (REALGetRBVersion) first: a host older than 5.9 reads its "
         "16-byte method records as 12-byte ones"},
        {"a type's name mistyped", simhost::testPluginPath("LintDeclarations"), false, 1, "record-type", "warning",
         "parameter by is of type \"integr\", which is neither a host type nor a class of a loaded library"},
        {"two methods whose names differ only by case", simhost::testPluginPath("LintDeclarations"), false, 1,
         "record-conflict", "error", "conflicts with method 0"},
        {"an object released that the host never gave", simhost::testPluginPath("LintHostProtocol"), false, 1,
         "host-protocol", "error", "REALUnlockObject of unknown object"},
        {"a start-up that returns with the x87 control word changed", simhost::testPluginPath("LintStartUpControlWord"),
         false, 1, "load", "error", "changed the x87 control word from 0x"},
        {"a member that releases its own object four times", simhost::testPluginPath("LintOverRelease"), false, 1,
         "members-host-faults", "error", "REALUnlockObject of dead object FixtureVKZ#1", true},
        {"a member that crashes when lint --probe calls it", simhost::testPluginPath("LintProbe"), false, 1, "probe",
         "error", "crashed (", true},
        {"no DYNAMIC_BASE", simhost::testPluginPath("LintNoDynamicBase"), true, 1, "binary-dynamic-base", "error",
         "DYNAMIC_BASE is not set: link with --dynamicbase"},
        {"no NX_COMPAT, or an executable stack", simhost::testPluginPath("LintNoNxCompat"), false, 1,
         "binary-nx-compat", "error", kExecutableData},
        {"code that is writable", simhost::testPluginPath("LintWritableCode"), false, 1, "binary-writable-code",
         "error", kWritableCode},
        {"a section every process shares and writes", simhost::testPluginPath("LintSharedSection"), true, 1,
         "binary-shared-sections", "error", "section .shared is shared and writable"},
        {"a static constructor of its own beside the C runtime's, named", simhost::testPluginPath("LintOwnConstructor"),
         true, 1, "binary-static-constructors", "error",
         "1 static constructor in the constructor list (_GLOBAL__sub_I_registerClasses): "},
#if defined(LINT64_FIXTURE_BUILT)
        {"a 64-bit library as a toolchain makes it", simhost::testPluginPath("Lint64Bit"), false, 1, "binary-machine",
         "error", k64BitKind + ": the host loads 32-bit plug-ins"},
#endif
    };
    std::set<std::string> named;  // every rule some finding named
    // Takes the rule's name from a line that ends in a bracket: the text between the last " [" and
    // the final "]". With the bracket at position p, the name starts at p + 2 and is size - p - 3
    // long. Taking the last bracket allows others in the message, such as those of a declaration.
    const auto collect = [&](const std::string& out) {
        for (const std::string& line : lines(out))
            if (line.size() > 2 && line.back() == ']' && line.rfind(" [") != std::string::npos)
                named.insert(line.substr(line.rfind(" [") + 2, line.size() - line.rfind(" [") - 3));
    };
    for (const LintCase& c : cases) {
#if !defined(_WIN32)
        if (c.windowsOnly) continue;
#endif
        std::vector<std::string> args = {"lint", c.file};
        // Inserted behind the command, where it belongs; args[0] must stay "lint". The option
        // --json is put in the same place further down.
        if (c.probe) args.insert(args.begin() + 1, "--probe");
        const Outcome r = plughost(args);
        collect(r.out);
        EXPECT_EQ(r.status, c.status) << c.what << ":\n"
                                      << r.out << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        // The name without its folder, cut at either kind of slash. Without a slash npos + 1 is 0,
        // and the whole text is kept.
        const std::string name = c.file.substr(c.file.find_last_of("/\\") + 1);
        // Looks through all lines for one that has the file, the severity, the reason and the rule
        // together. Other findings beside it do not matter here; the number of libraries in the
        // last line is checked apart from them.
        bool found = false;
        for (const std::string& line : lines(r.out))
            if (line.rfind(name + ": " + c.severity + ": ", 0) == 0 && contains(line, c.reason) &&
                contains(line, std::string(" [") + c.rule + "]"))
                found = true;
        EXPECT_TRUE(found) << c.what << ": no " << c.rule << " finding with \"" << c.reason << "\" in\n"
                           << r.out;
        EXPECT_EQ(lines(r.out).back().rfind("lint: 1 library, ", 0), 0u) << c.what << ":\n"
                                                                         << r.out;

        // The same run as JSON must have the same status and hold the finding with the same rule,
        // severity and words, but in fields of their own.
        args.insert(args.begin() + 1, "--json");
        const Outcome j = plughost(args);
        EXPECT_EQ(j.status, c.status) << c.what;
        const json report = json::parse(j.out);
        EXPECT_EQ(report.at("schemaVersion"), 1);
        bool inJson = false;
        for (const json& f : report.at("libraries")[0].at("findings"))
            inJson = inJson || (f.at("rule") == c.rule && f.at("severity") == c.severity &&
                                contains(f.at("reason").get<std::string>(), c.reason));
        EXPECT_TRUE(inJson) << c.what << ":\n"
                            << j.out;
    }
    // The probe's finding names the member whose call made the fault; without
    // --probe, lint runs start-up alone and the fault stays unseen.
    const std::string overRelease = simhost::testPluginPath("LintOverRelease");
    // The complete line, with the member, its record and the host's object. The JSON below gives
    // the same finding with the member, its kind and its index apart.
    EXPECT_TRUE(contains(plughost({"lint", "--probe", overRelease}).out,
                         "LintOverRelease" + kSuffix + ": error: FixtureVKZ.Seed as integer (method 0): REALUnlockObject "
                                                       "of dead object FixtureVKZ#1 [members-host-faults]\n"));
    const json probed = json::parse(plughost({"lint", "--probe", "--json", overRelease}).out);
    // A reference into probed, which must therefore stay alive. The first finding is enough, since
    // the order is that of the calls and Seed is method 0.
    const json& first = probed.at("libraries")[0].at("findings")[0];
    EXPECT_EQ(first.at("member"), "Seed as integer");
    EXPECT_EQ(first.at("kind"), "method");
    EXPECT_EQ(first.at("index"), 0);
    // Without the calls there is nothing to find in this fixture, so the status is 0. This is why
    // the rules that need --probe are marked in the table above.
    const Outcome unprobed = plughost({"lint", simhost::testPluginPath("LintOverRelease")});
    EXPECT_EQ(unprobed.status, 0) << unprobed.out;
    EXPECT_FALSE(contains(unprobed.out, "[host-protocol]")) << unprobed.out;

    // With the broken plug-in's record faults, every rule of the table fails
    // on some fixture; the rules on PE headers and imports only where the
    // libraries are DLLs.
    collect(plughost({"lint", simhost::testPluginPath("BrokenPlugin")}).out);
    // The page of rules is plughost's own list of what it can find. Its headings of the second
    // level are the rules' names, and they are read into the set that the findings must fill.
    const Outcome page = plughost({"lint", "--rules-markdown"});
    ASSERT_EQ(page.status, 0);
    std::set<std::string> table;
    for (const std::string& line : lines(page.out))
        if (line.rfind("## ", 0) == 0) table.insert(line.substr(3));
#if !defined(_WIN32)
    // These rules have rows that run on Windows only, so elsewhere no finding could name them.
    // They are the rules of the rows marked windowsOnly, and the two lists must be changed
    // together.
    for (const char* rule : {"binary-imports", "binary-dynamic-base", "binary-shared-sections", "binary-static-constructors"})
        table.erase(rule);
#endif
    // Keeps the final comparison from passing on two nearly empty sets, should the page's headings
    // change their form and not be recognised.
    EXPECT_GE(table.size(), 14u);
    // lint --probe judges each call as check's members tests do, by their ids.
    std::set<std::string> checkTests;
    // Each line of the list starts with the test's id, followed by at least two spaces. A line
    // without them is taken whole, as find then gives npos.
    for (const std::string& line : lines(plughost({"check", "--list"}).out)) checkTests.insert(line.substr(0, line.find("  ")));
    // The loop has no step of its own, because it erases while it walks: a name that stays moves
    // the iterator on, and erase hands back the next one. Stepping after an erase would use an
    // iterator that is no longer valid.
    for (auto id = named.begin(); id != named.end();) {
        if (table.contains(*id)) {
            ++id;
            continue;
        }
        // A name that is not on the rules page is allowed only if it is the id of a test of check
        // and begins with "members-". It is taken out after that, so the comparison below concerns
        // the rules of lint alone.
        EXPECT_TRUE(checkTests.contains(*id) && id->rfind("members-", 0) == 0) << *id;
        id = named.erase(id);
    }
    // Equality works both ways: a rule on the page that no fixture breaks fails, and so does a
    // finding under a name that the page does not explain.
    EXPECT_EQ(named, table);
}

// "not checked" only where it is so: a DLL built with the C runtime keeps
// the symbols that tell the runtime's static constructors from its own, the
// same DLL stripped does not, and an ELF file is not judged by that rule.
TEST(Plughost, LintSaysNotCheckedOnlyWhereNothingTellsTheRuntimesConstructorsApart) {
    // A fixture and the rules that lint must list as not checked for it; an empty list says that
    // all were judged.
    struct Case {
        const char* fixture;
        std::vector<std::string> notChecked;  // the rules
    };
#if defined(_WIN32)
    // What the stripped fixture leaves open depends on the platform, so the expectation is chosen
    // here and the table stays the same for both.
    const std::vector<std::string> stripped = {"binary-static-constructors"};
#else
    const std::vector<std::string> stripped = {};
#endif
    const Case cases[] = {
        {"LintNoClasses", {}},
        {"LintOwnConstructor", {}},
        {"LintOwnConstructorStripped", stripped},
    };
    for (const Case& c : cases) {
        // --binary-only confines lint to the rules on the file itself. The status is not looked
        // at, since the fixture with its own constructor fails on Windows; only the list of
        // unchecked rules counts.
        const Outcome r = plughost({"lint", "--binary-only", "--json", simhost::testPluginPath(c.fixture)});
        const json report = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << c.fixture << ": " << r.out << r.err;
        std::vector<std::string> rules;
        for (const json& n : report.at("libraries")[0].at("notChecked")) rules.push_back(n.at("rule"));
        EXPECT_EQ(rules, c.notChecked) << c.fixture << ":\n"
                                       << r.out;
    }
}

// A host reads method records by its own version: a library that registers
// without asking is read right by a current host, and as 12-byte records by
// one below 5.9, which --host-version plays.  One method loses its flags,
// two or more are read out of step.
TEST(Plughost, EachHostVersionReadsARegistrationWithoutAskingByItsOwn) {
    // options holds the command and any option before it, and the library is added last. shown
    // must be the end of a line, as the newline is added to it in the check.
    struct VersionCase {
        std::string library;
        std::vector<std::string> options;
        int status;
        std::string shown;  // a line of the output
    };
    // The number in the fixture's name is that of its methods. One method is enough to lose its
    // flags, but it takes a second record to show that the reading gets out of step.
    const std::string one = simhost::testPluginPath("LintUnasked1"), two = simhost::testPluginPath("LintUnasked2"),
                      four = simhost::testPluginPath("LintUnasked4");
    // A host below 5.9 reads 12 bytes of a 16-byte record. With one method that cuts off the
    // flags, so they show as a dash. With two it looks for the second record at byte 12, where the
    // flags of the first lie: 4, hence the refused function 0x00000004. At 5.9 the records are
    // read whole and only the warning for not asking remains.
    const VersionCase cases[] = {
        {one, {"api"}, 0, "  method 0 flags=4 function=f1 setter=- \"First as integer\""},
        {one, {"--host-version", "5.0", "api"}, 0, "  method 0 flags=- function=f1 setter=- \"First as integer\""},
        {one, {"--host-version", "5.9", "lint"}, 0, "lint: 1 library, 0 errors, 1 warning"},
        {two, {"lint"}, 0, "lint: 1 library, 0 errors, 1 warning"},
        {two, {"--host-version", "5.0", "lint"}, 1, "LintUnasked2" + kSuffix + ": error: UnaskedVKZ: refused: UnaskedVKZ: method 1's function 0x00000004 is not in "
                                                                               "executable memory [registration-refused]"},
        {four, {"inspect"}, 0, "    Fourth as integer  [flags 4]"},
        {four, {"--host-version", "5.0", "lint"}, 1, "lint: 1 library, 5 errors, 1 warning"},
    };
    for (const VersionCase& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(c.library);
        const Outcome r = plughost(args);
        // The element before the last is the command, since the library was added at the end; the
        // failure message names the two.
        EXPECT_EQ(r.status, c.status) << args[args.size() - 2] << " " << c.library << "\n"
                                      << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.shown + "\n")) << c.shown << "\n"
                                                     << r.out;
    }
}

TEST(Plughost, LintNamesClassMemberAndRuleOnABrokenPlugin) {
    // With no library named, lint takes the four shipped ones in a single run. Their declarations
    // may then refer to each other's classes, which the part on Rolodeck alone depends on.
    const Outcome clean = plughost({"lint"});
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_EQ(lines(clean.out),
              (std::vector<std::string>{"Tempora" + kSuffix + ": clean", "Pictora" + kSuffix + ": clean",
                                        "Rolodeck" + kSuffix + ": clean", "Glyphora" + kSuffix + ": clean",
                                        "lint: 4 libraries, 0 errors, 0 warnings"}));
    // Rolodeck's declarations name classes of Glyphora and Pictora: alone,
    // those types are unknown; loaded after them (--with), as in the run of
    // the four above, which ship together, they are known.
    const Outcome alone = plughost({"lint", "Rolodeck"});
    EXPECT_TRUE(contains(alone.out, "which is neither a host type nor a class of a loaded library [record-type]\n"))
        << alone.out;
    // --with loads the named libraries first, so their classes are known, but does not judge them:
    // the last line counts one library. The complete output is compared, so a line about the
    // others would fail.
    const Outcome with = plughost({"lint", "--with", "Glyphora", "--with", "Pictora", "Rolodeck"});
    EXPECT_EQ(lines(with.out),
              (std::vector<std::string>{"Rolodeck" + kSuffix + ": clean", "lint: 1 library, 0 errors, 0 warnings"}))
        << with.err;
    // The same before the command, where it reaches every command that loads.
    const Outcome before = plughost({"--with", "Glyphora", "--with", "Pictora", "lint", "Rolodeck"});
    EXPECT_EQ(lines(before.out), lines(with.out)) << before.err;
    // The test of check for the same rule must come to the same view: a warning when Rolodeck is
    // alone, none when the two others are loaded before it.
    const Outcome uncheckedTypes = plughost({"check", "--test", "record-type", "Rolodeck"});
    EXPECT_TRUE(contains(uncheckedTypes.out, ": record-type: warning: ")) << uncheckedTypes.out;
    const Outcome checked = plughost({"--with", "Glyphora", "--with", "Pictora", "check", "--test", "record-type", "Rolodeck"});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_FALSE(contains(checked.out, "warning")) << checked.out;
#if defined(_WIN32)
    // The allowance is given by the DLL's name and takes away only the finding on imports. Whether
    // the helper can be found when the plug-in is loaded is another rule's matter.
    const std::string importer = simhost::testPluginPath("LintForeignImport");
    EXPECT_TRUE(contains(plughost({"lint", importer}).out, "[binary-imports]"));
    EXPECT_FALSE(contains(plughost({"--allow-import", "LintHelper.dll", "lint", importer}).out, "[binary-imports]"));
#endif

    const std::string broken = simhost::testPluginPath("BrokenPlugin");
    // A sound library before the broken one. Its single line comes first, which moves the findings
    // to index 1 and shows that the faults are not charged to the wrong library.
    const Outcome r = plughost({"lint", "Tempora", broken});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const std::string prefix = "BrokenPlugin" + kSuffix + ": error: ";
    EXPECT_TRUE(contains(r.out, prefix + "WrongFormatVKZ: formatVersion is 8, but the library announced 9 "
                                         "[record-format-version]\n"))
        << r.out;
    // With 4 bytes of instance data the offsets 0 to 3 exist, so a field of 1 byte at offset 4 is
    // the first that lies outside: the smallest case of this fault.
    EXPECT_TRUE(contains(r.out, prefix + "OutsideFieldVKZ.Beyond (property 1): direct-access field at offset 4 (1 byte) "
                                         "lies outside the class's 4 bytes of instance data [record-field-bounds]\n"))
        << r.out;
    // A shared method is named from its own table, not from the methods at its index.
    EXPECT_TRUE(contains(r.out, prefix + "BadDeclarationVKZ.Empty() as integer (shared method 0): declaration "
                                         "\"Empty() as integer\" does not parse: "))
        << r.out;
    // Every finding of the validator, in its order, with the rule it names
    // and the member by name where the record is one.
    std::vector<std::string> shown = lines(r.out);
    // At least the line for Tempora, one finding and the two closing lines would make more than
    // this; the bound only protects the accesses by index that come before the loop's own check.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.front(), "Tempora" + kSuffix + ": clean");
    std::size_t findings = 0;
    {
        // Loads the same file in this process with the library that plughost is built on, and
        // expects the program to print each finding it gives. The block ends the host's life
        // before the remaining checks.
        simhost::Host host;
        for (const simhost::Finding& v : simhost::validate(host.load(broken))) {
            // Fatal, because the next line reads by index. It fails when plughost printed fewer
            // lines than the validator has findings.
            ASSERT_LT(findings + 1, shown.size());
            // Counts first and then reads, so the first finding is at index 1, behind the line for
            // Tempora. After the loop the count is the number of findings and also the index of
            // the last.
            const std::string& line = shown[++findings];
            EXPECT_EQ(line.rfind(prefix + v.place.className, 0), 0u) << line;
            EXPECT_TRUE(contains(line, ": " + v.reason + " [" + v.info().id + "]")) << line;
            // A finding on the class as a whole has no record to name, so the bracket with the
            // kind and index is expected only for the others.
            if (v.place.kind != simhost::PlaceKind::Class) {
                EXPECT_TRUE(contains(line, "(" + simhost::recordName(v.place) + "): ")) << line;
            }
        }
    }
    EXPECT_EQ(shown.back(), "lint: 2 libraries, " + std::to_string(findings) + " errors, 0 warnings");

    // Each rule that a finding names is on the rules page, which
    // docs/lint-rules.md holds.
    const Outcome page = plughost({"lint", "--rules-markdown"});
    ASSERT_EQ(page.status, 0);
    // Right behind the last finding stands the total for this library, then the one for the run.
    // Because the count comes from the validator, an extra finding printed by plughost would stand
    // in this place and fail.
    EXPECT_EQ(shown[findings + 1], "BrokenPlugin" + kSuffix + ": " + std::to_string(findings) + " errors, 0 warnings");
    for (std::size_t i = 1; i <= findings; ++i) {
        // Takes the text behind the last " [", which still has the closing bracket at its end; the
        // line after it cuts off that one character and looks for a heading with exactly this
        // name.
        const std::string rule = shown[i].substr(shown[i].rfind(" [") + 2);
        EXPECT_TRUE(contains(page.out, "\n## " + rule.substr(0, rule.size() - 1) + "\n")) << shown[i];
    }
}

// args are the arguments behind "call". answer is matched from the start of a line but not to its
// end, so "answer: String#" leaves the number of the object open. mentions may stand anywhere in
// the output.
struct CallCase {
    std::vector<std::string> args;
    std::string answer;                 // the "answer:" line
    std::vector<std::string> mentions;  // further lines of the text
    int status = 0;                     // 1: the call caused host faults
};

// A member of each result type, a shared method, a default argument and an
// extension method, through the host as a program calls them.
TEST(Plughost, CallRunsAMemberAsTheHostWould) {
    const std::string sample = simhost::testPluginPath("SamplePlugin");
    // Integers in other bases: &h7D0 is 2000 and &b101 is 5, together 2005; &o17 is 15 and
    // &HFFFFFFFF is -1, together 14. Describe is chosen by the argument: 2.5 takes the overload
    // for a double and &h10 the one for an integer. Pick leaves out its optional parameter. The
    // last row has four releases and three findings, as the first one could still be served.
    const CallCase cases[] = {
        {{sample, "SampleVKZ.Add", "2", "-3"}, "answer: -1", {"  a = 2", "  b = -3", "  Serial      1", "host calls (0): none"}},
        {{sample, "SampleVKZ.IsPositive", "5"}, "answer: true", {}},
        {{sample, "SampleVKZ.Sum4", "1", "2", "3", "4.5"}, "answer: 10.5", {}},
        {{sample, "SampleVKZ.Half", "3"}, "answer: 1.5", {}},
        {{sample, "SampleVKZ.Echo", "hello there"}, "answer: String#", {"\"hello there\""}},
        {{sample, "SampleVKZ.Store", "7"}, "answer: nothing", {}},
        {{sample, "SampleVKZ.Twice", "21"}, "answer: 42", {"(shared method of SamplePlugin)"}},
        {{sample, "SampleVKZ.Pick", "5"}, "answer: 5", {}},
        {{sample, "SampleVKZ.Describe", "2.5"}, "answer: 2", {"Describe(x as double) as integer"}},
        {{sample, "SampleVKZ.Keep", "2001-02-03T04:05:06"}, "answer: true", {"  Kept        Date#", " 2001-02-03T04:05:06", "host calls (1):", "  REALLockObject(Date#"}},
        {{sample, "Date.SameDateVKZ", "2001-02-03T04:05:06"}, "answer: Date#1 2001-02-03T04:05:06", {"  on      Date#1 2001-02-03T04:05:06"}},
        {{sample, "SampleVKZ.Items", "nil"}, "answer: nil", {"  list = nil"}},
        {{"Pictora", "NSImageVKZ.imageByFadingToFraction", "0.5"}, "answer: nil", {"  fraction = 0.5", "fields of NSImageVKZ#1:"}},
        {{"Tempora", "DateDifferenceVKZ.isLeapYear", "1900"}, "answer: false", {}},
        {{"Tempora", "Date.DifferenceVKZ", "2001-05-10", "2001-03-15"}, "answer: DateDifferenceVKZ#", {"(extension method of Tempora)", "  Month       1", "  Day         25", "  Swap        true", "  PluginNewInstance(DateDifferenceVKZ)", "  REALGetPropValueInt(Date#"}},
        // Names as the host language matches them, integers in its forms and
        // at the ends of their range.
        {{sample, "samplevkz.add", "2", "3"}, "answer: 5", {"SampleVKZ.Add(a as integer, b as integer) as integer  (method of SamplePlugin)"}},
        {{"Tempora", "date.differencevkz", "2001-05-10", "2001-03-15"}, "answer: DateDifferenceVKZ#", {"  Day         25"}},
        {{sample, "SampleVKZ.Add", "&h7D0", "&b101"}, "answer: 2005", {"  a = 2000", "  b = 5"}},
        {{sample, "SampleVKZ.Add", "&o17", "&HFFFFFFFF"}, "answer: 14", {"  a = 15", "  b = -1"}},
        {{sample, "SampleVKZ.Add", "2147483647", "-2147483648"}, "answer: -1", {"  a = 2147483647", "  b = -2147483648"}},
        {{sample, "SampleVKZ.Describe", "&h10"}, "answer: 1", {"Describe(x as integer) as integer"}},
        // Properties, read and set, and constants, read.
        {{sample, "SampleVKZ.Count"}, "answer: 0", {"SampleVKZ.Count as Integer  (property of SamplePlugin)"}},
        {{sample, "SampleVKZ.count", "5"}, "answer: 5", {"  Count = 5"}},
        {{sample, "SampleVKZ.Handle", "7"}, "answer: 7", {"  Handle      7"}},
        {{sample, "SampleVKZ.kSampleMask"}, "answer: 112", {"SampleVKZ.kSampleMask = &h70  (constant of SamplePlugin)"}},
        // Keywords and value types in any case: a double, not an object.
        {{simhost::testPluginPath("LintDeclarations"), "FixtureVKZ.Half", "3"}, "answer: 0", {"  x = 3"}},
        // A member that releases its own object four times: each release the
        // host could not serve is named, and the call fails.
        {{simhost::testPluginPath("LintOverRelease"), "FixtureVKZ.Seed"}, "answer: 0", {"host calls (4):", "findings (3):\n  FixtureVKZ.Seed as integer (method 0): REALUnlockObject of dead object FixtureVKZ#1 [members-host-faults]\n"}, 1},
    };
    for (const CallCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        // The rows leave out the command, so it is put in front here. Text is the default form;
        // the JSON form is tested on its own calls below.
        std::vector<std::string> args = {"call"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = plughost(args);
        EXPECT_EQ(r.status, c.status) << shown << r.err;
        // The newline before the answer ties it to the start of a line, so the word inside another
        // line does not match.
        EXPECT_TRUE(contains(r.out, "\n" + c.answer)) << shown << "\n"
                                                      << r.out;
        for (const std::string& m : c.mentions) EXPECT_TRUE(contains(r.out, m)) << shown << ": " << m << "\n"
                                                                                << r.out;
    }

    // The dates are in order this time, so Swap is false, while the row with the same member in
    // the table gives them reversed. Month and Day are the same in both.
    const Outcome j = plughost({"call", "--json", "Tempora", "Date.DifferenceVKZ", "2001-03-15", "2001-05-10"});
    ASSERT_EQ(j.status, 0) << j.err;
    const json call = json::parse(j.out);
    EXPECT_EQ(call.at("schemaVersion"), 1);
    EXPECT_EQ(call.at("declaration"), "DifferenceVKZ(EndDate as date) as DateDifferenceVKZ");
    EXPECT_EQ(call.at("kind"), "extension method");
    EXPECT_EQ(call.at("answerFields").at("Month"), 1);
    EXPECT_EQ(call.at("answerFields").at("Day"), 25);
    EXPECT_EQ(call.at("answerFields").at("Swap"), false);
    // The host calls are listed in the order they were made, and the first must be the making of
    // the object that is returned. The total pins what the member asks of the host, so a change in
    // the library's way of reading dates shows here.
    EXPECT_EQ(call.at("hostCalls")[0], "PluginNewInstance(DateDifferenceVKZ)");
    EXPECT_EQ(call.at("hostCalls").size(), 15u);  // the new object, two locks, twelve reads

    // Each kind of answer as JSON: a number, a boolean, a text, a date, nil.
    const std::pair<std::vector<std::string>, json> answers[] = {
        {{sample, "SampleVKZ.Add", "2", "-3"}, -1},
        {{sample, "SampleVKZ.Half", "3"}, 1.5},
        {{sample, "SampleVKZ.IsPositive", "-5"}, false},
        {{sample, "SampleVKZ.Echo", "hi"}, "String#2 \"hi\""},
        {{sample, "Date.SameDateVKZ", "2001-02-03"}, "Date#1 2001-02-03T00:00:00"},
        {{"Pictora", "NSImageVKZ.imageByFadingToFraction", "0.5"}, nullptr},
    };
    // args is without the command and the option, which are put in front. The member's name is
    // args[1] and is used in the messages.
    for (const auto& [args, answer] : answers) {
        std::vector<std::string> all = {"call", "--json"};
        all.insert(all.end(), args.begin(), args.end());
        const Outcome a = plughost(all);
        ASSERT_EQ(a.status, 0) << args[1] << ": " << a.err;
        // Compares JSON values with their types: -1 must be a number and false a boolean, not
        // their texts, and nil is null. Texts and dates are one string each, made of the object's
        // name and what it holds.
        EXPECT_EQ(json::parse(a.out).at("answer"), answer) << args[1] << ":\n"
                                                           << a.out;
    }

    // A shared method is called on the class, so there is no object to name, and the receiver is
    // null instead of a missing key.
    const Outcome shared = plughost({"call", "--json", "Tempora", "DateDifferenceVKZ.isLeapYear", "2000"});
    EXPECT_EQ(json::parse(shared.out).at("answer"), true);
    EXPECT_EQ(json::parse(shared.out).at("receiver"), nullptr);
}

TEST(Plughost, CallRefusesBadArgumentsInOneLine) {
    const std::string sample = simhost::testPluginPath("SamplePlugin");
    // The limits next to those accepted above: -2147483649 is one below the smallest integer, and
    // &h100000000 is one above &hFFFFFFFF, which is taken as -1. Names of classes and members
    // match in any case, but the library's name does not: tempora is refused with a suggestion.
    // Where no overload fits, the message lists all of them, and a near miss in a name gets a
    // suggestion.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{sample, "SampleVKZ.Add", "2", "x"}, "parameter b (integer): \"x\" is not an integer"},
        {{sample, "SampleVKZ.Add", "2", "9999999999"}, "parameter b (integer): 9999999999 is outside the 32-bit integers"},
        {{sample, "SampleVKZ.Add", "2"}, "Add(a as integer, b as integer) as integer takes 2 arguments, 1 given"},
        {{sample, "SampleVKZ.Sum4", "1", "2", "3", "four"}, "parameter d (double): \"four\" is not a number"},
        {{sample, "SampleVKZ.Add", "nil", "1"}, "parameter a (integer): nil is not a value of this type"},
        {{sample, "SampleVKZ.Keep", "2001-02-30"},
         "parameter d (Date): the date \"2001-02-30\": day 30 is outside 1..28 in February 2001"},
        {{sample, "SampleVKZ.Items", "a"}, "parameter list (string array): an array can only be given as nil"},
        {{sample, "SampleVKZ.Nothing"}, "SampleVKZ has no member Nothing"},
        {{sample, "SampleVKZ.Ad", "1", "2"}, "SampleVKZ has no member Ad (did you mean Add?)"},
        {{sample, "Nope.Add"}, "registers no class Nope"},
        {{sample, "SampelVKZ.Add"}, "registers no class SampelVKZ (did you mean SampleVKZ?)"},
        {{"tempora", "DateDifferenceVKZ.isLeapYear", "2000"}, "tempora: no such file (did you mean Tempora?)"},
        {{sample, "SampleVKZ.Add", "", "1"}, "parameter a (integer): \"\" is not an integer"},
        {{sample, "SampleVKZ.Add", "-2147483649", "1"}, "parameter a (integer): -2147483649 is outside the 32-bit integers"},
        {{sample, "SampleVKZ.Add", "&h100000000", "1"}, "parameter a (integer): &h100000000 is outside the 32-bit integers"},
        {{sample, "SampleVKZ.Add", "&h", "1"}, "parameter a (integer): \"&h\" is not an integer"},
        {{sample, "SampleVKZ.Add", "&b102", "1"}, "parameter a (integer): \"&b102\" is not an integer"},
        {{sample, "SampleVKZ.Describe", "x"}, "no overload of SampleVKZ.Describe takes (\"x\"): Describe(x as integer) as integer; Describe(x as double) as integer"},
        {{sample, "SampleVKZ.Describe", "1", "2"}, "no overload of SampleVKZ.Describe takes 2 arguments: Describe(x as integer) as integer; Describe(x as double) as integer"},
        {{sample, "SampleVKZ.Serial", "1"}, "property Serial is read-only"},
        {{sample, "SampleVKZ.kSampleMask", "1"}, "constant kSampleMask takes no argument"},
        {{sample, "SampleVKZAdd"}, "\"SampleVKZAdd\" is not CLASS.MEMBER"},
        {{"Tempora", "Date.DifferenceVKZ"}, "is an extension method: give the Date it is called on first"},
        {{"Tempora", "Date.DifferenceVKZ", "2001-01-01", "tomorrow"},
         "parameter EndDate (date): the date \"tomorrow\" is not YYYY-MM-DD[THH:MM[:SS]]"},
    };
    // The same shape of refusal as in the test of bad input, here for what call finds out only
    // after it has loaded the library and knows the member. Status 2 sets it apart from 1, which
    // means that the member was called and faults were found.
    for (const auto& [args, message] : cases) {
        std::vector<std::string> all = {"call"};
        all.insert(all.end(), args.begin(), args.end());
        std::string shown;
        for (const std::string& a : all) shown += a + " ";
        const Outcome r = plughost(all);
        EXPECT_EQ(r.status, 2) << shown << r.out;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err.rfind("plughost: ", 0), 0u) << shown << r.err;
        EXPECT_TRUE(contains(r.err, message)) << shown << "\n"
                                              << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << shown << r.err;
    }
}

}  // namespace
