// plughost's report formats that know nothing of what was judged: a command
// line quoted for the shell that will read it, XML text, a SARIF log and
// GitHub workflow commands from a neutral list of rules and results, the
// configuration file with its accepted findings, output files that are
// never an input and never left half written, and the names of code.
// Every byte that came from a plug-in or a file name may be anything; each
// writer makes it safe for its own form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace plughost::reports {

// ---- command lines -----------------------------------------------------------

enum class Shell {
    Posix,  // sh, bash, zsh: what a Linux terminal reads
    Cmd,    // cmd.exe, and the program's own parsing of its command line
};
// The shell of the platform plughost runs on.
Shell nativeShell();

// One argument as `shell` reads it back as exactly that argument, on one
// line that a terminal shows as it is.
//  - Posix: left as it is when it holds only characters no shell reads
//    specially, else in single quotes; a byte that printable() would escape
//    (a control, a byte that is not UTF-8, a bidirectional control) goes in
//    $'\xNN' between the quoted parts, which bash, zsh and ksh read (dash
//    does not; no other form of sh keeps such a byte on one line).
//  - Cmd: by the rules a program's start-up splits its command line with
//    (double quotes, backslashes doubled before a quote), then with every
//    character cmd reads specially escaped by ^.  cmd has no way to write a
//    control character; those, which Windows file names cannot hold, are
//    shown as printable() shows them.
std::string quoteArgument(std::string_view argument, Shell shell);
// The arguments quoted and joined by spaces.
std::string commandLine(const std::vector<std::string>& arguments, Shell shell);

// ---- XML ---------------------------------------------------------------------

// Text for an XML 1.0 attribute value or element content, well-formed for
// any bytes: printable() first, so that no character XML forbids (controls,
// surrogates, U+FFFE, U+FFFF) and no byte that is not UTF-8 remains, each
// shown as visible text instead; then the five markup characters as entity
// references.  One line: several lines are escaped one by one and joined.
std::string xmlText(std::string_view text);

// ---- SARIF 2.1.0 -------------------------------------------------------------

enum class Level {
    Error,
    Warning,
    Note,
};
const char* levelName(Level level);  // "error", "warning", "note"

struct SarifRule {
    std::string id;                // "binary-imports", "members-stack"
    std::string shortDescription;  // one line
    std::string fullDescription;   // why it matters
    std::string help;              // what to do, and where to read more
    Level level = Level::Error;    // its findings' usual level
};

struct SarifResult {
    std::string ruleId;
    Level level = Level::Error;
    std::string message;
    std::string library;        // the checked file, as given: the analysis target
    std::string where;          // "Class.member", or "" for the library as a whole
    std::string sourceFile;     // the member's source, where debug information names it
    std::uint32_t line = 0;     //   and its line there; 0: none
    std::string justification;  // accepted: why (a suppression); "" for none
    std::string acceptedUntil;  //   and until when ("2027-03-31"); "" for no date
    // The hosts of check's table it was seen on, by name, and those in the
    // words of the message: the result's properties.
    std::vector<std::string> hosts;
    std::string onHosts;
};

struct SarifTool {
    std::string name;     // "plughost"
    std::string version;  // "1.0.0"
    std::string informationUri;
};

// A log of one run: the tool and its rules, every result with its rule,
// level, message, the library as artifact (and as analysis target when the
// location is a source line), the place as
// a logical location, the source line as a physical one where known, and a
// partial fingerprint that stays the same from run to run while the
// library's file name, the rule and the place do.
nlohmann::ordered_json sarifLog(const SarifTool& tool, const std::vector<SarifRule>& rules,
                                const std::vector<SarifResult>& results);
// A file URI for a path ("file:///work/my%20lib.so", "file:///Z:/x/Mine.dll"),
// made absolute, every byte outside the unreserved set percent-encoded; a
// path that is a relative name stays relative.
std::string fileUri(std::string_view path);
// The stable fingerprint of library file name, rule and place: hex digits.
std::string fingerprint(std::string_view libraryFileName, std::string_view ruleId, std::string_view where);

// ---- GitHub workflow commands ------------------------------------------------

struct Annotation {
    Level level = Level::Error;  // ::error, ::warning, ::notice
    std::string file;            // "" for none
    std::uint32_t line = 0;      // 0: none
    std::string title;
    std::string message;
};
// GitHub keeps the first 10 annotations of each kind in a step and drops the
// rest without a word: so at most that many of each, errors first, and when
// any were left out one last ::notice that counts them and says where the
// whole report is (`fullReport`, such as "the text report above").
inline constexpr std::size_t kAnnotationsKept = 10;
std::string workflowCommands(std::vector<Annotation> annotations, std::string_view fullReport);

// ---- plughost.toml ---------------------------------------------------------------

struct Date {
    int year = 0, month = 0, day = 0;
    bool operator==(const Date&) const = default;
    bool operator<(const Date& other) const {
        return year != other.year ? year < other.year : month != other.month ? month < other.month
                                                                             : day < other.day;
    }
};
Date today();                            // in UTC
std::string dateText(const Date& date);  // "2027-01-31"

// A finding accepted with a reason: by `test` or `rule` id, in one library
// (its file name), at one place or, without `where`, at every place.
struct Accept {
    std::string id;
    bool isRule = false;  // `rule =` rather than `test =`
    std::string library;
    std::string where;  // as the reports print it (printable()); "" for every place
    std::string reason;
    std::optional<Date> until;
    std::string origin;  // "plughost.toml:12", to name it
    // Without `where`, every place; `where = ""` is the library as a whole.
    bool anyPlace = true;
    // Whether it accepts a finding of `id` in `libraryFileName` at `where`
    // (as printed): the library by name without regard to case, as Windows
    // names files, the rest exactly.
    bool matches(std::string_view findingId, std::string_view libraryFileName, std::string_view findingWhere) const;
    bool expired(const Date& on) const { return until && *until < on; }
    // "plughost.toml:12: test members-stack in Mine.dll at CounterVKZ.Count",
    // every part printable().
    std::string text() const;
};

// One option as the file gives it: its key, the command's table it stood
// in ("" at the top, for every command), and its values as the command line
// would spell them (a boolean as "true" or "false", an array as several).
struct ConfigOption {
    std::string command;
    std::string key;
    std::vector<std::string> values;
    bool isBoolean = false;
    std::string origin;  // "plughost.toml:3"
    std::uint32_t line = 0;
};

struct Config {
    std::string path;  // "" when there is none
    std::vector<ConfigOption> options;
    std::vector<Accept> accepts;
};

// Reads a configuration file (TOML): options at the top and in tables named
// by `commands`, and [[accept]] entries.  Throws Failure, in one line that
// names the file and line, for a file that is not TOML, an entry without a
// reason, without an id or with both, with an unknown key or a value of the
// wrong type.
Config readConfig(const std::string& path, const std::vector<std::string>& commands);
// "plughost.toml" in `folder` or the nearest of its parents that has one;
// "" when none has.
std::string findConfig(const std::string& folder);
// [[accept]] entries in the form readConfig reads, one per accept.
std::string acceptsToml(const std::vector<Accept>& accepts);
// A TOML basic string for any text: quotes, backslashes and controls
// escaped; bytes that are not UTF-8 (which TOML cannot hold) as printable()
// shows them.
std::string tomlString(std::string_view text);

// ---- output files ------------------------------------------------------------

// Throws Failure, in one line, when an output names the same file as an
// input (by the file's identity, so a link or another spelling is seen) or
// as another output.
void refuseOutputsThatAreInputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);
// Writes `content` to a new file beside `path` and renames it over `path`,
// so a reader, and a run that dies, sees the old file whole or the new one.
// Throws Failure when it cannot.
void replaceFile(const std::string& path, std::string_view content);

// ---- names of code -----------------------------------------------------------

// A C++ symbol in source form ("(anonymous namespace)::Add(void*, int)" for
// "_ZN12_GLOBAL__N_13AddEPvi") by the C++ runtime's own demangler, with a
// leading underscore of a Windows symbol allowed for; any other name as it is.
std::string demangle(std::string_view symbol);

}  // namespace plughost::reports
