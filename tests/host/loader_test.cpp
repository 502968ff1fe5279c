// A test plug-in loaded the way a host loads one, with a fake resolver: the
// start-up order, the records it hands over, and its members binding the
// host services lazily.  Every test loads the library afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fake_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

using PluginMain = void (*)(void* (*)(const char*));

// Builds the path from the program's own location and not the working directory: for
// /build/loader_test and BindingProbe it gives /build/BindingProbe.so.
std::string besideThisProgram(const std::string& file) {
    char path[4096] = {};
#if defined(_WIN32)
    GetModuleFileNameA(nullptr, path, sizeof path - 1);
    std::string self = path;
    return self.substr(0, self.find_last_of("\\/") + 1) + file + ".dll";
#else
    // readlink writes no final zero and returns -1 on failure, so the length is passed on by hand.
    // With an empty path find_last_of gives npos, npos + 1 is 0, and only the bare file name is
    // left.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.find_last_of('/') + 1) + file + ".so";
#endif
}

// Loads a library, calls its entry point, unloads it at the end of the test.
class LoadedPlugin {
public:
    // A library that does not load, or lacks the entry point, leaves main_ null without throwing;
    // start() checks for that.
    explicit LoadedPlugin(const std::string& path) {
#if defined(_WIN32)
        handle_ = LoadLibraryA(path.c_str());
        if (handle_) main_ = reinterpret_cast<PluginMain>(
                         reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle_), "REALPluginMain")));
#else
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) main_ = reinterpret_cast<PluginMain>(dlsym(handle_, "REALPluginMain"));
#endif
    }
    // Unloading makes the records and function addresses in fakeHost invalid, so nothing may read
    // them afterwards.
    ~LoadedPlugin() {
#if defined(_WIN32)
        if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
        if (handle_) dlclose(handle_);
#endif
    }
    PluginMain main() const { return main_; }

private:
    void* handle_ = nullptr;
    PluginMain main_ = nullptr;
};

// The function type is built from the argument types exactly as passed, with no conversion to a
// declared parameter. Hence the casts at the calls: a bare nullptr would give std::nullptr_t in
// place of void*.
template <class R, class... A>
R callNative(NativeFunction f, A... args) {
    return reinterpret_cast<R (*)(A...)>(f)(args...);
}

class Loader : public ::testing::Test {
protected:
    void SetUp() override { fakeHost = FakeHost{}; }

    // Starts a fresh copy of the probe; the records stay valid until the test ends.
    void start() {
        plugin_ = std::make_unique<LoadedPlugin>(besideThisProgram("BindingProbe"));
        ASSERT_NE(plugin_->main(), nullptr) << "BindingProbe does not load or lacks REALPluginMain";
        startPlugin(plugin_->main());
    }
    // A failed ASSERT ends start() but not the test that called it; at(0) then throws in place of
    // reading past the end.
    const ClassDefinition& probe() const { return *fakeHost.registered.at(0); }
    NativeFunction method(std::size_t i, bool legacy = false) const { return readMethods(probe(), legacy).at(i).function; }

    std::unique_ptr<LoadedPlugin> plugin_;
};

TEST_F(Loader, StartsInTheFixedOrderAndHandsOverItsRecords) {
    start();
    EXPECT_EQ(fakeHost.asked, (std::vector<std::string>{"RegisterPluginVersion", "PluginRegisterClass",
                                                        "REALGetRBVersion", "PluginRegisterClassExtension"}));
    ASSERT_EQ(fakeHost.registered.size(), 1u);
    ASSERT_EQ(fakeHost.extensions.size(), 1u);
    const ClassDefinition& c = probe();
    EXPECT_EQ(c.formatVersion, 9u);
    EXPECT_STREQ(c.className, "ProbeVKZ");
    EXPECT_EQ(c.dataOffset, 0u);
    EXPECT_EQ(c.propertyCount, 1u);
    EXPECT_EQ(c.properties[0].getter, DIRECT_ACCESS);
    EXPECT_EQ(c.methodCount, 4u);
    EXPECT_EQ(c.eventCount, 1u);
    EXPECT_EQ(c.constantCount, 1u);
    EXPECT_EQ(c.sharedMethodCount, 1u);
    EXPECT_STREQ(fakeHost.extensions[0]->className, "Date");
    // Shared methods get no instance argument, so 21 is the whole argument list; the instance
    // methods below are called with an object pointer first.
    EXPECT_EQ(callNative<std::int32_t>(c.sharedMethods[0].function, std::int32_t{21}), 42);
}

TEST_F(Loader, OldHostReadsTwelveByteRecordsInTheSameOrder) {
    fakeHost.version = 5.5;
    start();
    const auto methods = readMethods(probe(), true);
    ASSERT_EQ(methods.size(), 4u);
    // The first and last of the four rows show that the record size and the order hold through the
    // table.
    EXPECT_EQ(methods[0].declaration, "Retain(other as Date)");
    EXPECT_EQ(methods[3].declaration, "Make as ProbeVKZ");
    EXPECT_EQ(readMethods(*fakeHost.extensions[0], true).at(0).declaration, "ProbeYear as integer");
}

TEST_F(Loader, MembersBindServicesAtFirstUseAndRetryANullAnswer) {
    fakeHost.nullFirst["REALLockObject"] = 1;
    start();
    EXPECT_EQ(std::count(fakeHost.asked.begin(), fakeHost.asked.end(), "REALLockObject"), 0);
    int date = 0;
    const std::string lock = "REALLockObject(" + objectText(&date) + ")";
    // Method 0 is Retain(other as Date): a null instance, then the object to be locked.
    callNative<void>(method(0), static_cast<void*>(nullptr), static_cast<void*>(&date));
    EXPECT_EQ(std::count(fakeHost.calls.begin(), fakeHost.calls.end(), lock), 0) << "a null slot has no effect";
    callNative<void>(method(0), static_cast<void*>(nullptr), static_cast<void*>(&date));
    EXPECT_EQ(std::count(fakeHost.asked.begin(), fakeHost.asked.end(), "REALLockObject"), 2);
    EXPECT_EQ(fakeHost.calls.back(), lock);
}

TEST_F(Loader, PropertyReadWithoutTheServiceLeavesTheIntegerAlone) {
    fakeHost.absent = {"REALGetPropValueInt"};
    start();
    int date = 0;
    // Method 2 returns its integer: 1234 when the read leaves it alone, 42 when the fake host
    // fills it in.
    EXPECT_EQ(callNative<std::int32_t>(method(2), static_cast<void*>(nullptr), static_cast<void*>(&date)), 1234);
}

TEST_F(Loader, PropertyReadFailureWithGarbageInTheRegisterIsAFailure) {
    fakeHost.propertyAnswer = 0xFFFFFF00u;
    start();
    int date = 0;
    EXPECT_EQ(callNative<std::int32_t>(method(2), static_cast<void*>(nullptr), static_cast<void*>(&date)), 1234);
    // The answer is read at each call, so changing it between two calls of the loaded method is
    // enough.
    fakeHost.propertyAnswer = 0x00000001u;
    EXPECT_EQ(callNative<std::int32_t>(method(2), static_cast<void*>(nullptr), static_cast<void*>(&date)), 42);
}

TEST_F(Loader, HostWithoutRegistrationServicesLoadsAndRegistersNothing) {
    fakeHost.absent = {"RegisterPluginVersion", "PluginRegisterClass", "PluginRegisterClassExtension", "REALGetRBVersion"};
    start();
    EXPECT_TRUE(fakeHost.registered.empty());
    EXPECT_TRUE(fakeHost.extensions.empty());
    EXPECT_TRUE(fakeHost.calls.empty());
}

}  // namespace
