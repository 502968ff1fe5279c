// The loader: from an opened plug-in file (PluginFile, simhost.h) to a loaded
// library and its entry point, with the platform's own functions kept here
// and nowhere else.  Internal to simhost.
//
// The platform loader is handed the file that was read, not its name again:
// on Linux dlopen of /proc/self/fd/N, the descriptor the file was read
// through (so a run path's $ORIGIN means /proc/self/fd); on Windows
// LoadLibraryExW of the absolute path while the file is held open with writes
// and deletes denied, the loaded module's file then compared with it.  Its
// dependencies are searched for beside it and in the system folder only
// (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32), never
// in the current directory; on Linux where ld.so searches, which never
// includes the current directory either.
#pragma once

#include <optional>
#include <string>

#include "simhost.h"

namespace simhost {

// The path, as the platform loader knows it, of a library mapped into this
// process that is the file with this identity; nullopt when none is.
std::optional<std::string> residentLibrary(const FileIdentity& identity);

struct OpenedPlugin {
    void* handle = nullptr;     // null: not loaded, see error
    PluginMain main = nullptr;  // REALPluginMain
    std::string error;          // why not, without the path: "needs libfoo.so.1, which cannot be found", ...
};

// Hands an opened file, which refusal() accepted, to the platform loader
// (dlopen with RTLD_NOW, or LoadLibraryExW) and finds REALPluginMain.
OpenedPlugin openPlugin(const PluginFile& file);
void closePlugin(void* handle);

}  // namespace simhost
