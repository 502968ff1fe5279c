// plughost check as a command of the tool: main adds it and runs it.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "check.h"

namespace plughost::check {

struct CommandLine {
    std::vector<std::string> libraries;
    std::vector<std::string> neutral;  // --expect-neutral's values: classes, or libraries given after it
    CLI::Option* neutralOption = nullptr;
    bool list = false, markdown = false;
    Options options;
};

CLI::App* addCommand(CLI::App& app, CommandLine& line);
// How long one call into plug-in code may take, for the supervisor.
double watchdogSeconds(const CommandLine& line);
// Runs the parsed command; answers the exit status.
int run(CommandLine& line);

}  // namespace plughost::check
