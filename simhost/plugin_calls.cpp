// Calls into plug-in code, announced (see plugin_calls.h).
#include "plugin_calls.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace simhost {

namespace {
// Not owned: setting another watch deletes nothing, so a watch must outlive its time here.
// callPluginCode reads this pointer once per call, so entering() and returned() of one call reach
// the same watch even if it is replaced in between.
PluginCallWatch* g_watch = nullptr;
}  // namespace

void setPluginCallWatch(PluginCallWatch* watch) { g_watch = watch; }
PluginCallWatch* pluginCallWatch() { return g_watch; }

void announceMapped(std::string_view library, std::uintptr_t code) {
    if (g_watch != nullptr) g_watch->mapped(library, code);
}

std::string describeCurrentException() {
    std::string type = "an exception of unknown type";
    if (const std::type_info* info = abi::__cxa_current_exception_type()) {
        int status = 0;
        // The demangler returns a malloc'd buffer, hence std::free as the deleter.
        // "St13runtime_error" becomes "std::runtime_error"; if demangling fails, the mangled name
        // is used.
        std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(info->name(), nullptr, nullptr, &status), std::free);
        type = status == 0 && plain ? plain.get() : info->name();
    }
    try {
        // Rethrowing is how the handlers below get at the object and its what(). With no exception
        // being handled, this would call std::terminate. The caller's exception stays current
        // afterwards, so callPluginCode can still pass it on.
        throw;
    } catch (const std::exception& e) {
        return type + ": " + e.what();
    } catch (...) {
        return type;
    }
}

std::string PluginCall::describe() const {
    switch (kind) {
#if defined(_WIN32)
    case CallKind::Load: return "DllMain, a TLS callback or a static constructor";
    case CallKind::Unload: return "DllMain, a TLS callback, a static destructor or an atexit handler";
#else
    case CallKind::Load: return "a static constructor";
    case CallKind::Unload: return "a static destructor or an atexit handler";
#endif
    case CallKind::StartUp: return "REALPluginMain";
    case CallKind::Constructor: return std::string(className) + " constructor";
    case CallKind::Destructor: return std::string(className) + " destructor";
    // Leaves the switch for the plain "Class.member" form at the end.
    case CallKind::Member: break;
    case CallKind::Getter: return std::string(className) + "." + std::string(member) + " getter";
    case CallKind::Setter: return std::string(className) + "." + std::string(member) + " setter";
    }
    return std::string(className) + "." + std::string(member);
}

Place PluginCall::place() const {
    // Starts out as a plain member call, which the cases then adjust: a getter of Width keeps the
    // kind MemberCall and becomes "Width getter", while a constructor changes the kind and drops
    // the member.
    Place at{PlaceKind::MemberCall, std::string(className), 0, std::string(member)};
    switch (kind) {
    case CallKind::StartUp:
    case CallKind::Load:
    case CallKind::Unload: return {};
    case CallKind::Constructor: at.kind = PlaceKind::Constructor, at.member.clear(); break;
    case CallKind::Destructor: at.kind = PlaceKind::Destructor, at.member.clear(); break;
    case CallKind::Member: break;
    case CallKind::Getter: at.member += " getter"; break;
    case CallKind::Setter: at.member += " setter"; break;
    }
    return at;
}

}  // namespace simhost
