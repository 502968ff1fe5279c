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

// What a call into plug-in code runs.
enum class CallKind : std::uint8_t {
    StartUp,      // REALPluginMain
    Load,         // what the system loader runs of the library's code as it maps it:
                  // static constructors, DllMain, TLS callbacks
    Unload,       // and as it unmaps it: static destructors, atexit handlers, DllMain, TLS callbacks
    Constructor,  // a class's constructor
    Destructor,   // a class's destructor
    Member,       // a method, shared method or extension method
    Getter,       // a property's getter, or a method read as a property
    Setter,       // a property's setter, or a method's setter
};

struct PluginCall {
    std::string_view library;  // the path of the library whose code runs
    CallKind kind = CallKind::StartUp;
    std::string_view className;  // empty for the library's own code
    std::string_view member;     // the member's or property's name, for Member, Getter and Setter

    // The library's own code: start-up, or what the system loader runs.
    bool ofLibrary() const { return kind == CallKind::StartUp || kind == CallKind::Load || kind == CallKind::Unload; }
    // "REALPluginMain", "NSImageVKZ constructor", "DateDifferenceVKZ.Calc",
    // "NSImageVKZ.Width getter", "a static constructor"
    std::string describe() const;
    // The same as a finding's place: a class's constructor, destructor or
    // member ("Name", with " getter" or " setter" for an accessor); the
    // library as a whole for its own code.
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
