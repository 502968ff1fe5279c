// plughost: loads plug-in libraries into the simulated host and shows what
// they register (inspect), checks their records (lint) and tries Tempora's
// date difference (diff).  Results go to stdout, errors to stderr as one line.
// Exit status: 0 done, 1 lint found violations, 2 the request could not be done.
#include <cstdio>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "plughost.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace plughost {
namespace {

using simhost::Class;
using simhost::Host;
using simhost::Library;

constexpr int kViolations = 1;
constexpr int kFailed = 2;

std::vector<std::string> librariesOrDefault(const std::vector<std::string>& given) {
    std::vector<std::string> paths;
    if (given.empty())
        for (const char* name : kLibraries) paths.push_back(simhost::pluginPath(name));
    for (const std::string& g : given) paths.push_back(libraryPath(g));
    return paths;
}

Library& load(Host& host, const std::string& path) {
    try {
        return host.load(path);
    } catch (const simhost::LoadError& e) {
        throw Failure(e.what());
    }
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw Failure(path + ": cannot write");
}

int inspect(const std::vector<std::string>& given, bool asJson, bool asMarkdown, const std::string& outputDir) {
    Host host;
    std::vector<Library*> libraries;
    for (const std::string& path : librariesOrDefault(given)) libraries.push_back(&load(host, path));
    if (asJson) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (Library* l : libraries) all.push_back(inspectJson(*l, probeInertness(host, *l)));
        std::cout << jsonText(nlohmann::ordered_json{{"version", PLUGHOST_VERSION}, {"libraries", all}}) << "\n";
    } else if (asMarkdown) {
        for (std::size_t i = 0; i < libraries.size(); ++i) {
            const std::string page = inspectMarkdown(*libraries[i], probeInertness(host, *libraries[i]));
            if (!outputDir.empty()) writeFile(outputDir + "/" + libraryTitle(*libraries[i]) + ".md", page);
            else std::cout << (i > 0 ? "\n" : "") << page;
        }
    } else {
        for (std::size_t i = 0; i < libraries.size(); ++i) std::cout << (i > 0 ? "\n" : "") << inspectText(*libraries[i]);
    }
    return 0;
}

// Violations of one library's records, and protocol faults the host noticed
// while it started, as "library: class: record: what" lines.
std::vector<std::string> lintLines(Host& host, const std::string& path) {
    const std::size_t faultsBefore = host.faults().size();
    const Library& library = load(host, path);
    std::vector<std::string> lines;
    for (const simhost::Violation& v : simhost::validate(library)) lines.push_back(v.toString());
    for (std::size_t i = faultsBefore; i < host.faults().size(); ++i)
        lines.push_back(simhost::printable(library.name) + ": -: start-up: " + simhost::printable(host.faults()[i].what));
    return lines;
}

int lint(const std::vector<std::string>& given) {
    Host host;
    int status = 0;
    for (const std::string& path : librariesOrDefault(given)) {
        const std::vector<std::string> lines = lintLines(host, path);
        for (const std::string& line : lines) std::cout << line << "\n";
        if (lines.empty()) std::cout << simhost::printable(host.libraries().back()->name) << ": clean\n";
        else status = kViolations;
    }
    return status;
}

int diff(const std::string& startText, const std::string& endText, const std::string& libraryArgument,
         bool asJson) {
    const DateTime start = parseDate(startText, "start");
    const DateTime end = parseDate(endText, "end");
    Host host;
    const Library& tempora = load(host, libraryArgument.empty() ? simhost::pluginPath("Tempora")
                                                                : libraryPath(libraryArgument));
    const Difference d = difference(host, tempora, start, end);
    if (asJson) {
        nlohmann::ordered_json j = differenceJson(d);
        j["input"] = {{"start", formatDate(start)}, {"end", formatDate(end)}};
        std::cout << jsonText(j) << "\n";
    } else {
        std::cout << formatDate(start) << " to " << formatDate(end) << ": " << differenceText(d);
    }
    return 0;
}

std::string countsOf(const Class& cls) {
    const MemberGroups g = groupMembers(cls);
    const std::pair<std::size_t, const char*> counts[] = {
        {cls.properties.size(), "propert"}, {g.constructors.size(), "constructor"}, {g.methods.size(), "method"},
        {g.shared.size(), "shared method"}, {cls.events.size(), "event"},          {cls.constants.size(), "constant"}};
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
    Host host;
    int status = 0;
    const std::string folder = simhost::pluginPath("Tempora");
    std::cout << "plughost " << PLUGHOST_VERSION << ": the four libraries in "
              << folder.substr(0, folder.find_last_of("/\\")) << ", loaded into the simulated host\n";
    const Library* tempora = nullptr;
    for (const char* name : kLibraries) {
        std::cout << "\n";
        std::vector<std::string> violations;
        try {
            violations = lintLines(host, simhost::pluginPath(name));
        } catch (const Failure& e) {
            std::cout << name << ": not loaded: " << simhost::printable(e.what()) << "\n";
            status = kFailed;
            continue;
        }
        const Library& library = *host.libraries().back();
        if (std::string(name) == "Tempora") tempora = &library;
        std::cout << name << ": " << library.classes.size() << (library.classes.size() == 1 ? " class" : " classes")
                  << ", lint " << (violations.empty() ? "clean" : std::to_string(violations.size()) + " violations")
                  << "\n";
        for (const Class* cls : library.classes) {
            const std::string title = simhost::printable(cls->name) + (cls->extension ? " (extension)" : "");
            std::cout << "  " << title << std::string(title.size() < 26 ? 26 - title.size() : 1, ' ')
                      << countsOf(*cls) << "\n";
        }
        if (!violations.empty()) status = status == 0 ? kViolations : status;
    }
    const char* const sample[] = {"2001-03-15", "2001-05-10"};
    std::cout << "\nSample difference (plughost diff " << sample[0] << " " << sample[1] << "):\n  ";
    if (tempora == nullptr) {
        std::cout << "not available without Tempora\n";
    } else {
        try {
            const Difference d = difference(host, *tempora, parseDate(sample[0], "start"), parseDate(sample[1], "end"));
            std::cout << sample[0] << " to " << sample[1] << " = " << inWords(d) << " (Swap "
                      << (d.swap ? "true" : "false") << ")\n";
        } catch (const Failure& e) {
            std::cout << "failed: " << e.what() << "\n";
            status = kFailed;
        }
    }
    std::cout << "\nMore: plughost inspect Tempora | plughost lint | plughost diff START END | plughost --help\n";
    return status;
}

}  // namespace
}  // namespace plughost

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The same bytes on every platform: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    using namespace plughost;
    CLI::App app{"Loads plug-in libraries into the simulated host: shows what they register, checks their "
                 "records and tries Tempora's date difference. Without a command, a summary of the four "
                 "built libraries.",
                 "plughost"};
    app.set_version_flag("--version", PLUGHOST_VERSION);
    app.require_subcommand(0, 1);

    std::vector<std::string> inspectLibraries, lintLibraries;
    bool asJson = false, asMarkdown = false, diffJson = false;
    std::string outputDir, start, end, library;
    const char* const libraryHelp =
        "plug-in files, or the names Tempora, Pictora, Rolodeck, Glyphora for the built ones (default: all four)";

    CLI::App* inspectCommand =
        app.add_subcommand("inspect", "Shows the registered interface of each library as the host reads it");
    inspectCommand->add_option("DLL", inspectLibraries, libraryHelp);
    CLI::Option* jsonFlag = inspectCommand->add_flag("--json", asJson, "JSON for programs");
    CLI::Option* markdownFlag = inspectCommand->add_flag("--markdown", asMarkdown, "Markdown reference pages");
    jsonFlag->excludes(markdownFlag);
    inspectCommand->add_option("--output-dir", outputDir, "with --markdown: write one page per library, NAME.md, here")
        ->needs(markdownFlag);

    CLI::App* lintCommand = app.add_subcommand(
        "lint", "Checks every registered record; one line per violation (library: class: record: what), exit 1 when any");
    lintCommand->add_option("DLL", lintLibraries, libraryHelp);

    CLI::App* diffCommand = app.add_subcommand(
        "diff", "Computes the calendar difference of two dates with Tempora's DifferenceVKZ on host dates");
    diffCommand->add_option("START", start, "start date, YYYY-MM-DD[THH:MM[:SS]]")->required();
    diffCommand->add_option("END", end, "end date, YYYY-MM-DD[THH:MM[:SS]]")->required();
    diffCommand->add_flag("--json", diffJson, "JSON for programs");
    diffCommand->add_option("--library", library, "the Tempora file to use (default: the built one)");

    try {
        app.parse(argc, argv);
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

    try {
        if (inspectCommand->parsed()) return inspect(inspectLibraries, asJson, asMarkdown, outputDir);
        if (lintCommand->parsed()) return lint(lintLibraries);
        if (diffCommand->parsed()) return diff(start, end, library, diffJson);
        return summary();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "plughost: " << simhost::printable(e.what()) << "\n";
        return 2;
    }
}
