// Calls into plug-in code, announced: the host names each call before it
// makes it, so that a supervisor running the host in a child process can say
// which plug-in function was running when a crash, an exit or a time-out
// ended the process.
//
// Without a watch (the default) a call is just the call.  With one, the watch
// hears entering() before and returned() after each call, nested calls
// included (a destructor run by REALUnlockObject inside a member), and
// threw() when a C++ exception leaves plug-in code; the exception then goes
// on to the host's caller as before, unless the watch ends the process.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "findings.h"

namespace simhost {

struct PluginCall {
    std::string_view library;    // the path of the library whose code runs
    std::string_view className;  // empty for REALPluginMain
    // "REALPluginMain", "constructor", "destructor", a member's name, or
    // "load" and "unload": what the system loader runs of the library's
    // code (static constructors and destructors, DllMain, TLS callbacks).
    std::string_view member;
    std::string_view role;  // "", "getter" or "setter"

    // "REALPluginMain", "NSImageVKZ constructor", "DateDifferenceVKZ.Calc",
    // "NSImageVKZ.Width getter", "a static constructor"
    std::string describe() const;
    // The same as a finding's place: a class's constructor, destructor or
    // member ("Name", with " getter" or " setter" for a property's
    // accessor); the library as a whole for code of no class.
    Place place() const;
};

class PluginCallWatch {
public:
    virtual ~PluginCallWatch() = default;
    virtual void entering(const PluginCall& call) = 0;
    virtual void returned() = 0;
    virtual void threw(const std::string& what) = 0;
    // `library` is mapped, with its code at `code` (its entry point): an
    // address by which a supervisor tells that library's code from any other.
    virtual void mapped(std::string_view library, std::uintptr_t code) {
        (void)library;
        (void)code;
    }
};

// The exception being handled, in words: "std::runtime_error: what", "int".
// Only inside a catch block.
std::string describeCurrentException();

// The watch for every Host of the process; null for none.
void setPluginCallWatch(PluginCallWatch* watch);
PluginCallWatch* pluginCallWatch();

// Tells the watch, if there is one, that `library` is mapped (see mapped()).
void announceMapped(std::string_view library, std::uintptr_t code);

// Runs `f`, plug-in code, as `call`.
template <class F>
void callPluginCode(const PluginCall& call, F&& f) {
    PluginCallWatch* watch = pluginCallWatch();
    if (watch == nullptr) return f();
    watch->entering(call);
    try {
        f();
    } catch (...) {
        watch->threw(describeCurrentException());
        throw;
    }
    watch->returned();
}

}  // namespace simhost
