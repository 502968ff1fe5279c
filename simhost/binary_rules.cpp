// The binary rules: what the host's process will trip on in a plug-in file,
// read from its headers (image.h) before anything is loaded.  Each finding
// names a row of the rule table (rules.cpp).
#include <algorithm>
#include <cctype>

#include "image.h"
#include "simhost.h"

namespace simhost {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// DLLs that every Windows system has, by their lower-case names.
bool isSystemDll(std::string_view name) {
    static const char* const kSystem[] = {
        "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
        "oleaut32.dll", "msvcrt.dll", "ntdll.dll", "comctl32.dll", "comdlg32.dll", "ws2_32.dll",
        "winmm.dll", "version.dll", "shlwapi.dll", "rpcrt4.dll", "imm32.dll", "uxtheme.dll",
        "crypt32.dll", "secur32.dll", "winspool.drv", "psapi.dll", "bcrypt.dll", "dbghelp.dll"};
    const std::string l = lower(std::string(name));
    if (l.rfind("api-ms-win-", 0) == 0) return true;
    return std::find_if(std::begin(kSystem), std::end(kSystem), [&](const char* s) { return l == s; }) != std::end(kSystem);
}

namespace {

std::uint32_t word32(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// GNU ld places the constructor list in .text: -1, the constructors, 0, and
// right after it the destructor list in the same form.  Answers the number of
// constructors of the first such pair whose entries all point into executable
// sections, or -1 when there is none (an image not linked by ld).
long constructorCount(const Image& image, const std::vector<std::uint8_t>& bytes, std::uint64_t imageBase) {
    const auto isCode = [&](std::uint32_t va) {
        if (va < imageBase) return false;
        const ImageSection* s = image.sectionAt(va - imageBase);
        return s != nullptr && s->executable;
    };
    for (const ImageSection& s : image.sections) {
        if (!s.executable || s.fileSize < 16 || s.fileOffset + s.fileSize > bytes.size()) continue;
        const std::uint64_t end = s.fileOffset + (s.fileSize & ~std::uint64_t{3});
        for (std::uint64_t at = s.fileOffset; at + 16 <= end; at += 4) {
            if (word32(bytes, at) != 0xFFFFFFFFu) continue;
            // One list: -1, entries into code, 0.  Answers the end, or 0.
            const auto list = [&](std::uint64_t from, long& count) -> std::uint64_t {
                count = 0;
                for (std::uint64_t p = from + 4; p + 4 <= end; p += 4) {
                    const std::uint32_t w = word32(bytes, p);
                    if (w == 0) return p + 4;
                    if (!isCode(w) || count > 4096) return 0;
                    ++count;
                }
                return 0;
            };
            long constructors = 0, destructors = 0;
            const std::uint64_t afterConstructors = list(at, constructors);
            if (afterConstructors == 0 || afterConstructors + 8 > end || word32(bytes, afterConstructors) != 0xFFFFFFFFu)
                continue;
            if (list(afterConstructors, destructors) == 0) continue;
            return constructors;
        }
    }
    return -1;
}

// The preferred load address from the PE optional header, which the image
// reader leaves out; 0 when the header is not whole.
std::uint64_t imageBaseOf(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 0x40) return 0;
    const std::uint64_t pe = word32(bytes, 0x3C);
    const std::uint64_t optional = pe + 24;
    if (optional + 32 > bytes.size()) return 0;
    const std::uint16_t magic = static_cast<std::uint16_t>(bytes[optional] | bytes[optional + 1] << 8);
    return magic == 0x10B ? word32(bytes, optional + 28) : 0;  // PE32 only: the host's kind
}

class BinaryJudge {
public:
    explicit BinaryJudge(BinaryJudgement& out) : out_(out) {}

    void add(Rule rule, std::string reason) { out_.findings.push_back(Finding{rule, {}, std::move(reason)}); }

    // Answers whether the file is a library the host could load at all.
    bool machine(const Image& image) {
        const char* kind = image.format == ImageFormat::PE ? "DLL" : "shared object";
        if (image.format == ImageFormat::Neither) {
            add(Rule::BinaryMachine, "not a Windows DLL: the file is neither PE nor ELF");
            return false;
        }
        if (image.is64Bit || image.machine == ImageMachine::X86_64) {
            add(Rule::BinaryMachine, std::string("a 64-bit ") + kind + ": the host loads 32-bit plug-ins");
            return false;
        }
        if (!image.fault.empty()) {
            add(Rule::BinaryMachine, "the headers are broken (" + image.fault + ")");
            return false;
        }
        if (image.format == ImageFormat::PE && !image.sharedLibrary) {
            add(Rule::BinaryMachine, "a Windows program, not a DLL");
            return false;
        }
        if (image.format == ImageFormat::ELF && !image.sharedLibrary) {
            add(Rule::BinaryMachine, "an ELF file but not a shared object");
            return false;
        }
        if (image.machine != ImageMachine::I386) {
            add(Rule::BinaryMachine, std::string("a ") + kind + " for " + machineName(image) +
                                         ": the host loads i386 plug-ins");
            return false;
        }
        return true;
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
            for (std::size_t i = 0; i < others.size() && i < 5; ++i) names += (i ? ", " : "") + others[i];
            if (others.size() > 5) names += ", ...";
            add(Rule::BinaryExports, std::to_string(others.size()) + (others.size() == 1 ? " export" : " exports") +
                                         " besides REALPluginMain (" + names + "): export nothing else");
        }
        if (image.exportsByOrdinalOnly != 0)
            add(Rule::BinaryExports, std::to_string(image.exportsByOrdinalOnly) + " exports by ordinal only: export nothing else");
    }

    void windows(const Image& image, const std::vector<std::uint8_t>& bytes) {
        for (const std::string& dll : image.imports)
            if (!isSystemDll(dll)) add(Rule::BinaryImports, "needs " + dll + ", which is not a system DLL; link it statically");
        if (!image.dynamicBase)
            add(Rule::BinaryDynamicBase, "DYNAMIC_BASE is not set: link with --dynamicbase");
        else if (image.relocationsStripped || !image.hasRelocations)
            add(Rule::BinaryDynamicBase, "DYNAMIC_BASE is set but the relocations are stripped: the DLL cannot be moved");
        if (!image.nxCompatible) add(Rule::BinaryNxCompat, "NX_COMPAT is not set: link with --nxcompat");
        // With DWARF unwind tables (.eh_frame) the C++ runtime is linked in,
        // and it brings constructors of its own (the unwinder's frame
        // registration, the exception allocator's pool) that a linked image
        // cannot tell from the plug-in's; such an image is left to the check
        // of the plug-in's object files, and the report says so.
        bool unwindTables = false;
        for (const ImageSection& section : image.sections) unwindTables = unwindTables || section.name == ".eh_frame";
        if (unwindTables) {
            out_.notChecked.push_back(
                {Rule::BinaryStaticConstructors,
                 "the DLL carries unwind tables, so the C++ runtime's own static constructors cannot be told from "
                 "the plug-in's; check its object files"});
            return;
        }
        const long constructors = constructorCount(image, bytes, imageBaseOf(bytes));
        if (constructors < 0) {
            out_.notChecked.push_back({Rule::BinaryStaticConstructors,
                                       "the DLL has no constructor list as GNU ld lays it out; check its object files"});
            return;
        }
        if (constructors > 0)
            add(Rule::BinaryStaticConstructors,
                std::to_string(constructors) + (constructors == 1 ? " static constructor" : " static constructors") +
                    " in the constructor list: the C runtime runs them under the loader lock, and without it they never "
                    "run; make the records constant-initialised data");
    }

private:
    BinaryJudgement& out_;
};

}  // namespace

BinaryJudgement judgeBinary(const Image& image, const std::vector<std::uint8_t>& bytes) {
    BinaryJudgement out;
    BinaryJudge judge(out);
    out.loadable = judge.machine(image);
    if (!out.loadable) return out;
    judge.exports(image);
    if (image.format == ImageFormat::PE) judge.windows(image, bytes);
    return out;
}

}  // namespace simhost
