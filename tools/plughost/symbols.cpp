// The names of code as its author wrote them: C++ symbols demangled by the
// C++ runtime's own demangler, the one the compiler that made them ships.
#include <cxxabi.h>
#include <cstdlib>
#include <memory>

#include "reports.h"

namespace plughost::reports {

std::string demangle(std::string_view symbol) {
    // A 32-bit Windows symbol table keeps C names with a leading
    // underscore, so an Itanium-mangled name may read "__ZN...".
    std::string_view mangled = symbol;
    if (mangled.rfind("__Z", 0) == 0) mangled.remove_prefix(1);
    // The demangler recurses by the name's nesting; a name no compiler
    // writes is left as it stands.
    constexpr std::size_t kLongestDemangled = 4096;
    if (mangled.rfind("_Z", 0) != 0 || mangled.size() > kLongestDemangled) return std::string(symbol);
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> plain(
        abi::__cxa_demangle(std::string(mangled).c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(symbol);
}

}  // namespace plughost::reports
