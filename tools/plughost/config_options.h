// plughost.toml on the command line: found from the current folder up or
// named by --config FILE, its options put in where the command line gives
// none, so that the command line always wins.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "reports.h"

namespace plughost {

// Adds --config FILE to a command that reads plughost.toml (lint, check).
void addConfigOption(CLI::App& command);
// Reads the configuration of the command that `arguments` (argv, the
// program first) name, when it is one that reads it, and puts the options
// it gives for that command into `arguments` after the command's name,
// each as --key=value, unless the command line gives that option itself.
// Every key must be an option of lint or check: one that is not is refused
// with the option it was likely meant for.  Answers the configuration read
// (its path empty when none was).  Throws Failure.
reports::Config applyConfig(CLI::App& app, std::vector<std::string>& arguments);

}  // namespace plughost
