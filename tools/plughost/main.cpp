// plughost: loads plug-in libraries into the simulated host and shows what
// they register (inspect, api), checks them (lint), compares two versions of
// an interface (compare), tries Tempora's date difference (datediff) and
// writes a new plug-in project from the kit's template (new).
// Results go to stdout, errors to stderr as one line.  Exit status: 0 done,
// 1 lint found errors or compare found a breaking change, 2 the request could
// not be done.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <new>

#include <CLI/CLI.hpp>

#include "check_command.h"
#include "config_options.h"
#include "plughost.h"
#include "printer.h"
#include "supervisor.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// The C runtime's own split of the wide command line, the one its argv
// comes from: no other DLL needed for it.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                              int* startInfo);  // NOLINT(bugprone-reserved-identifier)
#endif

namespace plughost {
namespace {

using simhost::Class;
using simhost::Host;
using simhost::Library;

// Returned when a command did its work and found something wrong: compare met a breaking change,
// call caused a host fault, or the summary's lint counted an error.
constexpr int kViolations = 1;
// Ranks above kViolations: where both apply, as in the summary, a request that could not be done
// decides the exit status.
constexpr int kFailed = 2;

// The host every command loads into: --host-version sets the version it
// answers and reads records by.
simhost::HostConfig hostConfig;
// The libraries --with (before the command) names, loaded into every host
// a command makes before the libraries it reads: their classes are the ones
// the others may name or extend.  Paths as libraryPath() resolves them.
std::vector<std::string> loadedFirst;

// A host version as --host-version gives it: a finite number, 0 or more.
double parseHostVersion(const std::string& text) {
    // strtod leaves end at the first character it did not read, so the next test can ask for the
    // whole text: "5.9" stops at the end and passes, "5.9x" stops at the x and is refused.
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The checks after the end test cover what strtod itself accepts: "inf", "nan" and an overflow
    // such as 1e999 are not finite, and leading white space is skipped by strtod and so looked for
    // separately. The cast is needed because isspace is undefined for a negative char.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v) || v < 0 || std::isspace(static_cast<unsigned char>(text[0])))
        throw Failure("--host-version: \"" + simhost::printable(text.substr(0, 40)) + (text.size() > 40 ? "..." : "") +
                      "\" is not a host version (a number such as 5.9 or 2019.1)");
    return v;
}

// Turns what the user named into paths, in the order given and with repeats kept. Callers pair
// other lists with it by index, as inspect does with its old-host readings, so the order must
// hold.
std::vector<std::string> librariesOrDefault(const std::vector<std::string>& given) {
    std::vector<std::string> paths;
    if (given.empty())
        for (const char* name : kLibraries) paths.push_back(simhost::pluginPath(name));
    // When nothing was given this loop has nothing to do, so the built libraries and the named
    // ones are never mixed.
    for (const std::string& g : given) paths.push_back(libraryPath(g));
    return paths;
}

// Changes the host's LoadError into a Failure, the error the commands report. The reference comes
// straight from host.load, so each caller keeps its Host alive for as long as it uses the library.
Library& load(Host& host, const std::string& path) {
    try {
        return host.load(path);
    } catch (const simhost::LoadError& e) {
        throw Failure(e.what());
    }
}

// A host of the command's version with the --with libraries loaded: each
// command's host, made where it is used.
void loadFirst(Host& host) {
    for (const std::string& with : loadedFirst) {
        try {
            host.load(with);
        } catch (const simhost::LoadError& e) {
            throw Failure(std::string("--with ") + e.what());
        }
    }
}

// Creates or replaces the file in binary mode, so the bytes on disk are those of text, with no CR
// added on Windows. An empty text counts as written, since fwrite then returns 0 and the size is 0
// too.
void writeFile(const std::string& path, const std::string& text) {
    std::FILE* f = simhost::openFile(path, "wb");
    const bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // A successful fwrite may have filled no more than the buffer; a full disk can show first when
    // fclose flushes it. The close therefore has its own check, and it also happens after a short
    // write, before that is reported.
    if (f != nullptr && std::fclose(f) != 0) throw Failure(path + ": cannot write");
    if (!written) throw Failure(path + ": cannot write");
}

std::string readFile(const std::string& path) { return readRegularFile(path, std::size_t{64} << 20, "interface listing"); }

// The programmer's part of a library's page, DIR/NAME.md, with its worked
// examples computed by the library; a guide that is missing is a Failure,
// since the folder was given to be used.
std::string guideFor(Host& host, const Library& library, const std::string& guides, std::vector<Finding>& findings) {
    if (guides.empty()) return {};
    const std::string path = guides + "/" + libraryTitle(library) + ".md";
    if (pathKind(path) != PathKind::File)
        throw Failure("--guides " + guides + ": no " + libraryTitle(library) + ".md there for " + library.name);
    return expandGuide(host, library, readFile(path), findings);
}

// The verdict of a command that called plug-in code: a call that broke what
// the host relies on fails the command, as it fails check.
int verdictOf(const std::vector<Finding>& findings) {
    for (const Finding& f : findings)
        if (f.severity() == Severity::Error) return kViolations;
    return 0;
}

// An option that names a folder must name one.
void requireFolder(const char* option, const std::string& folder) {
    // An empty folder means the option was not given and passes.
    if (!folder.empty() && pathKind(folder) != PathKind::Folder) throw Failure(std::string(option) + " " + folder + ": no such folder");
}

int inspect(const std::vector<std::string>& given, bool asJson, bool asMarkdown, bool probe, const std::string& outputDir,
            const std::string& guides, const std::vector<std::string>& withFirst) {
    requireFolder("--output-dir", outputDir);
    requireFolder("--guides", guides);
    const std::vector<std::string> paths = librariesOrDefault(given);
    // A page says what an older host read: each library started afresh in a
    // host of that version, before the host that reads them all.
    std::vector<OldHostReading> old(paths.size());
    if (asMarkdown)
        for (std::size_t i = 0; i < paths.size(); ++i) old[i] = readOnOldHost(paths[i]);
    Host host(hostConfig);
    // Loaded first, for the classes the libraries name or extend; not shown.
    loadFirst(host);
    for (const std::string& with : withFirst) load(host, libraryPath(with));
    std::vector<Library*> libraries;
    libraries.reserve(paths.size());
    for (const std::string& path : paths) libraries.push_back(&load(host, path));
    std::vector<Probe> probes(libraries.size());
    if (probe)
        for (std::size_t i = 0; i < libraries.size(); ++i) probes[i] = probeLibrary(host, *libraries[i]);
    if (asJson) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < libraries.size(); ++i) all.push_back(inspectJson(*libraries[i], probes[i]));
        std::cout << jsonText(envelope("inspect", {{"libraries", all}})) << "\n";
    } else if (asMarkdown) {
        for (std::size_t i = 0; i < libraries.size(); ++i) {
            // What the guide's worked examples found is the page's, beside the probe's.
            std::vector<Finding> found;
            const std::string guide = guideFor(host, *libraries[i], guides, found);
            probes[i].findings.insert(probes[i].findings.end(), found.begin(), found.end());
            const std::string page = inspectMarkdown(*libraries[i], probes[i], host.config().version, old[i], guide);
            if (!outputDir.empty()) {
                writeFile(outputDir + "/" + libraryTitle(*libraries[i]) + ".md", page);
                // The page goes to a file: its findings are said here too.
                for (const Finding& f : probes[i].findings) std::cout << findingLine(libraries[i]->name, f) << "\n";
            } else {
                std::cout << (i > 0 ? "\n" : "") << page;
            }
        }
    } else {
        for (std::size_t i = 0; i < libraries.size(); ++i)
            std::cout << (i > 0 ? "\n" : "") << inspectText(*libraries[i], probes[i]);
    }
    std::vector<Finding> calls;
    for (const Probe& p : probes) calls.insert(calls.end(), p.findings.begin(), p.findings.end());
    return verdictOf(calls);
}

// The interface listing of one library, from its file or from an .api
// listing saved earlier.
ApiListing listingOf(const std::string& argument) {
    const bool saved = argument.size() > 4 && argument.compare(argument.size() - 4, 4, ".api") == 0;
    if (saved) return parseListing(readFile(argument), argument);
    Host host(hostConfig);
    loadFirst(host);
    return parseListing(simhost::apiListing(load(host, libraryPath(argument))), argument);
}

// The headers of each file, read and nothing more: no library is loaded.
int headers(const std::vector<std::string>& given, bool asJson) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    // Text and JSON are both gathered and printed after the loop, so when a later file cannot be
    // opened nothing has been shown of the earlier ones.
    std::string text;
    for (const std::string& path : librariesOrDefault(given)) {
        // The lambda lets file be initialised from inside a try block and still be in scope after
        // it; a declaration within the try would end with it.
        simhost::PluginFile file = [&] {
            try {
                return simhost::PluginFile::open(path);
            } catch (const simhost::LoadError& e) {
                throw Failure(e.what());
            }
        }();
        if (asJson)
            all.push_back(headersJson(path, file.image()));
        else
            text += (text.empty() ? "" : "\n") + headersText(path, file.image());
    }
    if (asJson)
        std::cout << jsonText(envelope("headers", {{"files", all}})) << "\n";
    else
        std::cout << text;
    return 0;
}

int api(const std::vector<std::string>& given, bool asJson) {
    const std::vector<std::string> paths = librariesOrDefault(given);
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const std::string& path : paths) {
        Host host(hostConfig);  // one at a time: two versions of one library register the same names
        loadFirst(host);
        const simhost::Library& library = load(host, path);
        const std::string listing = simhost::apiListing(library);
        if (!asJson) {
            std::cout << listing;
            continue;
        }
        nlohmann::ordered_json lines = nlohmann::ordered_json::array();
        for (std::size_t at = 0; at < listing.size();) {
            const std::size_t end = listing.find('\n', at);
            lines.push_back(listing.substr(at, end - at));
            at = end == std::string::npos ? listing.size() : end + 1;
        }
        all.push_back({{"library", libraryTitle(library)}, {"file", path}, {"records", lines}});
    }
    if (asJson) std::cout << jsonText(envelope("api", {{"libraries", all}})) << "\n";
    return 0;
}

// OLD and NEW are read completely, one after the other, before they are compared, so an error in
// either leaves stdout empty.
int compare(const std::string& before, const std::string& after, bool asJson) {
    const ApiListing old = listingOf(before);
    const ApiListing now = listingOf(after);
    const std::vector<ApiChange> changes = compareListings(old, now);
    if (asJson)
        std::cout << jsonText(compareJson(old, now, changes)) << "\n";
    else
        std::cout << compareText(old, now, changes);
    // One breaking change is enough for status 1. The report is printed before this, so it lists
    // the compatible changes as well.
    for (const ApiChange& c : changes)
        if (c.breaking) return kViolations;
    return 0;
}

int call(const std::string& libraryArgument, const std::string& target, const std::vector<std::string>& args,
         bool asJson) {
    Host host(hostConfig);
    loadFirst(host);
    const CallResult r = callMember(host, load(host, libraryPath(libraryArgument)), target, args);
    std::cout << renderCall(r, asJson ? Format::Json : Format::Text);
    return verdictOf(r.findings);
}

int datediff(const std::string& startText, const std::string& endText, const std::string& libraryArgument,
             bool asJson) {
    const DateTime start = parseDate(startText, "start");
    const DateTime end = parseDate(endText, "end");
    Host host(hostConfig);
    const Library& tempora = load(host, libraryArgument.empty() ? simhost::pluginPath("Tempora")
                                                                : libraryPath(libraryArgument));
    const Difference d = difference(host, tempora, start, end);
    if (asJson) {
        nlohmann::ordered_json j = differenceJson(d);
        j["input"] = {{"start", formatDate(start)}, {"end", formatDate(end)}};
        std::cout << jsonText(envelope("datediff", j)) << "\n";
    } else {
        std::cout << formatDate(start) << " to " << formatDate(end) << ": " << differenceText(d);
    }
    return verdictOf(d.findings);
}

// Gives a class's line in the summary, such as "1 property, 3 methods": kinds with a count of zero
// are left out, and a class with none at all gives "no members".
std::string countsOf(const Class& cls) {
    const MemberGroups g = groupMembers(cls);
    // "propert" is a stem, not a word: the loop adds "y" or "ies" to it, while the other words
    // take a plain "s". Another word with an irregular plural would need the same treatment there.
    const std::pair<std::size_t, const char*> counts[] = {
        {cls.properties.size(), "propert"}, {g.constructors.size(), "constructor"}, {g.methods.size(), "method"}, {g.shared.size(), "shared method"}, {cls.events.size(), "event"}, {cls.constants.size(), "constant"}};
    std::string out;
    for (const auto& [n, word] : counts) {
        if (n == 0) continue;
        const std::string w(word);
        out += (out.empty() ? "" : ", ") + std::to_string(n) + " " +
               (w == "propert" ? (n == 1 ? "property" : "properties") : w + (n == 1 ? "" : "s"));
    }
    return out.empty() ? "no members" : out;
}

// No command: what the four built libraries register, whether their records
// are clean, and one difference computed by Tempora.
int summary() {
    Host host(hostConfig);
    int status = 0;
    const std::string folder = simhost::pluginPath("Tempora");
    std::cout << "plughost " << PLUGHOST_VERSION << ": the four libraries in "
              << folder.substr(0, folder.find_last_of("/\\")) << ", loaded into the simulated host\n";
    const Library* tempora = nullptr;
    // Linted one by one in the one host; the types their declarations name
    // once all are loaded, since the libraries ship together and name each
    // other's classes.
    struct Linted {
        const char* name;
        LintReport report;
        const Library* library = nullptr;
        std::string failure;
    };
    std::vector<Linted> linted;
    LintOptions lintOptions;
    lintOptions.checkTypes = false;
    for (const char* name : kLibraries) {
        Linted& l = linted.emplace_back(Linted{name, {}, nullptr, {}});
        try {
            l.report = lintLibrary(host, simhost::pluginPath(name), lintOptions);
        } catch (const Failure& e) {
            l.failure = e.what();
            continue;
        }
        if (l.report.loaded) l.library = host.libraries().back();
    }
    for (Linted& l : linted)
        if (l.library != nullptr)
            for (const simhost::Finding& f : simhost::unknownTypes(*l.library, host.libraries()))
                l.report.findings.push_back(Finding::of(f));
    for (const Linted& l : linted) {
        const char* name = l.name;
        const LintReport& report = l.report;
        std::cout << "\n";
        if (!l.failure.empty()) {
            std::cout << name << ": not loaded: " << simhost::printable(l.failure) << "\n";
            status = kFailed;
            continue;
        }
        if (!report.loaded) {
            for (const Finding& f : report.findings) std::cout << findingLine(report.library, f) << "\n";
            status = kFailed;
            continue;
        }
        const Library& library = *l.library;
        if (std::string(name) == "Tempora") tempora = &library;
        const std::size_t errors = report.count(Severity::Error), warnings = report.count(Severity::Warning);
        std::cout << name << ": " << library.classes.size() << (library.classes.size() == 1 ? " class" : " classes")
                  << ", lint "
                  << (report.findings.empty() ? std::string("clean")
                                              : std::to_string(errors) + " errors, " + std::to_string(warnings) + " warnings")
                  << "\n";
        for (const Class* cls : library.classes) {
            const std::string title = simhost::printable(cls->name) + (cls->extension ? " (extension)" : "");
            std::cout << "  " << title << std::string(title.size() < 26 ? 26 - title.size() : 1, ' ')
                      << countsOf(*cls) << "\n";
        }
        if (errors > 0) status = status == 0 ? kViolations : status;
    }
    const char* const sample[] = {"2001-03-15", "2001-05-10"};
    std::cout << "\nSample difference (plughost datediff " << sample[0] << " " << sample[1] << "):\n  ";
    if (tempora == nullptr) {
        std::cout << "not available without Tempora\n";
    } else {
        try {
            const Difference d = difference(host, *tempora, parseDate(sample[0], "start"), parseDate(sample[1], "end"));
            std::cout << sample[0] << " to " << sample[1] << " = " << inWords(d) << " (Swap "
                      << (d.swap ? "true" : "false") << ")\n";
            for (const Finding& f : d.findings) std::cout << "  " << findingBody(f) << "\n";
            if (verdictOf(d.findings) != 0 && status == 0) status = kViolations;
        } catch (const Failure& e) {
            std::cout << "failed: " << e.what() << "\n";
            status = kFailed;
        }
    }
    std::cout << "\nMore: plughost inspect Tempora | plughost lint | plughost call Tempora Date.DifferenceVKZ START END | "
                 "plughost --help\n";
    return status;
}

#if defined(_WIN32)
// The command line as Windows keeps it, in UTF-16, made UTF-8: the narrow
// argv goes through a code page and loses every name outside it.
std::vector<std::string> utf8Arguments() {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    int newMode = 0;
    std::vector<std::string> args;
    if (__wgetmainargs(&count, &wide, &environment, 0, &newMode) != 0) return args;
    for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(simhost::utf8Of(wide[i]));
    return args;
}
#endif

// ---- the options before the command -------------------------------------------------

// What they mean, as bits of the set a command takes.
enum Before : unsigned {
    kTimeout = 1u << 0,
    kHostVersion = 1u << 1,
    kWith = 1u << 2,
    kAllowImport = 1u << 3,
    kMemoryGuard = 1u << 4,
};

struct BeforeOption {
    Before which;
    const char* name;
};
constexpr BeforeOption kBeforeOptions[] = {
    {kTimeout, "--timeout"},
    {kHostVersion, "--host-version"},
    {kWith, "--with"},
    {kAllowImport, "--allow-import"},
    {kMemoryGuard, "--memory-guard"},
};

bool takesValueBefore(std::string_view word) {
    return std::ranges::any_of(kBeforeOptions, [&](const BeforeOption& o) { return word == o.name; });
}

// The first word where a command belongs, when it is none: a library
// given without one ("did you mean: plughost inspect Mine.dll") or a
// command mistyped.  Empty when the command line is left to the parser.
std::string notACommand(CLI::App& app, int argc, char** argv) {
    std::vector<std::string> commands;
    for (const CLI::App* command : app.get_subcommands({})) commands.push_back(command->get_name());
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (takesValueBefore(word)) {
            ++i;  // its value
            continue;
        }
        if (word.empty() || word[0] == '-') continue;
        if (std::find(commands.begin(), commands.end(), word) != commands.end()) return {};
        const std::string_view w(word);
        if (w.ends_with(".dll") || w.ends_with(".DLL") || w.ends_with(".so") || word.find_first_of("/\\") != std::string::npos ||
            pathKind(word) == PathKind::File)
            return std::string(word).append(" is not a command; did you mean: plughost inspect ").append(word);
        // A library of this build named alone, in any case: "tempora" is Tempora.
        const auto sameLetter = [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        };
        for (const std::string_view library : kLibraries)
            if (std::ranges::equal(w, library, sameLetter))
                return std::string(word).append(" is not a command; did you mean: plughost inspect ").append(library);
        const std::string nearMiss = didYouMean(word, commands);
        if (!nearMiss.empty()) return std::string(word).append(" is not a command").append(nearMiss).append("; see plughost --help");
        return {};
    }
    return {};
}

const char* const kExamples = R"(Examples:
  plughost                                        the four built libraries at a glance
  plughost inspect Tempora                        what Tempora registers, as the host reads it
  plughost inspect --markdown Pictora             its reference page
  plughost lint path/to/Mine.dll                  what the host would trip on, with rule ids
  plughost headers path/to/Mine.dll               its headers: machine, sections, imports, exports
  plughost api Tempora > Tempora.api              the interface listing, to keep
  plughost compare Tempora.api Tempora            what changed since, breaking or compatible
  plughost call Tempora DateDifferenceVKZ.isLeapYear 2000
  plughost datediff 2001-03-15 2001-05-10         Tempora's calendar difference
  plughost check path/to/Mine.dll                 every host it may meet; exit 1 when a test fails
  plughost new Greeter                            a new plug-in project, from the kit's template
Run plughost COMMAND --help for the options of each command.)";

// ---- the commands: one row each -------------------------------------------------------

// What the command line gave, every command's options together; each row
// fills and reads its own.
struct CommandLine {
    // Before the command: taken by every command that loads a library.
    double timeout = kDefaultTimeoutSeconds;
    std::string hostVersion;
    std::vector<std::string> with, allowImport;
    simhost::MemoryGuard memoryGuard = simhost::MemoryGuard::After;

    std::vector<std::string> inspectFirst, inspectLibraries;
    bool inspectJson = false, inspectMarkdown = false, inspectProbe = false;
    std::string outputDir, guides;

    std::vector<std::string> lintLibraries;
    bool lintJson = false, rulesMarkdown = false;
    LintOptions lintOptions;

    std::vector<std::string> headerFiles;
    bool headersJson = false;

    std::vector<std::string> apiLibraries;
    bool apiJson = false;

    std::string before, after;
    bool compareJson = false;

    std::string callLibrary, callTarget;
    std::vector<std::string> callArguments;
    bool callJson = false;

    std::string start, end, library;
    bool datediffJson = false;

    check::CommandLine check;

    NewRequest newRequest;
    std::string newLanguage = "c++";
};

// How a command runs plug-in code.
enum class Runs {
    Nothing,    // none: it runs as it is
    Contained,  // the whole command as one unit in a child process (runContained)
    ByUnits,    // its own contained units: one per library (lint), one per part of a test (check)
};

struct Command {
    const char* name;  // null: the summary, which no command names
    unsigned takes;    // the options before the command that it honours (Before)
    // Why an option before the command that it does not take means nothing to it.
    const char* notTaken;
    Runs runs;
    CLI::App* (*add)(CLI::App& app, CommandLine& line);  // its subcommand and its own options
    int (*run)(CommandLine& line);
};

const char* const kLibraryHelp =
    "plug-in files, or the names Tempora, Pictora, Rolodeck, Glyphora for the built ones (default: all four)";

CLI::App* addInspect(CLI::App& app, CommandLine& line) {
    CLI::App* command = app.add_subcommand(
        "inspect",
        "Shows the registered interface of each library as the host reads it. Runs the library's start-up "
        "(REALPluginMain), which is how it registers, and none of its members unless --probe asks; --markdown "
        "also starts it afresh in a host older than 5.9, to say what such a host reads");
    command->add_option("DLL", line.inspectLibraries, kLibraryHelp);
    CLI::Option* json = command->add_flag("--json", line.inspectJson, "JSON for programs, with a schemaVersion");
    CLI::Option* markdown = command->add_flag("--markdown", line.inspectMarkdown, "Markdown reference pages");
    json->excludes(markdown);
    command->add_flag("--probe", line.inspectProbe,
                      "also call every member once, on a new object of its class, with neutral arguments: what each "
                      "answered and what the one judge of calls found of each call; exit 1 when it found an error");
    command->add_option("--output-dir", line.outputDir, "with --markdown: write one page per library, NAME.md, into this folder")
        ->needs(markdown);
    command->add_option("--guides", line.guides,
                        "with --markdown: the programmer's part of each page, DIR/NAME.md, put above the records; its "
                        "{{datediff START END}} lines are computed by the library, each call judged as --probe judges it")
        ->needs(markdown);
    command->add_option("--with", line.inspectFirst,
                        "another library loaded first, whose classes the plug-ins may name or extend; not shown (repeatable)")
        ->allow_extra_args(false);
    command->footer("Example: plughost inspect --json Tempora ./build/Mine.dll");
    return command;
}

int runInspect(CommandLine& l) {
    return inspect(l.inspectLibraries, l.inspectJson, l.inspectMarkdown, l.inspectProbe, l.outputDir, l.guides, l.inspectFirst);
}

CLI::App* addLint(CLI::App& app, CommandLine& line) {
    CLI::App* command = app.add_subcommand(
        "lint",
        "Checks what the host will trip on: the file's headers (machine, exports, imports, DLL flags, static "
        "constructors), read without loading it, then what its start-up (REALPluginMain, which runs) registers. "
        "No member is called unless --probe asks. One line per finding (library: severity: class.member "
        "(record): reason [rule]), one per rule that could not be applied (not checked), one verdict line per "
        "library and a closing summary; exit 1 when there is an error");
    LintOptions& o = line.lintOptions;
    CLI::Option* files = command->add_option("DLL", line.lintLibraries, kLibraryHelp);
    CLI::Option* json = command->add_flag("--json", line.lintJson, "JSON for programs, with a schemaVersion");
    CLI::Option* binary = command->add_flag("--binary-only", o.binaryOnly, "only the rules on the file's headers, without loading it");
    command->add_flag("--probe", o.probe,
                      "also call every member once, on a new object of its class, with neutral arguments, and report "
                      "what the one judge of calls finds of each (as check's members tests), naming the member")
        ->excludes(binary);
    command->add_option("--allow-import", o.allowedImports,
                        "a DLL the plug-in may import besides the DLLs that ship with Windows (any case; repeatable)")
        ->allow_extra_args(false);
    command->add_option("--with", o.withLibraries,
                        "another library loaded first, whose classes the plug-in's declarations may name (repeatable)")
        ->allow_extra_args(false);
    command->add_option("--sarif", o.sarif, "also write a SARIF 2.1.0 log, for code-scanning services, to FILE");
    command->add_flag("--github", o.github, "after the text, GitHub Actions workflow commands: errors first, at most 10 of each kind");
    command->add_flag("--warnings-as-errors", o.warningsAsErrors, "exit 1 on a warning too");
    addConfigOption(*command);
    command->add_flag("--rules-markdown", line.rulesMarkdown, "print the page of every rule and why the host needs it; takes no DLL")
        ->excludes(json)
        ->excludes(files);
    command->footer("Example: plughost lint /path/to/Mine.dll");
    return command;
}

int runLint(CommandLine& l) {
    if (l.rulesMarkdown) return std::cout << lintRulesMarkdown(), 0;
    LintOptions& o = l.lintOptions;
    const std::vector<std::string> paths = librariesOrDefault(l.lintLibraries);
    o.withLibraries.insert(o.withLibraries.begin(), loadedFirst.begin(), loadedFirst.end());
    for (std::string& with : o.withLibraries) with = libraryPath(with);
    o.allowedImports.insert(o.allowedImports.end(), l.allowImport.begin(), l.allowImport.end());
    // The built libraries ship together: each may name the others' classes.
    if (l.lintLibraries.empty()) o.withLibraries.insert(o.withLibraries.end(), paths.begin(), paths.end());
    return lintContained(paths, l.lintJson, o, hostConfig, l.timeout);
}

CLI::App* addHeaders(CLI::App& app, CommandLine& line) {
    CLI::App* command = app.add_subcommand(
        "headers",
        "Shows what each file's headers say, as a linker's dump does: format and machine, characteristics, "
        "sections with their flags, imports with their functions, exports. Reads the file and runs nothing of it");
    command->add_option("DLL", line.headerFiles, kLibraryHelp);
    command->add_flag("--json", line.headersJson, "JSON for programs, with a schemaVersion");
    command->footer("Example: plughost headers build/Mine.dll");
    return command;
}

int runHeaders(CommandLine& l) { return headers(l.headerFiles, l.headersJson); }

CLI::App* addApi(CLI::App& app, CommandLine& line) {
    CLI::App* command = app.add_subcommand(
        "api",
        "Prints the interface listing of each library, one line per record, as api/*.api holds it. Runs the "
        "library's start-up and none of its members");
    command->add_option("DLL", line.apiLibraries, kLibraryHelp);
    command->add_flag("--json", line.apiJson, "JSON for programs, with a schemaVersion: the listing's lines by library");
    command->footer("Example: plughost api Tempora > Tempora-1.0.api");
    return command;
}

int runApi(CommandLine& l) { return api(l.apiLibraries, l.apiJson); }

CLI::App* addCompare(CLI::App& app, CommandLine& line) {
    CLI::App* command = app.add_subcommand(
        "compare",
        "Compares two versions of an interface: what a program built against OLD meets in NEW; exit 1 when a "
        "change is breaking, 0 when all are compatible. A library given runs its start-up and none of its "
        "members; an .api listing runs nothing");
    command->add_option("OLD", line.before, "the earlier version: a plug-in file, a built library's name or an .api listing")
        ->required();
    command->add_option("NEW", line.after, "the later version, in any of the same forms")->required();
    command->add_flag("--json", line.compareJson, "JSON for programs");
    command->footer("Example: plughost compare api/Tempora.api build/win32/plugins/Tempora.dll");
    return command;
}

int runCompare(CommandLine& l) { return compare(l.before, l.after, l.compareJson); }

CLI::App* addCall(CLI::App& app, CommandLine& line) {
    CLI::App* command = app.add_subcommand(
        "call",
        "Calls one member as the host would: on a new object (constructors run), as a shared method, or as an "
        "extension method on a host object made from the first ARG; reads a property (set to ARG first when one "
        "is given) or a constant. Names are matched without regard to case, as the host language does. "
        "Arguments are read by the declared parameter types: integers (decimal, or &h, &o, &b digits), numbers, "
        "true/false, text for strings, YYYY-MM-DD[THH:MM[:SS]] for dates, nil; among overloads, the one the "
        "arguments read as. Runs the library's start-up and that one member. Shows the answer, the "
        "direct-access fields afterwards, the host calls made and every finding of the call, judged as check "
        "judges each call; exit 1 when there was one");
    command->add_option("LIBRARY", line.callLibrary, "a plug-in file or a built library's name")->required();
    command->add_option("CLASS.MEMBER", line.callTarget,
                        "the class and the member's, property's or constant's name (or a method's whole declaration)")
        ->required();
    command->add_option("ARG", line.callArguments, "the arguments, in the order of the declaration");
    command->add_flag("--json", line.callJson, "JSON for programs");
    command->footer("Example: plughost call Tempora Date.DifferenceVKZ 2001-03-15 2001-05-10");
    return command;
}

int runCall(CommandLine& l) { return call(l.callLibrary, l.callTarget, l.callArguments, l.callJson); }

CLI::App* addDatediff(CLI::App& app, CommandLine& line) {
    CLI::App* command = app.add_subcommand(
        "datediff",
        "Computes the calendar difference of two dates with Tempora's DifferenceVKZ on host dates, and shows what "
        "the one judge of calls found of each call into the library; exit 1 when there was an error");
    command->add_option("START", line.start, "start date, YYYY-MM-DD[THH:MM[:SS]]")->required();
    command->add_option("END", line.end, "end date, YYYY-MM-DD[THH:MM[:SS]]")->required();
    command->add_flag("--json", line.datediffJson, "JSON for programs");
    command->add_option("--library", line.library, "the Tempora file to use (default: the built one)");
    command->footer("Example: plughost datediff 1999-12-31T23:59:59 2000-01-01 --json");
    return command;
}

int runDatediff(CommandLine& l) { return datediff(l.start, l.end, l.library, l.datediffJson); }

CLI::App* addCheck(CLI::App& app, CommandLine& line) { return check::addCommand(app, line.check); }

int runCheck(CommandLine& l) {
    for (const std::string& with : loadedFirst) l.check.options.with.push_back(with);
    l.check.options.allowedImports = l.allowImport;
    return check::run(l.check);
}

CLI::App* addNew(CLI::App& app, CommandLine& line) {
    CLI::App* command = app.add_subcommand(
        "new",
        "Writes a new plug-in project from the kit's template: one class named NAME, its CMake project, its "
        "tests and its CI workflow, in DIR (default: a new folder NAME), which must be new or empty. --update "
        "DIR brings a project so made to the kit's current template: each file the author left alone takes the "
        "template's change, and each file both changed is listed with that change; exit 1 when there is one");
    command->add_option("NAME", line.newRequest.name, "the class and the library: a letter, then letters, digits, underscores");
    command->add_option("DIR", line.newRequest.folder, "the folder to write, new or empty");
    command->add_option("--lang", line.newLanguage, "the language of the class's source: c++ (default) or c")
        ->check(CLI::IsMember({"c++", "c"}));
    command->add_option("--update", line.newRequest.update, "the folder of a project that plughost new wrote");
    command->footer("Example: plughost new Greeter projects/greeter");
    return command;
}

int runNew(CommandLine& l) {
    l.newRequest.language = l.newLanguage == "c" ? Language::C : Language::Cpp;
    const NewOutcome made = newProject(l.newRequest);
    std::cout << made.text;
    return made.status;
}

int runSummary(CommandLine&) { return summary(); }

// Every command, in the order --help lists them; the last row, which no
// command names, is what plughost does without one.
const Command kCommands[] = {
    {"inspect", kTimeout | kHostVersion | kWith | kMemoryGuard, "only lint and check apply the rule of imports", Runs::Contained,
     addInspect, runInspect},
    {"lint", kTimeout | kHostVersion | kWith | kAllowImport | kMemoryGuard, "", Runs::ByUnits, addLint, runLint},
    // headers reads its files in the child too, within --timeout.
    {"headers", kTimeout, "it reads the file's headers and loads nothing", Runs::Contained, addHeaders, runHeaders},
    {"api", kTimeout | kHostVersion | kWith | kMemoryGuard, "only lint and check apply the rule of imports", Runs::Contained, addApi,
     runApi},
    {"compare", kTimeout | kHostVersion | kWith | kMemoryGuard, "only lint and check apply the rule of imports", Runs::Contained,
     addCompare, runCompare},
    {"call", kTimeout | kHostVersion | kWith | kMemoryGuard, "only lint and check apply the rule of imports", Runs::Contained,
     addCall, runCall},
    {"datediff", kTimeout | kHostVersion | kMemoryGuard, "it loads Tempora alone", Runs::Contained, addDatediff, runDatediff},
    {"check", kWith | kAllowImport | kMemoryGuard,
     "it plays every host of its table, and limits each test with its own --test-timeout and the run with its "
     "own --timeout, given after the command",
     Runs::ByUnits, addCheck, runCheck},
    {"new", 0, "it writes a project and loads nothing", Runs::Nothing, addNew, runNew},
    {nullptr, kTimeout | kHostVersion | kMemoryGuard, "the summary lints the four built libraries together, as they ship",
     Runs::Contained, nullptr, runSummary},
};

// The one line of a failure of a contained command, by what failed.
int contained(const Command& command, CommandLine& line) {
    try {
        return command.run(line);
    } catch (const std::bad_alloc&) {
        // A file or plug-in that asks for more memory than any sound one
        // needs: said in words, never as the exception's name.
        std::cout.flush();
        std::cerr << "plughost: ran out of memory: the file or plug-in asks for more than this process can hold\n";
        return 2;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "plughost: " << simhost::printable(e.what()) << "\n";
        return 2;
    }
}

}  // namespace
}  // namespace plughost

int main(int argc, char** argv) try {
#if defined(_WIN32)
    // The same bytes on every platform: no CR before each LF; text is UTF-8.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments = plughost::utf8Arguments();
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    if (!arguments.empty()) {
        argc = static_cast<int>(arguments.size());
        argv = pointers.data();
    }
#endif
    using namespace plughost;
    CLI::App app{
        "Loads plug-in libraries into the simulated host: shows what they register, checks what the host "
        "would trip on, compares two versions of an interface, calls members and tries Tempora's date "
        "difference. Without a command, a summary of the four built libraries.",
        "plughost"};
    // A path such as /tmp/Mine.dll is a path, not a Windows-style option;
    // subcommands take this setting when they are made, so it comes first.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("plughost ") + PLUGHOST_VERSION);
    app.require_subcommand(0, 1);
    app.fallthrough();
    CommandLine line;
    // The options before the command: each command honours those of them
    // that mean something to it, and refuses the others.
    app.add_option("--host-version", line.hostVersion,
                   "the version of the host to play, such as 5.9 (default 2019): what REALGetRBVersion answers, and so "
                   "how it reads method records (12-byte ones below 5.9)");
    app.add_option("--timeout", line.timeout,
                   "seconds that one call into plug-in code may take before it is stopped (default 10); a run may "
                   "take 6 times that in all")
        ->check(CLI::Validator([](std::string& text) { return secondsProblem(text); }, "SECONDS"));
    app.add_option("--with", line.with,
                   "another library loaded first into every host, whose classes the libraries may name or extend "
                   "(repeatable)")
        ->allow_extra_args(false);
    app.add_option("--allow-import", line.allowImport,
                   "a DLL the plug-ins may import besides the DLLs that ship with Windows, for lint and check (any "
                   "case; repeatable)")
        ->allow_extra_args(false);
    app.add_option("--memory-guard", line.memoryGuard,
                   "where the host puts an inaccessible page beside each object it hands to plug-in code, so that a "
                   "write or read past its data, or into it once destroyed, faults where it happens: after the data "
                   "(default), before it (an underrun faults), or off (objects on the host's own heap, for a "
                   "plug-in whose objects would use up the address space)")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, simhost::MemoryGuard>{{"after", simhost::MemoryGuard::After},
                                                        {"before", simhost::MemoryGuard::Before},
                                                        {"off", simhost::MemoryGuard::Off}},
            CLI::ignore_case));
    app.footer(kExamples);

    std::vector<std::pair<const Command*, CLI::App*>> commands;
    for (const Command& c : kCommands)
        if (c.add != nullptr) commands.emplace_back(&c, c.add(app, line));

    if (const std::string wrong = notACommand(app, argc, argv); !wrong.empty()) {
        std::cerr << "plughost: " << simhost::printable(wrong) << "\n";
        return 2;
    }
    // plughost.toml's options go in where the command line gives none.
    std::vector<std::string> words(argv, argv + argc);
    const reports::Config config = applyConfig(app, words);
    std::vector<char*> configured;
    configured.reserve(words.size());
    for (std::string& w : words) configured.push_back(w.data());
    line.lintOptions.accepts = line.check.options.accepts = config.accepts;
    line.lintOptions.config = line.check.options.config = config.path;
    try {
        app.parse(static_cast<int>(configured.size()), configured.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "plughost: " << e.what() << " (see plughost --help)\n";
        return 2;
    }

    const Command* chosen = &kCommands[std::size(kCommands) - 1];
    for (const auto& [row, subcommand] : commands)
        if (subcommand->parsed()) chosen = row;
    // An option before the command that means nothing to it is refused, never ignored.
    for (const BeforeOption& o : kBeforeOptions)
        if (app.get_option(o.name)->count() > 0 && (chosen->takes & o.which) == 0) {
            std::cerr << "plughost: " << o.name << " means nothing to "
                      << (chosen->name != nullptr ? std::string(chosen->name) : std::string("the summary")) << ": "
                      << chosen->notTaken << "\n";
            return 2;
        }
    if (chosen->runs == Runs::Nothing) return chosen->run(line);
    if (app.get_option("--host-version")->count() > 0) hostConfig.version = parseHostVersion(line.hostVersion);
    hostConfig.memoryGuard = line.memoryGuard;
    line.check.options.memoryGuard = line.memoryGuard;
    for (const std::string& with : line.with) loadedFirst.push_back(libraryPath(with));
    // Relative paths mean the directory plughost was started in, whatever
    // plug-in code does to the working directory while it runs.
    simhost::holdWorkingDirectory();
    // lint contains each library on its own, check each part of each test.
    if (chosen->runs == Runs::ByUnits) return chosen->run(line);
    // Plug-in code runs in a child process, where its faults cannot take the tool down.
    return runContained(commandLimits(line.timeout), [&]() -> int { return contained(*chosen, line); });
} catch (const std::exception& e) {
    // Setting up the command line or the child process failed: one line, as for any other failure.
    std::cout.flush();
    std::cerr << "plughost: " << simhost::printable(e.what()) << "\n";
    return 2;
} catch (...) {
    std::cout.flush();
    std::cerr << "plughost: failed with an exception of unknown type\n";
    return 2;
}
