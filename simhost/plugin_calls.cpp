// Calls into plug-in code, announced (see plugin_calls.h).
#include "plugin_calls.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace simhost {

namespace {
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
        std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(info->name(), nullptr, nullptr, &status), std::free);
        type = status == 0 && plain ? plain.get() : info->name();
    }
    try {
        throw;
    } catch (const std::exception& e) {
        return type + ": " + e.what();
    } catch (...) {
        return type;
    }
}

std::string PluginCall::describe() const {
    // What the system loader runs of the library's own code as it maps or
    // unmaps it.
#if defined(_WIN32)
    if (member == "load") return "DllMain, a TLS callback or a static constructor";
    if (member == "unload") return "DllMain, a TLS callback, a static destructor or an atexit handler";
#else
    if (member == "load") return "a static constructor";
    if (member == "unload") return "a static destructor or an atexit handler";
#endif
    std::string out;
    if (!className.empty()) out.append(className);
    if (!member.empty()) {
        const bool lifecycle = member == "constructor" || member == "destructor";
        if (!out.empty()) out += lifecycle ? " " : ".";
        out.append(member);
    }
    if (!this->role.empty()) (out += ' ').append(this->role);
    return out;
}

Place PluginCall::place() const {
    if (className.empty()) return {};
    Place at{PlaceKind::MemberCall, std::string(className), 0, {}};
    if (member == "constructor") at.kind = PlaceKind::Constructor;
    if (member == "destructor") at.kind = PlaceKind::Destructor;
    if (at.kind == PlaceKind::MemberCall) {
        at.member = member;
        if (!role.empty()) at.member.append(" ").append(role);
    }
    return at;
}

}  // namespace simhost
