// The loader and its platform functions: plug-in files opened once, regular
// files only, read whole through the open file and identified by it, and
// that open file handed to the platform loader.  See PluginFile (simhost.h)
// and loader.h.
#include "loader.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <string_view>

#include "plugin_memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#endif

namespace simhost {

namespace {

std::string tooLarge(const std::string& path) {
    return path + ": larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MiB, not a plug-in";
}

// Said when the path names another file by the time the loader has it.
constexpr const char* kChangedUnderfoot =
    "the path names another file than the one read (the file was replaced, or a link on its path was swapped, "
    "while plughost had it); not loaded";

}  // namespace

#if defined(_WIN32)

namespace {

// Dependencies beside the DLL and in the system folder, never in the current
// directory; both flags come with Windows 8 (and with an update of 7).
#if !defined(LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR)
constexpr DWORD LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x00000100;
#endif
#if !defined(LOAD_LIBRARY_SEARCH_SYSTEM32)
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;
#endif

std::string windowsError(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = text != nullptr ? utf8Of(text) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "Windows error " + std::to_string(code) : out + " (Windows error " + std::to_string(code) + ")";
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

std::optional<FileIdentity> identityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The identity of the file at a path, opened for its attributes only, which
// no other opener's sharing can deny.
std::optional<FileIdentity> identityAt(const std::wstring& path) {
    Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return h.valid() ? identityOf(h.get()) : std::nullopt;
}

// "a pipe" for \\.\pipe\NAME (or \\?\pipe\NAME), "a device" for any other
// name under \\.\ but a drive's path (\\.\C:\...); null for a file name.
const char* deviceNamespaceKind(const std::wstring& path) {
    const auto startsWith = [&path](std::wstring_view prefix) {
        if (path.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (towlower(path[i]) != towlower(prefix[i])) return false;
        return true;
    };
    if (startsWith(L"\\\\.\\pipe\\") || startsWith(L"\\\\?\\pipe\\")) return "a pipe";
    if (!startsWith(L"\\\\.\\")) return nullptr;
    const bool drive = path.size() >= 7 && iswalpha(path[4]) && path[5] == L':' && path[6] == L'\\';
    return drive ? nullptr : "a device";
}

HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

void closeNative(std::intptr_t native) {
    if (native != -1) CloseHandle(handleOf(native));
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) { return identityAt(widePath(absolutePath(path))); }

PluginFile PluginFile::open(const std::string& path) {
    PluginFile file;
    file.path_ = path;
    if (path.empty()) throw LoadError(path + ": no such file");
    file.absolutePath_ = simhost::absolutePath(path);
    const std::wstring full = widePath(file.absolutePath_);
    // A name in the device namespace is never opened: opening a pipe would
    // connect to its server, and a device may wait for ever.
    if (const char* kind = deviceNamespaceKind(full)) throw LoadError(path + ": not a regular file (" + kind + ")");
    // Attributes first: nothing but a file on disk is opened.
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
            throw LoadError(path + ": no such file");
        throw LoadError(path + ": not a readable regular file (" + windowsError(code) + ")");
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw LoadError(path + ": not a regular file (a directory)");
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) throw LoadError(path + ": not a regular file (a device)");
    // Held with writes and deletes (renames included) denied for as long as
    // the host has it, so that nothing replaces it before the loader maps it.
    const HANDLE h = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION)
            throw LoadError(path + ": cannot be held for reading: another program has it open for writing or deleting");
        throw LoadError(path + ": not a readable regular file (" + windowsError(code) + ")");
    }
    file.handle_ = reinterpret_cast<std::intptr_t>(h);
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK)
        throw LoadError(path + ": not a regular file (" + (type == FILE_TYPE_PIPE ? "a pipe" : "a device") + ")");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) throw LoadError(path + ": cannot be read (" + windowsError(GetLastError()) + ")");
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxImageFileBytes) throw LoadError(tooLarge(path));
    if (const auto identity = identityOf(h)) file.identity_ = *identity;
    file.bytes_.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < file.bytes_.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(file.bytes_.size() - done, 1u << 20));
        if (!ReadFile(h, file.bytes_.data() + done, want, &got, nullptr))
            throw LoadError(path + ": cannot be read (" + windowsError(GetLastError()) + ")");
        if (got == 0) break;
        done += got;
    }
    file.bytes_.resize(done);
    file.image_ = readImage(file.bytes_);
    return file;
}

std::optional<std::string> residentLibrary(const FileIdentity& identity) {
    // K32EnumProcessModules is in kernel32 from Windows 7 on; asked for by
    // name so that no other DLL is needed.
    using Enumerate = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
    const auto enumerate = reinterpret_cast<Enumerate>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "K32EnumProcessModules")));
    if (enumerate == nullptr) return std::nullopt;
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!enumerate(GetCurrentProcess(), modules.data(), bytes, &needed)) return std::nullopt;
        if (needed <= bytes) break;
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
    modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
    for (HMODULE module : modules) {
        std::wstring name(32768, L'\0');
        const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0 || n >= name.size()) continue;
        name.resize(n);
        if (identityAt(name) == identity) return utf8Of(name);
    }
    return std::nullopt;
}

namespace {

// Why the platform loader refused the file, in words.
std::string refusedInWords(const PluginFile& file, DWORD code) {
    if (code == ERROR_MOD_NOT_FOUND) {
        // Which import is missing: not in the system folder, not beside the plug-in.
        wchar_t system[MAX_PATH];
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        const std::string& path = file.absolutePath();
        const std::wstring folder = widePath(path.substr(0, path.find_last_of("/\\") + 1));
        for (const std::string& dll : file.image().imports) {
            const std::wstring name = widePath(dll);
            const std::wstring places[] = {std::wstring(system, n < MAX_PATH ? n : 0) + L"\\" + name, folder + name};
            bool found = GetModuleHandleW(name.c_str()) != nullptr;
            for (const std::wstring& place : places) found = found || GetFileAttributesW(place.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!found)
                return "needs " + dll + ", which is " + (isSystemDll(dll) ? "a system DLL this system lacks" : "neither a system DLL nor beside it");
        }
        return "a DLL it needs cannot be found (" + windowsError(code) + ")";
    }
    if (code == ERROR_DLL_INIT_FAILED) return "its start-up code (DllMain) refused to load";
    if (code == ERROR_PROC_NOT_FOUND) return "a function it imports is missing from one of the DLLs it needs";
    return "not a loadable library (" + windowsError(code) + ")";
}

void* openLibrary(const PluginFile& file, std::string& error) {
    const std::wstring path = widePath(file.absolutePath());
    const UINT savedMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    DWORD code = GetLastError();
    if (module == nullptr && code == ERROR_INVALID_PARAMETER) {
        // A system without those flags: the file's own folder first all the same.
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        code = GetLastError();
    }
    SetErrorMode(savedMode);
    if (module == nullptr) {
        error = refusedInWords(file, code);
        return nullptr;
    }
    // The module must be the file held open: its path may have named
    // another file by the time the loader opened it.
    std::wstring name(32768, L'\0');
    const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    name.resize(n < name.size() ? n : 0);
    if (identityAt(name.empty() ? path : name) != file.identity()) {
        FreeLibrary(module);
        error = kChangedUnderfoot;
        return nullptr;
    }
    return reinterpret_cast<void*>(module);
}

void* findExport(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

}  // namespace

#else

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a plain file";
}

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The first library the image needs that the loader could not find, in words.
std::string missingDependency(const Image& image, const std::string& loaderText) {
    for (const std::string& name : image.needed)
        if (loaderText.find(name) != std::string::npos) return "needs " + name + ", which cannot be found";
    return {};
}

void closeNative(std::intptr_t native) {
    if (native != -1) close(static_cast<int>(native));
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    if (stat(absolutePath(path).c_str(), &st) != 0) return std::nullopt;
    return identityOf(st);
}

PluginFile PluginFile::open(const std::string& path) {
    PluginFile file;
    file.path_ = path;
    if (path.empty()) throw LoadError(path + ": no such file");
    file.absolutePath_ = simhost::absolutePath(path);
    struct stat st {};
    if (stat(file.absolutePath_.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw LoadError(path + ": no such file");
        throw LoadError(path + ": cannot be read (" + std::strerror(errno) + ")");
    }
    if (!S_ISREG(st.st_mode)) throw LoadError(path + ": not a regular file (" + kindOf(st.st_mode) + ")");
    // Non-blocking, in case the name was swapped for a FIFO since the stat.
    const int fd = ::open(file.absolutePath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw LoadError(path + ": cannot be read (" + std::strerror(errno) + ")");
    file.handle_ = fd;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw LoadError(path + ": not a regular file (" + kindOf(st.st_mode) + ")");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxImageFileBytes) throw LoadError(tooLarge(path));
    file.identity_ = identityOf(st);
    file.bytes_.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < file.bytes_.size()) {
        const ssize_t got = read(fd, file.bytes_.data() + done, file.bytes_.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw LoadError(path + ": cannot be read (" + std::strerror(errno) + ")");
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    file.bytes_.resize(done);
    file.image_ = readImage(file.bytes_);
    return file;
}

// From the process's mappings, which name each mapped file by device and
// inode: the names the dynamic loader keeps may be /proc/self/fd/N, which
// means another file once that descriptor is closed.
std::optional<std::string> residentLibrary(const FileIdentity& identity) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        char perms[5] = {};
        unsigned deviceMajor = 0, deviceMinor = 0;
        unsigned long long inode = 0;
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%*x-%*x %4s %*x %x:%x %llu %n", perms, &deviceMajor, &deviceMinor, &inode,
                        &pathAt) < 4 ||
            perms[2] != 'x' || inode == 0)
            continue;
        if (FileIdentity{static_cast<std::uint64_t>(makedev(deviceMajor, deviceMinor)), inode} != identity) continue;
        return pathAt > 0 ? line.substr(static_cast<std::size_t>(pathAt)) : std::string();
    }
    return std::nullopt;
}

namespace {

void* openLibrary(const PluginFile& file, std::string& error) {
    // The path must still name the file read; the loader is then handed
    // the descriptor it was read through, so nothing can swap it after.
    struct stat st {};
    if (stat(file.absolutePath().c_str(), &st) != 0 || identityOf(st) != file.identity()) {
        error = kChangedUnderfoot;
        return nullptr;
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(file.nativeHandle());
    const bool procMounted = stat(byDescriptor.c_str(), &st) == 0 && identityOf(st) == file.identity();
    const std::string& name = procMounted ? byDescriptor : file.absolutePath();
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
    const char* why = dlerror();
    std::string text = why != nullptr ? why : "unknown";
    for (std::size_t at; procMounted && (at = text.find(byDescriptor)) != std::string::npos;)
        text.replace(at, byDescriptor.size(), file.absolutePath());
    error = missingDependency(file.image(), text);
    if (error.empty()) error = "not a loadable library (" + text + ")";
    return nullptr;
}

void* findExport(void* handle, const char* name) { return dlsym(handle, name); }

void closeLibrary(void* handle) { dlclose(handle); }

}  // namespace

#endif

PluginFile::PluginFile(PluginFile&& other) noexcept
    : path_(std::move(other.path_)),
      absolutePath_(std::move(other.absolutePath_)),
      identity_(other.identity_),
      bytes_(std::move(other.bytes_)),
      image_(std::move(other.image_)),
      handle_(other.handle_) {
    other.handle_ = -1;
}

PluginFile& PluginFile::operator=(PluginFile&& other) noexcept {
    if (this == &other) return *this;
    closeNative(handle_);
    path_ = std::move(other.path_);
    absolutePath_ = std::move(other.absolutePath_);
    identity_ = other.identity_;
    bytes_ = std::move(other.bytes_);
    image_ = std::move(other.image_);
    handle_ = other.handle_;
    other.handle_ = -1;
    return *this;
}

PluginFile::~PluginFile() { closeNative(handle_); }

std::string PluginFile::refusal() const {
    if (std::string why = hostRefusal(image_); !why.empty()) return why;
    if (image_.findExport("REALPluginMain") != nullptr) return {};
    for (const ImageExport& e : image_.exports)
        if (e.plainName == "REALPluginMain")
            return "no export REALPluginMain (it exports " + e.name +
                   ", a decorated name: declare it extern \"C\" with the C convention)";
    return "no export REALPluginMain";
}

OpenedPlugin openPlugin(const PluginFile& file) {
    OpenedPlugin opened;
    void* handle = openLibrary(file, opened.error);
    if (handle == nullptr) return opened;
    auto main = reinterpret_cast<PluginMain>(findExport(handle, "REALPluginMain"));
    if (main == nullptr) {
        closeLibrary(handle);
        opened.error = "no export REALPluginMain";
        return opened;
    }
    opened.handle = handle;
    opened.main = main;
    return opened;
}

void closePlugin(void* handle) {
    if (handle != nullptr) closeLibrary(handle);
    forgetPluginMemory();
}

}  // namespace simhost
