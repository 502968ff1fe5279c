// plughost: what the tool's commands share.  A Failure is anything that keeps
// a command from doing what was asked; main prints its one-line message and
// exits with status 2.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "deliverables.h"
#include "finding.h"
#include "reports.h"
#include "simhost.h"

namespace plughost {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The deliverables of the build, in the order the summary shows them.
inline constexpr auto& kLibraries = kDeliverables;

// What a UTF-8 path names, without opening it.
enum class PathKind {
    None,
    File,
    Folder,
    Other
};
PathKind pathKind(const std::string& path);

// The bytes of a regular file, read whole by the host's one reader of files
// (simhost::PluginFile): a folder, a device, a FIFO or a pipe is refused
// before anything reads it, so that nothing blocks on one.  A Failure in one
// line otherwise ("PATH: not a regular file (a FIFO)", "PATH: no such file"),
// and for a file of more than `limit` bytes "PATH: larger than any WHAT".
std::string readRegularFile(const std::string& path, std::size_t limit, std::string_view what);

// A path as given, or for a bare name such as "Tempora" the built library; a
// bare word that names no file but is near a built library's name is a
// Failure that suggests it.
std::string libraryPath(const std::string& argument);
// "Tempora" for ".../Tempora.dll": pages and JSON must not differ by platform.
std::string libraryTitle(const simhost::Library& library);

// " (did you mean Tempora?)": the names among `names` that `given` most
// likely meant, differing by case or a letter or two; empty when none is near.
std::string didYouMean(std::string_view given, const std::vector<std::string>& names);

// JSON as plughost prints it, indented; bytes that are not UTF-8 (a
// plug-in's names may hold any) are replaced, so the text is always valid.
std::string jsonText(const nlohmann::ordered_json& j);
// Every command's --json document, one envelope: "schemaVersion" (raised
// when a field is removed or changes its meaning; a field added keeps it),
// "command" and "plughost" (the tool's version) first, then the command's
// own fields (docs/user/plughost.md).
inline constexpr int kJsonSchemaVersion = 1;
nlohmann::ordered_json envelope(std::string_view command, const nlohmann::ordered_json& body);

using simhost::NotChecked;
using simhost::Rule;
using simhost::Severity;

// ---- inspect ----------------------------------------------------------------

// How the members of a class are grouped for people.
struct MemberGroups {
    std::vector<const simhost::Member*> constructors, methods, shared;
};
MemberGroups groupMembers(const simhost::Class& cls);

// What calling every member once showed (probe.cpp): run only when asked
// for, by inspect --probe and lint --probe.  Each class gets one new object
// and each method, property read through a function and shared method is
// called with neutral arguments.
struct Probe {
    bool ran = false;
    std::size_t calls = 0;      // calls made, constructors and destructors included
    std::size_t notCalled = 0;  // members the host would not call (the record rules say why)
    // Every member answered the neutral value of its declared result and
    // called nothing of the host; otherwise the first that did not.
    bool allNeutral = false;
    std::string firstNotNeutral;
    // Each host fault a call caused and each registration out of turn, named
    // by the code that ran.
    std::vector<Finding> findings;
    std::size_t startUpOutOfTurn = 0;  // of Library::outOfTurn, the registrations made before the probe
};
Probe probeLibrary(simhost::Host& host, const simhost::Library& library);

// "false", "0", "0.0", "nil" or "nothing", by the declared result type.
using simhost::neutralAnswer;

// What a host older than 5.9 made of the library, for its page: loaded
// afresh into a host of its own, so no other Host may be alive.
struct OldHostReading {
    bool asked = false;
    std::optional<double> version = 5.8;
    std::string failure;  // why it did not load there
    struct ClassRead {
        std::string name;
        bool legacyMethods = false;
        std::vector<std::string> methods;  // their declarations
    };
    std::vector<ClassRead> classes;
};
OldHostReading readOnOldHost(const std::string& path);

// What the library registered, read as the host reads it; with a probe that
// ran, what the probe saw, and in every form the findings: registrations out
// of turn during start-up and what the probe found.
std::string inspectText(const simhost::Library& library, const Probe& probe);
nlohmann::ordered_json inspectJson(const simhost::Library& library, const Probe& probe);
// The reference page.  It says only what plughost observed: the records as
// a host of `hostVersion` read them, `old` when one was read, and, after a
// probe in which every call answered neutrally, those answers.  `guide`, the
// programmer's part of the page, goes above the records as it is.
std::string inspectMarkdown(const simhost::Library& library, const Probe& probe, std::optional<double> hostVersion,
                            const OldHostReading& old, const std::string& guide = {});

// ---- headers ----------------------------------------------------------------

// What the file's headers say (simhost's header reader, the one lint and the
// loader use), as a linker's dump shows it: format and machine, the COFF and
// DLL characteristics in words, sections with their flags, the DLLs imported
// with their functions (or for ELF the libraries needed), and the exports.
std::string headersText(const std::string& file, const simhost::Image& image);
nlohmann::ordered_json headersJson(const std::string& file, const simhost::Image& image);

// ---- lint -------------------------------------------------------------------

struct LintReport {
    std::string library;  // the file name
    std::string file;     // as given
    bool loaded = false;  // the host loaded it, so the record rules ran
    std::vector<Finding> findings;
    std::vector<NotChecked> notChecked;   // rules that could not be applied
    std::size_t count(Severity s) const;  // accepted findings not counted
};

struct LintOptions {
    bool binaryOnly = false;                  // the rules on the file's headers only
    std::vector<std::string> allowedImports;  // DLLs accepted beside the system DLLs, any case
    bool probe = false;                       // also call every member once (probe.cpp)
    // Libraries loaded into the host first, whose classes the library's
    // declarations may name (--with); their own findings are not reported.
    std::vector<std::string> withLibraries;
    // The types the declarations name, against the classes of the host's
    // libraries once the library is loaded; off for a caller that checks
    // them itself after loading more.
    bool checkTypes = true;
    // Reports (lint_contained.cpp): a SARIF log to write, workflow commands
    // after the text, warnings that fail the run as errors do, and the
    // findings plughost.toml accepts.
    std::string sarif;
    bool github = false;
    bool warningsAsErrors = false;
    std::vector<reports::Accept> accepts;
    std::string config;  // the configuration file read, if any
};

// The binary rules on the file, then, when the host can load it, the
// registration and record rules on what its start-up registered (the
// file is read once and that open file loaded), and with options.probe the
// probe's findings.  Throws Failure when there is no such file.
// `checkpoint` hears the report as it stands before each step that runs the
// library's code: loading it, calling its members.
LintReport lintLibrary(simhost::Host& host, const std::string& path, const LintOptions& options = {},
                       const std::function<void(const LintReport&)>& checkpoint = {});
// lint of each library as a unit of contained work (supervisor.h): a crash,
// an exit or a time-out in one library's code is that library's load or
// probe finding, and lint goes on with the next.  Prints the reports (JSON
// or text) and answers the exit status.
int lintContained(const std::vector<std::string>& paths, bool asJson, const LintOptions& options,
                  const simhost::HostConfig& config, double timeoutSeconds);

// ---- api and compare --------------------------------------------------------

// An interface listing as simhost::apiListing prints it, read back.
struct ApiMember {
    std::string kind;                               // "property", "method", "shared", "event", "constant"
    std::string key;                                // what identifies it: the name, or the declaration of a method or event
    std::string name;                               // the name alone, to pair a removed declaration with its replacement
    std::string shown;                              // "Month as Integer", or the declaration
    std::map<std::string, std::string> attributes;  // flags, setter, type, value
};
struct ApiClass {
    bool extension = false;
    std::string name;
    std::map<std::string, std::string> attributes;  // super, size, format, flags, ...
    std::vector<ApiMember> members;
};
struct ApiListing {
    std::string source;  // the file it came from
    std::string library;
    std::vector<ApiClass> classes;
};
ApiListing parseListing(const std::string& text, const std::string& source);

struct ApiChange {
    bool breaking = false;
    std::string className;
    std::string what;           // "method removed", "class flags changed"
    std::string member;         // the member as a program names it; empty for the class itself
    std::string before, after;  // the value that changed: what was and what is
};
// Breaking changes first, each group in the order of the listings.
std::vector<ApiChange> compareListings(const ApiListing& before, const ApiListing& after);
std::string compareText(const ApiListing& before, const ApiListing& after, const std::vector<ApiChange>& changes);
nlohmann::ordered_json compareJson(const ApiListing& before, const ApiListing& after,
                                   const std::vector<ApiChange>& changes);

// ---- call -------------------------------------------------------------------

struct CallValue {
    std::string name;
    std::string type;  // arguments only
    std::string text;  // as people read it: "true", "Date#2 2001-03-15T00:00:00", "nil"
    nlohmann::ordered_json value;
};

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves throw nothing, as asserted below.
struct CallResult {
    std::string library, className, declaration;
    std::string kind;      // "method", "constructor", "shared method", "extension method"
    std::string receiver;  // the object called on; empty for a shared method
    std::vector<CallValue> arguments;
    std::string resultType;  // empty: the member answers nothing
    std::string answer;
    nlohmann::ordered_json answerJson;
    std::vector<CallValue> fields;        // direct-access fields of the receiver, after the call
    std::vector<CallValue> answerFields;  // and of an answered object of a registered class
    std::vector<std::string> hostCalls;   // the host services the call used, in order
    std::vector<std::string> hostFaults;  // what the host could not serve, from the object's making to its release
    // What the one judge found of the call, from the object's making to its
    // release, as check finds it (judge.h).
    std::vector<Finding> findings;
};
static_assert(std::is_nothrow_move_constructible_v<CallResult> && std::is_nothrow_move_assignable_v<CallResult>);

// A value as `call` shows an argument or an answer: "Date#2 2001-05-10T00:00:00".
std::string shownValue(simhost::Host& host, const simhost::Value& v);

// Calls CLASS.MEMBER (a name, or a whole declaration among overloads; a
// property, read or set; a constant, read) with arguments read by the
// declared parameter types, through the one judge of calls (judge.h); a bad argument is a Failure naming the
// parameter and its type, a name that matches nothing one naming the near
// misses.
CallResult callMember(simhost::Host& host, const simhost::Library& library, const std::string& target,
                      const std::vector<std::string>& args);

// ---- datediff ---------------------------------------------------------------

struct DateTime {
    std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// YYYY-MM-DD[THH:MM[:SS]], every field inside its calendar range; `which`
// ("start", "end") names the argument in the message of a Failure.
DateTime parseDate(std::string_view text, std::string_view which);
std::string formatDate(const DateTime& d);

struct Difference {
    std::int32_t years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
    bool swap = false;
    DateTime start, end;  // as ordered by the library
    // Every property of the DateDifferenceVKZ, in registration order: numbers,
    // booleans, and dates as "YYYY-MM-DDTHH:MM:SS" (null for nil).
    std::vector<std::pair<std::string, nlohmann::ordered_json>> properties;
    // What the calls of the library's code broke of what the host relies on,
    // as `call` and check find it (judge.h).
    std::vector<Finding> findings;
};

extern const char* const kDifferenceDeclaration;

// Runs DifferenceVKZ of `tempora` on two new host dates, and reads its
// answer's properties, each call through the one judge.
Difference difference(simhost::Host& host, const simhost::Library& tempora, const DateTime& start,
                      const DateTime& end);
std::string inWords(const Difference& d);  // "1 month, 25 days"
// A programmer's guide with its lines of the built library filled in:
// "{{datediff START END}}" becomes a table row of the two dates, their
// difference as `library` computes it and Swap; "{{class NAME | text}}" a
// list line for one of its classes, and "{{property CLASS.NAME | text}}" a
// table row of one property with its type and access.  A guide that lists
// one class, or one property of a class, lists each once: a Failure names
// the one missing, and any class or property the library does not have.
// What the calls of the worked examples found goes to `findings`.
std::string expandGuide(simhost::Host& host, const simhost::Library& library, const std::string& guide,
                        std::vector<Finding>& findings);
std::string differenceText(const Difference& d);
nlohmann::ordered_json differenceJson(const Difference& d);

// ---- new --------------------------------------------------------------------

// One file of the template that `plughost new` writes, embedded from
// tools/template/ at build time; "Counter" in its path and text stands for
// the name given.  A path is relative, with '/' between its folders.
struct TemplateFile {
    const char* path;
    std::string_view text;
};
extern const TemplateFile kTemplateFiles[];
extern const std::size_t kTemplateFileCount;
// The template of kit 1.0.0, whose projects keep no record of it: --update
// takes a project without a record for one of those.
extern const TemplateFile kFirstTemplateFiles[];
extern const std::size_t kFirstTemplateFileCount;

// The language of the template's source: Counter.cpp or Counter.c.
enum class Language {
    Cpp,
    C
};

struct NewRequest {
    std::string name;
    std::string folder;
    Language language = Language::Cpp;
    std::string update;  // --update DIR: the project to bring to the current template
};

struct NewOutcome {
    std::string text;
    int status = 0;  // 1: files the author and the template both changed, listed
};

// Writes the template into `folder` (default: a new folder NAME) with its
// class, library and files named `name`, and a record of what it wrote;
// or, with `update`, brings that project to the current template.  A Failure
// for a name that cannot name a host class and its files, for a folder that
// exists and is not empty, or for a project whose record is not sound.
NewOutcome newProject(const NewRequest& request);

}  // namespace plughost
