// Where the built plug-ins lie, seen from the running program: test plug-ins
// beside it, deliverables in the plugins folder next to its own.
#include "simhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace simhost {

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
constexpr const char* kSuffix = ".dll";
std::string executablePath() {
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return std::string(buffer, n < sizeof buffer ? n : 0);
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

}  // namespace simhost
