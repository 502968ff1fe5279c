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
// Runs the parsed command, each part of each test contained on its own;
// answers the exit status.
int run(CommandLine& line);

}  // namespace plughost::check
