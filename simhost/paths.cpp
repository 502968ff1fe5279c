// Where the built plug-ins lie, seen from the running program: test plug-ins
// beside it, deliverables in the plugins folder next to its own; and files
// opened by UTF-8 paths on every platform.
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
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}
#endif

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string libraryTitle(std::string_view fileName) {
    for (std::string_view suffix : {".dll", ".so"})
        if (fileName.size() > suffix.size() && fileName.substr(fileName.size() - suffix.size()) == suffix)
            return std::string(fileName.substr(0, fileName.size() - suffix.size()));
    return std::string(fileName);
}

std::string pluginPath(std::string_view name) {
    return parentOf(parentOf(executablePath())) + kSeparator + "plugins" + kSeparator + std::string(name) + kSuffix;
}

std::string testPluginPath(std::string_view name) {
    return parentOf(executablePath()) + kSeparator + std::string(name) + kSuffix;
}

#if defined(_WIN32)
std::wstring widePath(std::string_view utf8) {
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
    return _wfopen(widePath(path).c_str(), widePath(mode).c_str());
}
#else
std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
#endif

}  // namespace simhost
