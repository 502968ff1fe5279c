// The simulated host's declaration parser on any line, in each of its three
// forms.  A line it accepts as a method or an event must be exactly what its
// parts spell in the grammar, its keywords in any case: the parser may not
// accept what it cannot account for, nor lose a part of the line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "simhost.h"

namespace {

std::string spell(const simhost::Declaration& d) {
    std::string out = d.name;
    if (d.hasParameterList) {
        out += "(";
        for (std::size_t i = 0; i < d.parameters.size(); ++i) {
            const simhost::Parameter& p = d.parameters[i];
            if (i > 0) out += ", ";
            out += p.name + (p.isArray ? "()" : "") + " as " + p.type + (p.defaultsToNil ? "=nil" : "");
        }
        out += ")";
    }
    if (!d.resultType.empty()) out += " as " + d.resultType;
    return out;
}

// The parts are copied from the line as written; only the keywords " as "
// and "=nil" may stand in another case there than spell() writes them.
bool sameButForCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(bytes), size);
    for (simhost::Form form : {simhost::Form::Method, simhost::Form::Event, simhost::Form::Constant}) {
        std::string error;
        const auto parsed = simhost::parseDeclaration(line, form, &error);
        if (!parsed) {
            if (error.empty()) {
                std::fprintf(stderr, "refused without a reason: \"%.*s\"\n", static_cast<int>(size), line.data());
                std::abort();
            }
            continue;
        }
        if (parsed->text != line || parsed->name.empty()) std::abort();
        if (form == simhost::Form::Constant) continue;
        if (form == simhost::Form::Event && !parsed->resultType.empty()) std::abort();
        const std::string spelled = spell(*parsed);
        if (!sameButForCase(spelled, line)) {
            std::fprintf(stderr, "accepted \"%.*s\" but its parts spell \"%s\"\n", static_cast<int>(size), line.data(),
                         spelled.c_str());
            std::abort();
        }
    }
    return 0;
}
