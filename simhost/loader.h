// The loader: from a file name to a loaded library and its entry point, with
// the platform's own functions kept here and nowhere else.  Exactly the file
// named is loaded:
//
//  - A path is made absolute against the current directory first, so that a
//    bare name ("libz.so.1", "Mine.dll") means the file in the current
//    directory and never one that the platform loader's search order would
//    find (the system's library, a namesake beside the program).
//  - Only a regular file is read; a FIFO, a device or a directory is refused
//    without opening it for a blocking read, and on Windows a name in the
//    device namespace (\\.\pipe\NAME, \\.\NUL) is refused without opening
//    it at all.
//  - The file is read whole into memory (at most kMaxImageFileBytes) and its
//    identity taken from the open file: device and inode, or on Windows the
//    volume serial number and file index.  Two spellings of one file have one
//    identity.
//  - Paths are UTF-8; on Windows they are converted to wide characters and
//    opened and loaded through the wide functions, and the loader is asked to
//    search the named file's own folder for its dependencies
//    (LOAD_WITH_ALTERED_SEARCH_PATH).
//
// Every refusal is a LoadError whose text starts with the path as given:
// "PATH: no such file", "PATH: not a regular file (a FIFO)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image.h"
#include "simhost.h"

namespace simhost {

struct FileIdentity {
    std::uint64_t device = 0;  // st_dev; on Windows the volume serial number
    std::uint64_t index = 0;   // st_ino; on Windows the file index
    bool operator==(const FileIdentity&) const = default;
};

struct LibraryFile {
    std::string path;          // as given
    std::string absolutePath;  // UTF-8, what the loader is handed
    FileIdentity identity;
    std::vector<std::uint8_t> bytes;
};

// `path` made absolute against the current directory, without resolving
// links; "" stays "".
std::string absolutePath(const std::string& path);

// Reads the file named, as described above.  Throws LoadError.
LibraryFile readLibraryFile(const std::string& path);

// readImage of the file, read as readLibraryFile reads it.  Throws LoadError.
Image readImageFile(const std::string& path);

// A file read by readLibraryFile whose headers the host accepts
// (hostRefusal) and which exports REALPluginMain, so that the loader is never
// handed a file it would fault on or a library that is no plug-in.  Throws
// LoadError: "PATH: truncated: ...", "PATH: no export REALPluginMain".
struct CheckedLibrary {
    LibraryFile file;
    Image image;
};
CheckedLibrary checkLibraryFile(const std::string& path);

// The path, as the platform loader knows it, of a library mapped into this
// process that is the file with this identity; nullopt when none is.
std::optional<std::string> residentLibrary(const FileIdentity& identity);

struct OpenedPlugin {
    void* handle = nullptr;     // null: not loaded, see error
    PluginMain main = nullptr;  // REALPluginMain
    std::string error;          // why not, without the path: "needs libfoo.so.1, which cannot be found", ...
};

// Hands a checked file to the platform loader by its absolute path (dlopen
// with RTLD_NOW, or LoadLibraryExW with the altered search path, so that the
// file's own folder is searched for what it imports) and finds REALPluginMain.
OpenedPlugin openPlugin(const CheckedLibrary& checked);
void closePlugin(void* handle);

}  // namespace simhost
