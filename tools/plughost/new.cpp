// plughost new: writes the kit's template plug-in project into a folder of its
// own, with the class, the library and the files named after the name given.
// The template is tools/template/, embedded at build time (template_files.cpp).
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "plughost.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace plughost {

namespace {

namespace fs = std::filesystem;

// The name the template is written with, replaced wherever it stands in a
// file's path or text.
constexpr std::string_view kTemplateName = "Counter";

// The name becomes NAME.dll, NAME.cpp and NAME.api; a file system takes 255
// bytes for one name.
constexpr std::size_t kLongestName = 251;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Type names are not case-sensitive in the host language: a class may not
// take the name of one of the host's own types in any spelling.
constexpr const char* kHostTypeNames[] = {"integer", "boolean", "double", "single", "string", "date"};
// Names Windows keeps for devices, with or without a suffix: CON.cpp opens
// the console.
constexpr const char* kDeviceNames[] = {"con", "prn", "aux", "nul"};
constexpr const char* kNumberedDeviceNames[] = {"com", "lpt"};

// Empty when `name` can name a class and its files; else why not.
std::string nameFault(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (!isLetter(name[0])) return "a name starts with a letter (A-Z, a-z)";
    for (char c : name)
        if (!isLetter(c) && !isDigit(c) && c != '_') return "a name holds only letters, digits and underscores";
    if (name.size() > kLongestName) return "a name is at most " + std::to_string(kLongestName) + " characters";
    const std::string low = lowered(name);
    for (const char* type : kHostTypeNames)
        if (low == type) return "it is the name of a host type";
    for (const char* device : kDeviceNames)
        if (low == device) return "Windows keeps it for a device";
    for (const char* device : kNumberedDeviceNames)
        if (low.size() == 4 && low.compare(0, 3, device) == 0 && low[3] >= '1' && low[3] <= '9')
            return "Windows keeps it for a device";
    return {};
}

std::string named(std::string_view text, const std::string& name) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, kTemplateName.size(), kTemplateName) == 0) {
            out += name;
            at += kTemplateName.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string shown(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return simhost::printable(std::string(reinterpret_cast<const char*>(text.data()), text.size()));
}

// Creates the file, which must not exist yet: a file that appeared in the
// folder since it was found empty is left alone.
void writeNewFile(const fs::path& path, std::string_view text) {
#if defined(_WIN32)
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
#endif
    if (fd < 0) throw Failure(shown(path) + ": cannot create: " + std::strerror(errno));
    bool written = true;
    for (std::size_t at = 0; written && at < text.size();) {
        const std::size_t chunk = std::min<std::size_t>(text.size() - at, 1u << 20);
#if defined(_WIN32)
        const int n = _write(fd, text.data() + at, static_cast<unsigned>(chunk));
#else
        const ssize_t n = write(fd, text.data() + at, chunk);
#endif
        written = n > 0;
        if (written) at += static_cast<std::size_t>(n);
    }
#if defined(_WIN32)
    const bool closed = _close(fd) == 0;
#else
    const bool closed = close(fd) == 0;
#endif
    if (!written || !closed) throw Failure(shown(path) + ": cannot write");
}

// A template path is one plain file name: it cannot lead out of the folder.
bool plainFileName(std::string_view path) {
    return !path.empty() && path != "." && path != ".." && path.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

std::string newProject(const std::string& name, const std::string& folderArgument) {
    if (const std::string fault = nameFault(name); !fault.empty())
        throw Failure("new: \"" + simhost::printable(name) + "\" cannot name a class: " + fault);
    const fs::path folder = pathOf(folderArgument.empty() ? name : folderArgument);
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) throw Failure("new: " + shown(folder) + " exists and is not a folder");
        if (!fs::is_empty(folder, error) || error)
            throw Failure("new: " + shown(folder) + " is not empty; name a new or an empty folder");
    } else if (!fs::create_directory(folder, error) || error) {
        throw Failure("new: cannot make the folder " + shown(folder) + (error ? ": " + error.message() : ""));
    }

    std::string report = "new: " + name + " in " + shown(folder) + "\n";
    for (std::size_t i = 0; i < kTemplateFileCount; ++i) {
        const TemplateFile& file = kTemplateFiles[i];
        const std::string fileName = named(file.path, name);
        if (!plainFileName(fileName)) throw Failure("new: the template holds a path that is not a file name");
        writeNewFile(folder / pathOf(fileName), named(file.text, name));
        report += "  " + shown(folder / pathOf(fileName)) + "\n";
    }
    return report + "Build and test it as " + shown(folder / "README.md") + " says.\n";
}

}  // namespace plughost
