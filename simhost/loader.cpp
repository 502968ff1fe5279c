// The loader and its platform functions.
#include "loader.h"

#include "plugin_memory.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace simhost {

namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string& error) {
    const UINT savedMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path.c_str());
    SetErrorMode(savedMode);
    if (module == nullptr) error = "not a loadable library (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
}
void* findExport(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
bool alreadyResident(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }
#else
void* openLibrary(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = std::string("not a loadable library (") + (why != nullptr ? why : "unknown") + ")";
    }
    return handle;
}
void* findExport(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
bool alreadyResident(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}
#endif

}  // namespace

OpenedPlugin openPlugin(const std::string& path) {
    OpenedPlugin opened;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        opened.error = "no such file";
        return opened;
    }
    // A library that is still in the process keeps the static state of its
    // earlier start-up (binding slots, rewritten records): not a fresh load.
    if (alreadyResident(path)) {
        opened.error = "still loaded in this process from an earlier start-up, so its static state is not fresh";
        return opened;
    }
    void* handle = openLibrary(path, opened.error);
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
