// The binary rules: what the host's process will trip on in a plug-in file,
// read from its headers (image.h) before anything is loaded.  Each finding
// names a row of the rule table (rules.cpp).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "image.h"
#include "simhost.h"

namespace simhost {

namespace {

// Judges a plug-in file from its parsed headers and collects the results in one BinaryJudgement.
// judgeBinary runs the machine check first, and a file refused there gets that single finding and
// no further checks. Otherwise the export rules run for any format and the import, flag and
// constructor rules for PE images only. BinaryJudge holds a reference to the judgement, so its
// checks append to the same list of findings. Whether the file counts as loadable depends on the
// machine check alone; later findings do not change it.
std::string lower(std::string s) {
    // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
    // the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Whether a name is one that C++ keeps for the implementation: a name in
// namespace std (mangled "St", or one of its abbreviations "Sa", "Sb", "Ss",
// "Si", "So", "Sd"), or an identifier that starts with two underscores or
// with an underscore and a capital letter, in the first component of a
// mangled name or unmangled.
bool reservedName(std::string_view name) {
    if (name.substr(0, 2) == "_Z") {
        name.remove_prefix(2);
        if (!name.empty() && name[0] == 'N') {
            name.remove_prefix(1);
            while (!name.empty() && std::string_view("KVrRO").find(name[0]) != std::string_view::npos) name.remove_prefix(1);
        }
        if (name.size() >= 2 && name[0] == 'S' && std::string_view("tabsiod").find(name[1]) != std::string_view::npos)
            return true;
        std::size_t digits = 0;  // a source name: its length, then the identifier
        while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
        if (digits == 0) return false;
        name.remove_prefix(digits);
    }
    return name.size() >= 2 && name[0] == '_' && (name[1] == '_' || std::isupper(static_cast<unsigned char>(name[1])));
}

// The constructors that the toolchain's own runtime lists in a DLL linked
// with its start-up: libgcc's, by name, and those of the C++ runtime's
// parts.  GCC names a translation unit's constructor _GLOBAL__sub_I_ after
// the first global that the unit defines, and in the C++ runtime that is a
// name C++ keeps for the implementation (std::, __gnu_cxx::); a plug-in may
// not define such a name.
bool isRuntimeConstructor(std::string_view name) {
    static constexpr std::string_view kLibgcc[] = {
        "register_frame_ctor",   // the start files: the unwind tables handed to the unwinder
        "__gcc_register_frame",  // the same, listed directly by older start files
        "__cpu_indicator_init",  // the processor's features, for __builtin_cpu_supports
    };
    if (std::find(std::begin(kLibgcc), std::end(kLibgcc), name) != std::end(kLibgcc)) return true;
    constexpr std::string_view unit = "_GLOBAL__sub_I_";
    return name.substr(0, unit.size()) == unit && reservedName(name.substr(unit.size()));
}

class BinaryJudge {
public:
    explicit BinaryJudge(BinaryJudgement& out) : out_(out) {}

    void add(Rule rule, std::string reason) { out_.findings.push_back(Finding{rule, {}, std::move(reason)}); }

    // Answers whether the file could be a plug-in at all, in the words the
    // loader uses too.
    bool machine(const Image& image) {
        // An empty refusal text means the image is accepted.
        const std::string why = imageRefusal(image);
        if (!why.empty()) add(Rule::BinaryMachine, why);
        return why.empty();
    }

    void exports(const Image& image) {
        std::vector<std::string> others;
        bool found = false;
        for (const ImageExport& e : image.exports) {
            if (e.linkerSymbol) continue;
            if (e.name == "REALPluginMain" && !e.decorated) {
                found = true;
                if (e.data) add(Rule::BinaryExports, "REALPluginMain is exported as data, not as a function");
                if (e.forwarded) add(Rule::BinaryExports, "REALPluginMain is forwarded to another DLL");
                continue;
            }
            // A decorated entry still counts as found, so the file gets the decoration finding
            // without a second one claiming that there is no entry.
            if (e.plainName == "REALPluginMain") {
                found = true;
                add(Rule::BinaryExports, "REALPluginMain is exported decorated, as " + e.name +
                                             ": declare it extern \"C\" with the C calling convention");
                continue;
            }
            others.push_back(e.name);
        }
        if (!found) add(Rule::BinaryExports, "no export REALPluginMain: the host finds no entry");
        if (!others.empty()) {
            std::string names;
            // At most five names are listed, though the count covers them all: seven extras read
            // "7 exports besides REALPluginMain (a, b, c, d, e, ...)".
            for (std::size_t i = 0; i < others.size() && i < 5; ++i) names += (i ? ", " : "") + others[i];
            if (others.size() > 5) names += ", ...";
            add(Rule::BinaryExports, std::to_string(others.size()) + (others.size() == 1 ? " export" : " exports") +
                                         " besides REALPluginMain (" + names + "): export nothing else");
        }
        if (image.exportsByOrdinalOnly != 0)
            add(Rule::BinaryExports, std::to_string(image.exportsByOrdinalOnly) + " exports by ordinal only: export nothing else");
    }

    void windows(const Image& image, const std::vector<std::string>& allowedImports) {
        for (const std::string& dll : image.imports) {
            const bool allowed = std::find(allowedImports.begin(), allowedImports.end(), lower(dll)) != allowedImports.end();
            if (!allowed && !isSystemDll(dll))
                add(Rule::BinaryImports, "needs " + dll + ", which is not a system DLL; link it statically");
        }
        if (!image.dynamicBase)
            add(Rule::BinaryDynamicBase, "DYNAMIC_BASE is not set: link with --dynamicbase");
        else if (image.relocationsStripped || !image.hasRelocations)
            add(Rule::BinaryDynamicBase, "DYNAMIC_BASE is set but the relocations are stripped: the DLL cannot be moved");
        if (!image.nxCompatible) add(Rule::BinaryNxCompat, "NX_COMPAT is not set: link with --nxcompat");
        for (const ImageSection& s : image.sections)
            if (s.writable && s.executable)
                add(Rule::BinaryWritableCode, "section " + s.name + " is both writable and executable: " + kWritableCode);
        for (const ImageSection& s : image.sections)
            if (s.writable && (s.flags & kPeSectionShared) != 0)
                add(Rule::BinarySharedSections,
                    "section " + s.name +
                        " is shared and writable: every process that loads the DLL writes the same bytes; drop "
                        "the shared attribute");
        staticConstructors(image);
    }

    void elf(const Image& image) {
        const ImageSegment* stack = nullptr;
        for (const ImageSegment& s : image.segments)
            if (s.type == kPtGnuStack) stack = &s;
        if (stack == nullptr)
            add(Rule::BinaryNxCompat,
                "no PT_GNU_STACK program header, so the loader makes the stack executable for it: link with -z "
                "noexecstack");
        else if (stack->executable())
            add(Rule::BinaryNxCompat, "PT_GNU_STACK asks for an executable stack: link with -z noexecstack");
        for (std::size_t i = 0; i < image.segments.size(); ++i) {
            const ImageSegment& segment = image.segments[i];
            if (segment.type != kPtLoad || !segment.writable() || !segment.executable()) continue;
            std::string sections;
            for (const ImageSection& s : image.sections)
                if (s.readable && s.writable && s.executable && s.address >= segment.address &&
                    s.address - segment.address < segment.memorySize)
                    sections += (sections.empty() ? ", with section " : ", ") + s.name;
            add(Rule::BinaryWritableCode, "segment " + std::to_string(i) + " (PT_LOAD" + sections +
                                              ") is both writable and executable: " + kWritableCode);
        }
    }

private:
    static constexpr const char* kWritableCode = "a write into it becomes code that runs; keep code and data apart";
    static constexpr std::uint32_t kPeSectionShared = 0x10000000u;  // IMAGE_SCN_MEM_SHARED
    static constexpr std::uint32_t kPtLoad = 1, kPtGnuStack = 0x6474E551u;

    // The constructor list, less the C runtime's own entries.  An entry that
    // no symbol names is the plug-in's where the runtime's would be named:
    // in a file that keeps its symbols, or one without unwind tables, which
    // carries none of the runtime's.  In a stripped file with unwind tables
    // nothing tells them apart.
    void staticConstructors(const Image& image) {
        const StaticConstructors& list = image.staticConstructors;
        if (!list.found) {
            out_.notChecked.push_back({Rule::BinaryStaticConstructors,
                                       "the DLL has no constructor list as GNU ld lays it out; check its object files"});
            return;
        }
        std::vector<std::string> own;
        bool unnamed = false;
        for (const ImageConstructor& c : list.entries) {
            if (!c.name.empty() && isRuntimeConstructor(c.name)) continue;
            unnamed = unnamed || c.name.empty();
            own.push_back(c.name.empty() ? "the code at RVA " + hex(c.address) : c.name);
        }
        if (unnamed && image.unwindTables && !image.symbolTable) {
            out_.notChecked.push_back(
                {Rule::BinaryStaticConstructors,
                 "the DLL is stripped and carries unwind tables, so the C runtime's own static constructors cannot "
                 "be told from the plug-in's; run lint on the DLL before it is stripped"});
            return;
        }
        if (own.empty()) return;
        std::string names;
        for (std::size_t i = 0; i < own.size() && i < 5; ++i) names += (i ? ", " : "") + own[i];
        if (own.size() > 5) names += ", ...";
        const bool one = own.size() == 1;
        add(Rule::BinaryStaticConstructors,
            std::to_string(own.size()) + (one ? " static constructor" : " static constructors") +
                " in the constructor list (" + names + "): the C runtime runs " + (one ? "it" : "them") +
                " under the loader lock, and without it " + (one ? "it never runs" : "they never run") +
                "; make the records constant-initialised data");
    }

    BinaryJudgement& out_;
};

}  // namespace

BinaryJudgement judgeBinary(const Image& image, const std::vector<std::string>& allowedImports) {
    BinaryJudgement out;
    BinaryJudge judge(out);
    out.loadable = judge.machine(image);
    if (!out.loadable) return out;
    judge.exports(image);
    std::vector<std::string> allowed(allowedImports.size());
    std::transform(allowedImports.begin(), allowedImports.end(), allowed.begin(), lower);
    if (image.format == ImageFormat::PE)
        judge.windows(image, allowed);
    else
        judge.elf(image);
    return out;
}

}  // namespace simhost
