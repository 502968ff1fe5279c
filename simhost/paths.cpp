// Where the built plug-ins lie, seen from the running program: test plug-ins
// beside it, deliverables in the plugins folder next to its own; paths made
// absolute against the working directory a program held; and files opened by
// UTF-8 paths on every platform.
#include <cerrno>
#include <cstring>
#include <optional>

#include "simhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>  // NOLINT(modernize-deprecated-headers): PATH_MAX is POSIX, declared here
#include <unistd.h>
#endif

namespace simhost {

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
constexpr const char* kSuffix = ".dll";
// An empty string means the path could not be had. The system returns the buffer size, MAX_PATH,
// when it cuts a longer path short, so only a smaller count is taken as a whole path.
std::string executablePath() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return utf8Of(std::wstring_view(buffer, n < MAX_PATH ? n : 0));
}
#else
constexpr char kSeparator = '/';
constexpr const char* kSuffix = ".so";
std::string executablePath() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned count; a
    // failure, -1, gives an empty string.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}
#endif

// The directory relative paths mean, once a program has held one.
std::optional<std::string>& heldDirectory() {
    // Three states matter: no value until a directory is held, a path once one is, and an empty
    // string when the directory could not be read at that moment.
    static std::optional<std::string> directory;
    return directory;
}

#if defined(_WIN32)
std::wstring fullPath(const std::wstring& path) {
    // With no buffer the call answers the size needed, terminator included; the second call
    // answers the length without it. Success is therefore `written < n`, and anything else falls
    // back to the path as given.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    out.resize(written < n ? written : 0);
    return out.empty() ? path : out;
}

std::string currentDirectory() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring out(n, L'\0');
    const DWORD written = n == 0 ? 0 : GetCurrentDirectoryW(n, out.data());
    out.resize(written < n ? written : 0);
    return utf8Of(out);
}
#else
std::string currentDirectory() {
    std::string cwd(4096, '\0');
    // The buffer doubles from 4096 bytes as long as ERANGE says it is too small; the last size
    // tried is 2 MiB. Any other error gives an empty string at once.
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE || cwd.size() > (1u << 20)) return {};
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd;
}
#endif

// A bare "host" gives ".", while "/host" gives an empty string, so that appending a separator and
// a name still yields a path from the root.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// Later changes of the process's directory no longer affect absolutePath; a second call replaces
// the directory held.
void holdWorkingDirectory() { heldDirectory() = currentDirectory(); }

#if defined(_WIN32)
std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    const auto slash = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = path.size() >= 2 && path[1] == ':';
    std::string joined = path;
    // Paths with a drive, such as "C:x", and those starting with two slashes go to the system
    // unchanged. With "D:\work" held, "a.dll" becomes "D:\work\a.dll" and "\a.dll" becomes
    // "D:\a.dll".
    if (const auto& held = heldDirectory(); held && !held->empty() && !drive) {
        if (!slash(path[0]))
            joined = *held + "\\" + path;  // relative to the held directory
        else if (path.size() < 2 || !slash(path[1]))
            joined = held->substr(0, held->size() >= 2 && (*held)[1] == ':' ? 2 : 0) + path;  // rooted on its drive
    }
    return utf8Of(fullPath(widePath(joined)));
}
#else
std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    const auto& held = heldDirectory();
    const std::string base = held ? *held : currentDirectory();
    if (base.empty()) return path;
    // A base of "/" already ends in the separator, so "a.so" becomes "/a.so", not "//a.so".
    // Segments such as ".." stay in the result.
    return base + (base.size() > 1 ? "/" : "") + path;
}
#endif

std::string libraryTitle(std::string_view fileName) {
    // Both suffixes are tried on every platform. The size must exceed the suffix's, so a file
    // named just ".so" keeps its name.
    for (std::string_view suffix : {".dll", ".so"})
        if (fileName.size() > suffix.size() && fileName.substr(fileName.size() - suffix.size()) == suffix)
            return std::string(fileName.substr(0, fileName.size() - suffix.size()));
    return std::string(fileName);
}

std::string pluginPath(std::string_view name) {
    // From "/opt/x/bin/host" the two steps up give "/opt/x", and the result is
    // "/opt/x/plugins/Name.so".
    return parentOf(parentOf(executablePath())) + kSeparator + "plugins" + kSeparator + std::string(name) + kSuffix;
}

std::string testPluginPath(std::string_view name) {
    return parentOf(executablePath()) + kSeparator + std::string(name) + kSuffix;
}

#if defined(_WIN32)
std::wstring widePath(std::string_view utf8) {
    // The conversion call treats a length of zero as an error, so empty text is answered first. As
    // the length is passed explicitly, `n` counts no terminator.
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string utf8Of(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    // The narrow fopen would read the name in the process's code page, not as UTF-8, hence the
    // wide call.
    return _wfopen(widePath(absolutePath(path)).c_str(), widePath(mode).c_str());
}
#else
std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(absolutePath(path).c_str(), mode); }
#endif

}  // namespace simhost
