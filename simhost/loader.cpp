// The loader and its platform functions: absolute paths, regular files only,
// read whole and checked, identified by device and inode (file index on
// Windows), loaded by their absolute path.  See loader.h.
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
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace simhost {

namespace {

std::string tooLarge(const std::string& path) {
    return path + ": larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MiB, not a plug-in";
}

}  // namespace

#if defined(_WIN32)

namespace {

std::wstring fullPath(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    out.resize(written < n ? written : 0);
    return out.empty() ? path : out;
}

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

HANDLE openForReading(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string absolutePath(const std::string& path) { return path.empty() ? path : utf8Of(fullPath(widePath(path))); }

LibraryFile readLibraryFile(const std::string& path) {
    LibraryFile file;
    file.path = path;
    if (path.empty()) throw LoadError(path + ": no such file");
    const std::wstring full = fullPath(widePath(path));
    file.absolutePath = utf8Of(full);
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
    Handle h(openForReading(full));
    if (!h.valid()) throw LoadError(path + ": not a readable regular file (" + windowsError(GetLastError()) + ")");
    const DWORD type = GetFileType(h.get());
    if (type != FILE_TYPE_DISK)
        throw LoadError(path + ": not a regular file (" + (type == FILE_TYPE_PIPE ? "a pipe" : "a device") + ")");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h.get(), &size)) throw LoadError(path + ": cannot be read (" + windowsError(GetLastError()) + ")");
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxImageFileBytes) throw LoadError(tooLarge(path));
    if (const auto identity = identityOf(h.get())) file.identity = *identity;
    file.bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < file.bytes.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(file.bytes.size() - done, 1u << 20));
        if (!ReadFile(h.get(), file.bytes.data() + done, want, &got, nullptr))
            throw LoadError(path + ": cannot be read (" + windowsError(GetLastError()) + ")");
        if (got == 0) break;
        done += got;
    }
    file.bytes.resize(done);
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
        Handle h(openForReading(name));
        if (!h.valid()) continue;
        if (identityOf(h.get()) == identity) return utf8Of(name);
    }
    return std::nullopt;
}

namespace {

void* openLibrary(const LibraryFile& file, const Image& image, std::string& error) {
    const UINT savedMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExW(widePath(file.absolutePath).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = GetLastError();
    SetErrorMode(savedMode);
    if (module != nullptr) return reinterpret_cast<void*>(module);
    if (code == ERROR_MOD_NOT_FOUND) {
        // Which import is missing: not in the system folder, not beside the plug-in.
        wchar_t system[MAX_PATH];
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        const std::wstring folder = widePath(file.absolutePath.substr(0, file.absolutePath.find_last_of("/\\") + 1));
        for (const std::string& dll : image.imports) {
            const std::wstring name = widePath(dll);
            const std::wstring places[] = {std::wstring(system, n < MAX_PATH ? n : 0) + L"\\" + name, folder + name};
            bool found = GetModuleHandleW(name.c_str()) != nullptr;
            for (const std::wstring& place : places) found = found || GetFileAttributesW(place.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!found) {
                error = "needs " + dll + ", which is neither a system DLL nor beside it";
                return nullptr;
            }
        }
        error = "a DLL it needs cannot be found (" + windowsError(code) + ")";
    } else if (code == ERROR_DLL_INIT_FAILED) {
        error = "its start-up code (DllMain) refused to load";
    } else if (code == ERROR_PROC_NOT_FOUND) {
        error = "a function it imports is missing from one of the DLLs it needs";
    } else {
        error = "not a loadable library (" + windowsError(code) + ")";
    }
    return nullptr;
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

// The first library the image needs that the loader could not find, in words.
std::string missingDependency(const Image& image, const std::string& loaderText) {
    for (const std::string& name : image.needed)
        if (loaderText.find(name) != std::string::npos) return "needs " + name + ", which cannot be found";
    return {};
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::string cwd(4096, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE || cwd.size() > (1u << 20)) return path;
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd + (cwd.size() > 1 ? "/" : "") + path;
}

LibraryFile readLibraryFile(const std::string& path) {
    LibraryFile file;
    file.path = path;
    file.absolutePath = absolutePath(path);
    if (path.empty()) throw LoadError(path + ": no such file");
    struct stat st {};
    if (stat(file.absolutePath.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw LoadError(path + ": no such file");
        throw LoadError(path + ": cannot be read (" + std::strerror(errno) + ")");
    }
    if (!S_ISREG(st.st_mode)) throw LoadError(path + ": not a regular file (" + kindOf(st.st_mode) + ")");
    // Non-blocking, in case the name was swapped for a FIFO since the stat.
    Descriptor fd(open(file.absolutePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw LoadError(path + ": cannot be read (" + std::strerror(errno) + ")");
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw LoadError(path + ": not a regular file (" + kindOf(st.st_mode) + ")");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxImageFileBytes) throw LoadError(tooLarge(path));
    file.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    file.bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < file.bytes.size()) {
        const ssize_t got = read(fd.get(), file.bytes.data() + done, file.bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw LoadError(path + ": cannot be read (" + std::strerror(errno) + ")");
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    file.bytes.resize(done);
    return file;
}

std::optional<std::string> residentLibrary(const FileIdentity& identity) {
    struct Search {
        FileIdentity identity;
        std::optional<std::string> found;
    } search{identity, std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
            struct stat st {};
            if (stat(info->dlpi_name, &st) != 0) return 0;
            if (FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} !=
                s->identity)
                return 0;
            s->found = info->dlpi_name;
            return 1;
        },
        &search);
    return search.found;
}

namespace {

void* openLibrary(const LibraryFile& file, const Image& image, std::string& error) {
    void* handle = dlopen(file.absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
    const char* why = dlerror();
    const std::string text = why != nullptr ? why : "unknown";
    error = missingDependency(image, text);
    if (error.empty()) error = "not a loadable library (" + text + ")";
    return nullptr;
}

void* findExport(void* handle, const char* name) { return dlsym(handle, name); }

void closeLibrary(void* handle) { dlclose(handle); }

}  // namespace

#endif

OpenedPlugin openPlugin(const CheckedLibrary& checked) {
    OpenedPlugin opened;
    void* handle = openLibrary(checked.file, checked.image, opened.error);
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

Image readImageFile(const std::string& path) {
    const LibraryFile file = readLibraryFile(path);
    return readImage(file.bytes);
}

CheckedLibrary checkLibraryFile(const std::string& path) {
    CheckedLibrary checked{readLibraryFile(path), {}};
    checked.image = readImage(checked.file.bytes);
    if (const std::string why = hostRefusal(checked.image); !why.empty()) throw LoadError(path + ": " + why);
    if (checked.image.findExport("REALPluginMain") == nullptr) {
        std::string decorated;
        for (const ImageExport& e : checked.image.exports)
            if (e.plainName == "REALPluginMain") decorated = e.name;
        throw LoadError(path + ": no export REALPluginMain" +
                        (decorated.empty() ? std::string()
                                           : " (it exports " + decorated +
                                                 ", a decorated name: declare it extern \"C\" with the C convention)"));
    }
    return checked;
}

}  // namespace simhost
