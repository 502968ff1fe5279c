// Output files: never the file that is being checked, and never left half
// written.  A report goes to a new file beside its target, which is renamed
// over the target only once it is whole.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "plughost.h"
#include "reports.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace plughost::reports {

namespace {

// Paths in this file's Failure messages pass through here; the file calls get the path itself.
std::string shown(const std::string& path) { return simhost::printable(path); }

// Two outputs that do not exist yet can still be one file: by the path made
// absolute and plain ("a/../b" is "b"), and on Windows without regard to case.
std::string spelling(const std::string& path) {
    // Normalizing never asks for the working directory, so without this "r.md" and its full path
    // would compare as two files.
    const std::string absolute = simhost::absolutePath(path);
    // The char8_t view makes the path class read the bytes as UTF-8 on every platform; the generic
    // form has '/' between folders, so on Windows "a\b" equals "a/b".
    const std::u8string plain =
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(absolute.data()), absolute.size()))
            .lexically_normal()
            .generic_u8string();
    std::string out(plain.begin(), plain.end());
#if defined(_WIN32)
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return out;
}

// Keeps the closing slash: "out/r.md" gives "out/", and a bare name gives an empty string, so a
// file name can be appended directly.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new file's descriptor, made with O_EXCL so that nothing else of the same
// name is ever written through: a name taken is tried again with another.
int createNew(const std::string& folder, const std::string& base, std::string& name) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        // Staying in the target's folder keeps the later rename within one directory: "out/r.md"
        // gets a name like "out/.r.md.0012ab34.tmp". The caller needs this name to rename or
        // remove the file.
        name = folder;
        name.append(".").append(base).append(".").append(suffix).append(".tmp");
#if defined(_WIN32)
        const int fd = _wopen(simhost::widePath(simhost::absolutePath(name)).c_str(),
                              _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int fd = open(simhost::absolutePath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
        // Only a name already taken is worth another try; any other error goes back at once, with
        // errno left for the caller's message.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// One call may take fewer bytes than offered, so what was taken is cut from the front and the rest
// offered again. Empty content succeeds without a write.
bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
#if defined(_WIN32)
        const int n = _write(fd, content.data(), static_cast<unsigned>(std::min<std::size_t>(content.size(), 1u << 20)));
#else
        const ssize_t n = write(fd, content.data(), content.size());
        // The signal came before any byte was written, so the same bytes are offered again.
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool renameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExW(simhost::widePath(simhost::absolutePath(from)).c_str(),
                       simhost::widePath(simhost::absolutePath(to)).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(simhost::absolutePath(from).c_str(), simhost::absolutePath(to).c_str()) == 0;
#endif
}

void removeFile(const std::string& path) {
#if defined(_WIN32)
    DeleteFileW(simhost::widePath(simhost::absolutePath(path)).c_str());
#else
    unlink(simhost::absolutePath(path).c_str());
#endif
}

}  // namespace

void refuseOutputsThatAreInputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::optional<simhost::FileIdentity> output = simhost::fileIdentity(outputs[i]);
        // Without this test, an output and an input that both lack an identity would compare
        // equal, and the output would be refused.
        if (output)
            for (const std::string& input : inputs)
                if (simhost::fileIdentity(input) == output)
                    throw Failure(shown(outputs[i]) + ": is " +
                                  (input == outputs[i] ? std::string("an input") : "the same file as " + shown(input)) +
                                  ", which a report must not overwrite; name another file");
        // Looking only at earlier outputs compares each pair once. Identity catches two names of
        // one existing file, spelling catches files not made yet.
        for (std::size_t j = 0; j < i; ++j)
            if ((output && simhost::fileIdentity(outputs[j]) == output) || spelling(outputs[j]) == spelling(outputs[i]))
                throw Failure(shown(outputs[i]) + ": named for two reports; give each its own file");
    }
}

void replaceFile(const std::string& path, std::string_view content) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary;
    const int fd = createNew(folderOf(path), base, temporary);
    if (fd < 0) throw Failure(shown(path) + ": cannot be written (" + std::strerror(errno) + ")");
    bool written = writeAll(fd, content);
#if defined(_WIN32)
    written = _commit(fd) == 0 && written;
    written = _close(fd) == 0 && written;
#else
    // Flushed before the rename, so the target's name does not come to stand for data still
    // unwritten. With `written` on the right, the descriptor is closed even after a failed write.
    written = fsync(fd) == 0 && written;
    written = close(fd) == 0 && written;
#endif
    // Saved now because removing the temporary file may change errno.
    const int error = errno;
    // After a failed write the rename is not tried, so the old target stays as it was.
    if (!written || !renameOver(temporary, path)) {
        const std::string why = written ? "cannot be replaced" : std::string("cannot be written (") + std::strerror(error) + ")";
        removeFile(temporary);
        throw Failure(shown(path) + ": " + why);
    }
}

}  // namespace plughost::reports
