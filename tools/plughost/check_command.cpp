// plughost check on the command line: its options, its help and how it runs.
#include "check_command.h"

#include <algorithm>
#include <iostream>

#include "check.h"
#include "config_options.h"
#include "plughost.h"
#include "printer.h"
#include "supervisor.h"

namespace plughost::check {

namespace {

const char* const kDescription =
    "Tries each library on every host it may meet, test by test, each test contained with its own time budget. "
    "Each test is passed, failed, crashed, timed out or skipped; one line per finding, with the command line "
    "that repeats it, and a summary that lists what was skipped and why. A crash names the faulting address, the "
    "access and the nearest exported or symbol name and offset (Mine.dll!name+0x12) when the DLL has them";

// The level lines come from the level constants and levelAdds, so a new level shows up in the help
// by itself. The rest is fixed text to be kept in step by hand: the exit statuses are those
// runCheck answers, and the first example's "levels 1 to 3" holds only while the default level is
// 3.
std::string footer() {
    std::string out = "Levels (each adds to the one before):\n";
    // Both fillers are twelve characters wide, so what each level adds starts in the same column
    // whether or not the level is the default.
    for (int level = kLowestLevel; level <= kHighestLevel; ++level)
        out += "  " + std::to_string(level) + (level == kDefaultLevel ? " (default)  " : "            ") +
               levelAdds(level) + "\n";
    out +=
        "Exit status: 0 every test passed, or was skipped and one at least passed; 1 a test failed, crashed or timed "
        "out, nothing was tested, or a group named by --require was not wholly tried; 2 plughost could not run (bad "
        "arguments, a file it cannot read or that is no regular file)\n"
        "Examples:\n"
        "  plughost check Mine.dll                          levels 1 to 3\n"
        "  plughost check --level 5 --expect-neutral Mine.dll\n"
        "  plughost check --junit check.xml --json Mine.dll > check.json\n"
        "  plughost check --sarif check.sarif --github Mine.dll\n"
        "  plughost check --write-baseline accepted.toml --reason \"known, see #12\" Mine.dll; "
        "plughost check --baseline accepted.toml Mine.dll";
    return out;
}

// "binary, registration, ...": every group, for the help.
std::string groupNames() {
    std::string out;
    // The separator goes before each name but the first, which is the one met while `out` is still
    // empty: "binary", then "binary, registration". An empty table gives an empty string.
    for (const GroupDefinition& g : groupTable()) out += (out.empty() ? "" : ", ") + std::string(g.name);
    return out;
}

// A value given for --expect-neutral that names a library rather than a
// class: class names hold no dot or slash, and the built libraries' names
// are taken for libraries.
bool namesLibrary(const std::string& value) {
    // "Mine.dll" and "plugins/Mine" are libraries by their dot or slash, and "Tempora" by the list
    // of built names, matched whole and by case. A plain word such as "Date" is a class, so a
    // library file without an extension needs a slash in its path to be told apart here.
    return value.find_first_of("/\\.") != std::string::npos ||
           std::ranges::any_of(kLibraries, [&](const char* name) { return value == name; });
}

}  // namespace

// The options are bound to fields of `line` by reference and filled only when the application
// parses, so `line` must outlive the parse and stay where it is. What an option not given leaves
// behind is the field's own initialiser in Options.
CLI::App* addCommand(CLI::App& app, CommandLine& line) {
    CLI::App* command = app.add_subcommand("check", kDescription);
    Options& o = line.options;
    // CLI11 takes an empty string from a validator as acceptance and any other as the error to
    // show, so secondsProblem must answer empty for a good value. "SECONDS" is how the help names
    // the value.
    const CLI::Validator seconds([](std::string& text) { return secondsProblem(text); }, "SECONDS");
    command->add_option("DLL", line.libraries,
                        "plug-in files, or the names Tempora, Pictora, Rolodeck, Glyphora for the built ones "
                        "(default: all four)");
    command->add_option("--level", o.level,
                        std::to_string(kLowestLevel) + " to " + std::to_string(kHighestLevel) + ": which tests run (default " +
                            std::to_string(kDefaultLevel) + "); see the levels below")
        ->check(CLI::Range(kLowestLevel, kHighestLevel));
    // The value is optional, and at most one word is taken for each use: "--expect-neutral A,B
    // Mine.dll" gives the values A and B and leaves Mine.dll a library. In "--expect-neutral
    // Mine.dll" the parser cannot know better and takes the library as the value; run() sorts that
    // out. The option itself is kept because run() asks its count whether it was given at all.
    line.neutralOption = command->add_option("--expect-neutral", line.neutral,
                                             "also ask every answer to be the neutral value of its declared result (false, 0, 0.0, "
                                             "nil): of every class, or of the classes named, as --expect-neutral A,B")
                             ->expected(0, 1)
                             ->allow_extra_args(false)
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                             ->delimiter(',');
    // One value each, so that a library given after them stays a library.
    constexpr auto takeAll = CLI::MultiOptionPolicy::TakeAll;
    // Uses add up: "--test a,b --test c Mine.dll" selects a, b and c.
    command->add_option("--test", o.tests, "only these tests, by id (repeatable, or comma-separated)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(takeAll)
        ->delimiter(',');
    command->add_option("--seed", o.seed, "the seed of the random tests (default 1)");
    // The seeds count up from --seed: "--seed 5 --repeat 3" runs the sequences of seeds 5, 6 and
    // 7.
    command->add_option("--repeat", o.repeat, "run each random sequence this many times, each with the next seed")
        ->check(CLI::Range(1, 1000000));
    command->add_option("--test-timeout", o.testTimeout,
                        "seconds one test may take on one host, and any one call within it, before the test is "
                        "timed out (default 5)")
        ->check(seconds);
    command->add_option("--timeout", o.timeout,
                        "seconds the whole run may take; tests not finished by then are timed out (default 600)")
        ->check(seconds);
    command->add_flag("--json", o.json, "JSON for programs, with a schemaVersion: every test with its state, time and findings");
    command->add_option("--junit", o.junit, "also write a JUnit XML report, one testcase per test and library, to FILE");
    command->add_option("--baseline", o.baseline,
                        "findings accepted by FILE's [[accept]] entries (written by --write-baseline) do not fail "
                        "the run; one no longer seen is reported as fixed");
    command->add_option("--write-baseline", o.writeBaseline,
                        "write every finding of this run that is no warning to FILE, as [[accept]] entries that "
                        "give --reason (needed with it)");
    command->add_option("--reason", o.reason, "with --write-baseline: why the findings it lists are accepted");
    command->add_option("--sarif", o.sarif, "also write a SARIF 2.1.0 log, for code-scanning services, to FILE");
    command->add_flag("--github", o.github,
                      "after the text, GitHub Actions workflow commands: errors first, at most 10 of each kind");
    command->add_option("--exclude", o.exclude, "leave out these tests or groups (repeatable, or comma-separated)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(takeAll)
        ->delimiter(',');
    // Unlike the other repeatable options this one has no delimiter, so a path with a comma in it
    // stays one word. Each word needs its own --run-as, and their order is kept.
    command->add_option("--run-as", o.runAs,
                        "a word of the command that ran plughost, such as an emulator and plughost's path, for "
                        "the repeat lines (repeatable; the kit's ctest passes them)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(takeAll);
    addConfigOption(*command);
    command->add_option("--require", o.require,
                        "fail the run when a test of these groups was skipped or not wholly tried: all, or groups "
                        "(" +
                            groupNames() + "), comma-separated")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(takeAll)
        ->delimiter(',');
    command->add_flag("--list", line.list,
                      "list the tests, their groups, levels and purposes, and run nothing (with --json, as JSON)");
    command->add_flag("--tests-markdown", line.markdown, "print the page of every test (docs/check-tests.md)");
    command->footer(footer());
    return command;
}

// The modes that only print come first and return before any library path is worked out, so they
// need no plug-in. --tests-markdown wins over --list when both are given.
int run(CommandLine& line) {
    if (line.markdown) return std::cout << checkTestsMarkdown(), 0;
    if (line.list && line.options.json) {
        // Made as arrays outright, so that an empty table prints as [] and not null. The ordered
        // type keeps the keys as written here, id first.
        nlohmann::ordered_json tests = nlohmann::ordered_json::array(), groups = nlohmann::ordered_json::array();
        for (const TestDefinition& t : testTable())
            tests.push_back({{"id", t.id}, {"group", groupName(t.group)}, {"level", t.level}, {"purpose", t.purpose}});
        for (const GroupDefinition& g : groupTable()) groups.push_back({{"name", g.name}, {"level", g.level}});
        std::cout << jsonText(envelope("check", {{"tests", tests}, {"groups", groups}})) << "\n";
        return 0;
    }
    // Reached only without --json: this condition holds for both forms, so the JSON one has to be
    // tested before it.
    if (line.list) {
        for (const TestDefinition& t : testTable())
            std::cout << t.id << "  " << groupName(t.group) << ", level " << t.level << ": " << t.purpose << "\n";
        return 0;
    }
    // A copy, since the neutral settings are worked out below and the parsed line stays as it was.
    Options options = line.options;
    std::vector<std::string> given = line.libraries;
    options.expectNeutral = line.neutralOption != nullptr && line.neutralOption->count() > 0;
    // "--expect-neutral Date,Mine.dll" asks the class Date alone and adds Mine.dll after the
    // libraries given on their own. "--expect-neutral Mine.dll" leaves neutralClasses empty, which
    // stands for every class.
    for (const std::string& value : line.neutral) {
        if (namesLibrary(value))
            given.push_back(value);
        else
            options.neutralClasses.insert(value);
    }
    std::vector<std::string> paths;
    // The built libraries stand in only when no library was named in either place, so this must
    // follow the sorting above: "--expect-neutral Date" alone tries all of them, "--expect-neutral
    // Mine.dll" just the one.
    if (given.empty())
        for (const char* name : kLibraries) paths.push_back(simhost::pluginPath(name));
    for (const std::string& g : given) paths.push_back(libraryPath(g));
    return runCheck(paths, options);
}

}  // namespace plughost::check
