// plughost runs every command that may call plug-in code in a child process,
// so that a plug-in that crashes, aborts, throws, exits or never returns
// becomes one line and exit status 2 rather than the end of the tool.
//
//  - The child: on Linux a fork of plughost; on Windows plughost started
//    again with the same command line and PLUGHOST_CONTAINED_STATUS naming
//    the status pipe it inherits.  It announces each call into plug-in code
//    over the status pipe (simhost's PluginCallWatch), reports crashes from
//    its own signal handlers / unhandled-exception filter (no debugger, no
//    crash dialog, no sanitizer report), and ends with an explicit "done"
//    message: a child that ends without one did not finish, whatever its
//    exit status says.
//  - The parent: relays the child's stdout and stderr when it finished, and
//    otherwise prints one line, "plughost: PATH: FUNCTION crashed (...)",
//    "... did not return within 10 s", "... ended the process (exit status
//    0) instead of returning", "... threw a C++ exception it did not catch
//    (...)".  A fault outside plug-in code is plughost's own: then the
//    child's stderr is relayed first, for its sanitizer report.
//  - The watchdog: a call into plug-in code (and any stretch of host work
//    between two announcements) may take `timeoutSeconds`; then the child is
//    killed.
#pragma once

#include <functional>

namespace plughost {

constexpr double kDefaultTimeoutSeconds = 10.0;

// Runs `command` contained, as above, and answers plughost's exit status.
int runContained(double timeoutSeconds, const std::function<int()>& command);

}  // namespace plughost
