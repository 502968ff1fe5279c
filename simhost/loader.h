// The loader: from a file name to a loaded library and its entry point, with
// the platform's own functions kept here and nowhere else.
#pragma once

#include <string>

#include "simhost.h"

namespace simhost {

struct OpenedPlugin {
    void* handle = nullptr;     // null: not loaded, see error
    PluginMain main = nullptr;  // REALPluginMain
    std::string error;          // why not, without the path: "no such file", ...
};

// Loads the plug-in file at `path` and finds REALPluginMain.  Checks of the
// file come before the platform's load call; a library that the process
// already holds is refused, since its static state is not fresh.
OpenedPlugin openPlugin(const std::string& path);
void closePlugin(void* handle);

}  // namespace simhost
