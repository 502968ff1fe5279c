// plughost lint: what the real host would trip on in a plug-in file.  The
// binary rules read the file's headers before anything is loaded; the
// registration and record rules load it into the simulated host and check
// what it registered.  Every finding names its rule, a row of kLintRules;
// docs/lint-rules.md is generated from the same rows.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "image.h"
#include "loader.h"
#include "plughost.h"

namespace plughost {

using json = nlohmann::ordered_json;

// ---- the rules ----------------------------------------------------------------

const LintRule kLintRules[] = {
    {"binary-machine", Severity::Error, "The file is a 32-bit x86 (i386) DLL.",
     "The host is a 32-bit process and maps only i386 code. A 64-bit DLL, a DLL for another processor or a "
     "file that is no DLL at all fails to load, and the host says no more than that it failed. On the Linux build "
     "of the simulated host an i386 ELF shared object stands in for the DLL."},
    {"binary-exports", Severity::Error, "The file exports exactly one function, REALPluginMain, by its plain name.",
     "The host finds the plug-in's entry by the exact name REALPluginMain. Declared with the stdcall convention it "
     "is exported as REALPluginMain@4 and not found; declared without extern \"C\" it carries a C++ mangled name. "
     "Other exports mean that the linker exported everything, internals included, which a later version cannot "
     "take back; build with -fvisibility=hidden and link with --exclude-all-symbols."},
    {"binary-imports", Severity::Error, "A Windows DLL imports only DLLs that every Windows system has.",
     "The user's machine has the system DLLs and nothing of the toolchain that built the plug-in. A plug-in that "
     "needs libstdc++-6.dll, libgcc_s_dw2-1.dll or libwinpthread-1.dll loads on the developer's machine and fails "
     "on every other; link those statically (-static -static-libgcc -static-libstdc++)."},
    {"binary-dynamic-base", Severity::Error, "A Windows DLL has DYNAMIC_BASE set and keeps its relocations.",
     "The host's process places each DLL wherever address space layout randomisation puts it. Without "
     "DYNAMIC_BASE, or with the relocations stripped, the DLL either opts out of randomisation or cannot be moved "
     "when its preferred address is taken. Link with --dynamicbase."},
    {"binary-nx-compat", Severity::Error, "A Windows DLL has NX_COMPAT set.",
     "The host runs with data execution prevention; a DLL that does not declare itself compatible with it marks "
     "the whole process as needing executable data. Link with --nxcompat."},
    {"binary-static-constructors", Severity::Error,
     "A Windows DLL linked by GNU ld without unwind tables has an empty constructor list.",
     "Static constructors run while Windows loads the DLL, under the loader lock and before the host has called "
     "REALPluginMain: nothing of the host is there yet, and a constructor that waits or loads another DLL "
     "deadlocks the host; in a DLL without the C runtime's start-up they never run at all. The registration "
     "records must be constant-initialised data. A DLL with DWARF unwind tables carries the C++ runtime's own "
     "constructors, which the linked file cannot tell from the plug-in's; for it, and for the Linux build, the "
     "build checks the plug-in's object files instead, in scripts/check-plugin-binary."},
    {"load", Severity::Error, "The simulated host loads the library and runs its REALPluginMain.",
     "A library that does not load, or whose entry the host cannot find, gives a program none of its classes. "
     "The reason is given in words: not a Windows DLL, a 64-bit DLL, a DLL it needs that is not a system DLL."},
    {"registration-no-classes", Severity::Warning, "The library registers at least one class.",
     "A plug-in that registers nothing loads and gives a program nothing: usually registerClasses was not "
     "reached, or the registration services were not bound."},
    {"registration-refused", Severity::Error, "The host accepts every class the library hands over.",
     "The host refuses a class whose name is taken, whose superclass is not registered before it, which extends "
     "a class the host does not have, whose record it was handed before, or whose record arrives with dataOffset "
     "already written (the host writes it once, at registration). A refused class is missing for every program, "
     "silently."},
    {"host-protocol", Severity::Error, "Start-up makes only calls that the host can serve.",
     "A lock or unlock of an object that does not exist or has died, or a registration outside start-up, "
     "corrupts the host's reference counts or its registry; the real host crashes later, far from the cause."},
    {"record-format-version", Severity::Error, "Every class record carries the interface version the library announced.",
     "The host reads a record by its formatVersion. A record whose version differs from the one announced "
     "through RegisterPluginVersion is read with the wrong layout."},
    {"record-string", Severity::Error, "Names and types are printable ASCII with single blanks and no blank at either end.",
     "The host matches names byte for byte and shows them to the programmer; a null, empty or garbled string "
     "makes a member that no program can name, or crashes the host that reads it."},
    {"record-reserved", Severity::Error, "Reserved words of every record are 0.",
     "The host may give these words a meaning; a record that leaves them non-zero works today and breaks on the "
     "host version that starts to read them."},
    {"record-table", Severity::Error, "A table pointer is null exactly when its count is 0.",
     "The host follows the pointer for as many records as the count says: a null pointer with a count crashes "
     "it, a pointer with a count of 0 hides a table the author meant to register."},
    {"record-declaration", Severity::Error, "Every declaration parses in the host language and a constant fits 32 bits.",
     "The host compiles each declaration line into the member a program calls; a line it cannot read makes the "
     "member missing, and a constant beyond 32 bits is cut."},
    {"record-conflict", Severity::Error, "No two members of a class share a name and parameter types.",
     "A program's call can bind to only one of them; the host takes one and the other can never be called."},
    {"record-null-function", Severity::Error, "Every method has a native function and every property a getter.",
     "The host calls the function a program's call names; a null one crashes the program at that call."},
    {"record-field-bounds", Severity::Error, "A direct-access property lies inside its class's instance data.",
     "The host reads and writes the field itself at dataOffset plus param; a field beyond the class's "
     "instanceDataSize overwrites another class's data or the object's neighbour."},
};
const std::size_t kLintRuleCount = std::size(kLintRules);

const LintRule& lintRule(std::string_view id) {
    for (const LintRule& r : kLintRules)
        if (id == r.id) return r;
    throw std::logic_error("no lint rule " + std::string(id));
}

namespace {

// ---- the binary rules -----------------------------------------------------------

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// DLLs that every Windows system has, by their lower-case names.
bool isSystemDll(const std::string& name) {
    static const char* const kSystem[] = {
        "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
        "oleaut32.dll", "msvcrt.dll", "ntdll.dll", "comctl32.dll", "comdlg32.dll", "ws2_32.dll",
        "winmm.dll", "version.dll", "shlwapi.dll", "rpcrt4.dll", "imm32.dll", "uxtheme.dll",
        "crypt32.dll", "secur32.dll", "winspool.drv", "psapi.dll", "bcrypt.dll", "dbghelp.dll"};
    const std::string l = lower(name);
    if (l.rfind("api-ms-win-", 0) == 0) return true;
    return std::find_if(std::begin(kSystem), std::end(kSystem), [&](const char* s) { return l == s; }) != std::end(kSystem);
}

std::uint32_t word32(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// GNU ld places the constructor list in .text: -1, the constructors, 0, and
// right after it the destructor list in the same form.  Answers the number of
// constructors of the first such pair whose entries all point into executable
// sections, or -1 when there is none (an image not linked by ld).
long constructorCount(const simhost::Image& image, const std::vector<std::uint8_t>& bytes, std::uint64_t imageBase) {
    const auto isCode = [&](std::uint32_t va) {
        if (va < imageBase) return false;
        const simhost::ImageSection* s = image.sectionAt(va - imageBase);
        return s != nullptr && s->executable;
    };
    for (const simhost::ImageSection& s : image.sections) {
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

class Linter {
public:
    explicit Linter(LintReport& report) : report_(report) {}

    void add(const char* rule, std::string reason, std::string className = {}, std::string member = {},
             std::string record = {}) {
        report_.findings.push_back(Finding{&lintRule(rule), std::move(className), std::move(member), std::move(record),
                                           std::move(reason)});
    }

    // Answers whether the file is a library the host could load at all.
    bool machine(const simhost::Image& image) {
        using simhost::ImageFormat;
        using simhost::ImageMachine;
        const char* kind = image.format == ImageFormat::PE ? "DLL" : "shared object";
        if (image.format == ImageFormat::Neither) {
            add("binary-machine", "not a Windows DLL: the file is neither PE nor ELF");
            return false;
        }
        if (image.is64Bit || image.machine == ImageMachine::X86_64) {
            add("binary-machine", std::string("a 64-bit ") + kind + ": the host loads 32-bit plug-ins");
            return false;
        }
        if (!image.fault.empty()) {
            add("binary-machine", "the headers are broken (" + image.fault + ")");
            return false;
        }
        if (image.format == ImageFormat::PE && !image.sharedLibrary) {
            add("binary-machine", "a Windows program, not a DLL");
            return false;
        }
        if (image.format == ImageFormat::ELF && !image.sharedLibrary) {
            add("binary-machine", "an ELF file but not a shared object");
            return false;
        }
        if (image.machine != ImageMachine::I386) {
            add("binary-machine", std::string("a ") + kind + " for " + simhost::machineName(image) +
                                      ": the host loads i386 plug-ins");
            return false;
        }
        return true;
    }

    void exports(const simhost::Image& image) {
        std::vector<std::string> others;
        bool found = false;
        for (const simhost::ImageExport& e : image.exports) {
            if (e.linkerSymbol) continue;
            if (e.name == "REALPluginMain" && !e.decorated) {
                found = true;
                if (e.data) add("binary-exports", "REALPluginMain is exported as data, not as a function");
                if (e.forwarded) add("binary-exports", "REALPluginMain is forwarded to another DLL");
                continue;
            }
            if (e.plainName == "REALPluginMain") {
                found = true;
                add("binary-exports", "REALPluginMain is exported decorated, as " + e.name +
                                          ": declare it extern \"C\" with the C calling convention");
                continue;
            }
            others.push_back(e.name);
        }
        if (!found) add("binary-exports", "no export REALPluginMain: the host finds no entry");
        if (!others.empty()) {
            std::string names;
            for (std::size_t i = 0; i < others.size() && i < 5; ++i) names += (i ? ", " : "") + others[i];
            if (others.size() > 5) names += ", ...";
            add("binary-exports", std::to_string(others.size()) + (others.size() == 1 ? " export" : " exports") +
                                      " besides REALPluginMain (" + names + "): export nothing else");
        }
        if (image.exportsByOrdinalOnly != 0)
            add("binary-exports", std::to_string(image.exportsByOrdinalOnly) + " exports by ordinal only: export nothing else");
    }

    void windows(const simhost::Image& image, const std::vector<std::uint8_t>& bytes) {
        for (const std::string& dll : image.imports)
            if (!isSystemDll(dll)) add("binary-imports", "needs " + dll + ", which is not a system DLL; link it statically");
        if (!image.dynamicBase)
            add("binary-dynamic-base", "DYNAMIC_BASE is not set: link with --dynamicbase");
        else if (image.relocationsStripped || !image.hasRelocations)
            add("binary-dynamic-base", "DYNAMIC_BASE is set but the relocations are stripped: the DLL cannot be moved");
        if (!image.nxCompatible) add("binary-nx-compat", "NX_COMPAT is not set: link with --nxcompat");
        // With DWARF unwind tables (.eh_frame) the C++ runtime is linked in,
        // and it brings constructors of its own (the unwinder's frame
        // registration, the exception allocator's pool) that a linked image
        // cannot tell from the plug-in's; such an image is left to the check
        // of the plug-in's object files.
        bool unwindTables = false;
        for (const simhost::ImageSection& section : image.sections) unwindTables = unwindTables || section.name == ".eh_frame";
        const long constructors = unwindTables ? 0 : constructorCount(image, bytes, imageBaseOf(bytes));
        if (constructors > 0)
            add("binary-static-constructors",
                std::to_string(constructors) + (constructors == 1 ? " static constructor" : " static constructors") +
                    " in the constructor list: the C runtime runs them under the loader lock, and without it they never "
                    "run; make the records constant-initialised data");
    }

    // "method 12" and the class's name give the member as a program names it.
    static std::string memberOf(const simhost::Library& library, const simhost::Violation& v) {
        const simhost::Class* cls = nullptr;
        for (const simhost::Class* c : library.classes)
            if (c->name == v.className) {
                cls = c;
                break;
            }
        if (cls == nullptr) return {};
        const auto space = v.record.rfind(' ');
        if (space == std::string::npos) return {};
        const std::string kind = v.record.substr(0, space);
        std::size_t index = 0;
        try {
            index = std::stoul(v.record.substr(space + 1));
        } catch (const std::exception&) {
            return {};
        }
        const auto declared = [](const simhost::Declaration& d) { return d.name.empty() ? d.text : d.name; };
        if (kind == "method" && index < cls->methods.size()) return cls->methods[index].declaration.text;
        if (kind == "shared method" && index < cls->sharedMethods.size()) return cls->sharedMethods[index].declaration.text;
        if (kind == "property" && index < cls->properties.size()) return cls->properties[index].name;
        if (kind == "event" && index < cls->events.size()) return cls->events[index].text;
        if (kind == "constant" && index < cls->constants.size()) return declared(cls->constants[index]);
        return {};
    }

    void records(simhost::Host& host, const simhost::Library& library, std::size_t faultsBefore) {
        if (library.classes.empty()) add("registration-no-classes", "registers no class: a program sees nothing of it");
        for (const simhost::Violation& v : simhost::validate(library))
            add(v.rule.empty() ? "host-protocol" : v.rule.c_str(), v.what, v.className == "-" ? std::string() : v.className, memberOf(library, v), v.record);
        for (std::size_t i = faultsBefore; i < host.faults().size(); ++i)
            add("host-protocol", host.faults()[i].what, {}, {}, "start-up");
    }

private:
    LintReport& report_;
};

std::string severityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string loadFailureInWords(const std::string& path, const std::string& why) {
    // Only a bare number from the platform loader needs words.
    if (why.find("(error ") == std::string::npos) return why;
    simhost::Image image;
    try {
        image = simhost::readImageFile(path);
    } catch (const simhost::LoadError&) {
        return why;
    }
    std::string refusal = simhost::hostRefusal(image);
    if (!refusal.empty()) return refusal;
    for (const std::string& dll : image.imports)
        if (!isSystemDll(dll)) return "needs " + dll + ", which is not a system DLL";
    return why;
}

std::size_t LintReport::count(Severity s) const {
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.rule->severity == s; }));
}

LintReport lintLibrary(simhost::Host& host, const std::string& path, bool binaryOnly) {
    LintReport report;
    report.file = path;
    const auto slash = path.find_last_of("/\\");
    report.library = slash == std::string::npos ? path : path.substr(slash + 1);
    Linter linter(report);

    // The file as the host reads it; with no file to judge, the request
    // itself fails.
    std::vector<std::uint8_t> bytes;
    try {
        bytes = simhost::readLibraryFile(path).bytes;
    } catch (const simhost::LoadError& e) {
        throw Failure(e.what());
    }
    const simhost::Image image = simhost::readImage(bytes);
    if (!linter.machine(image)) return report;
    linter.exports(image);
    if (image.format == simhost::ImageFormat::PE) linter.windows(image, bytes);
    if (binaryOnly) return report;

    const std::size_t faultsBefore = host.faults().size();
    const simhost::Library* library = nullptr;
    try {
        library = &host.load(path);
    } catch (const simhost::LoadError& e) {
        std::string why = e.what();
        if (why.rfind(path + ": ", 0) == 0) why = why.substr(path.size() + 2);
        linter.add("load", loadFailureInWords(path, why));
        return report;
    }
    report.loaded = true;
    linter.records(host, *library, faultsBefore);
    return report;
}

std::string findingLine(const LintReport& report, const Finding& f) {
    using simhost::printable;
    std::string where;
    if (!f.className.empty()) where = printable(f.className) + (f.member.empty() ? "" : "." + printable(f.member));
    if (!f.record.empty() && f.record != "class") where += (where.empty() ? "" : " ") + ("(" + f.record + ")");
    return printable(report.library) + ": " + severityName(f.rule->severity) + ": " + (where.empty() ? "" : where + ": ") +
           printable(f.reason) + " [" + f.rule->id + "]";
}

std::string lintText(const std::vector<LintReport>& reports) {
    std::string out;
    std::size_t errors = 0, warnings = 0;
    for (const LintReport& r : reports) {
        for (const Finding& f : r.findings) out += findingLine(r, f) + "\n";
        if (r.findings.empty()) out += simhost::printable(r.library) + ": clean\n";
        errors += r.count(Severity::Error);
        warnings += r.count(Severity::Warning);
    }
    out += "lint: " + counted(reports.size(), "library", "libraries") + ", " + counted(errors, "error", "errors") + ", " +
           counted(warnings, "warning", "warnings") + "\n";
    return out;
}

json lintJson(const std::vector<LintReport>& reports) {
    json libraries = json::array();
    std::size_t errors = 0, warnings = 0;
    for (const LintReport& r : reports) {
        json findings = json::array();
        for (const Finding& f : r.findings) {
            const auto orNull = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
            findings.push_back({{"rule", f.rule->id},
                                {"severity", severityName(f.rule->severity)},
                                {"class", orNull(f.className)},
                                {"member", orNull(f.member)},
                                {"record", orNull(f.record)},
                                {"reason", f.reason}});
        }
        libraries.push_back({{"library", r.library},
                             {"file", r.file},
                             {"loaded", r.loaded},
                             {"errors", r.count(Severity::Error)},
                             {"warnings", r.count(Severity::Warning)},
                             {"findings", findings}});
        errors += r.count(Severity::Error);
        warnings += r.count(Severity::Warning);
    }
    return {{"schemaVersion", 1}, {"errors", errors}, {"warnings", warnings}, {"libraries", libraries}};
}

std::string lintRulesMarkdown() {
    std::ostringstream out;
    out << "# Lint rules\n\n";
    out << "<!-- Generated by `plughost lint --rules-markdown` from the tool's rule table; run scripts/update-docs "
           "after a change. -->\n\n";
    out << "`plughost lint DLL...` checks what the host will trip on in a plug-in. Each finding names its rule, "
           "in brackets at the end of the line, as `lint --json` does in its `rule` field:\n\n"
           "```\nMine.dll: error: CounterVKZ.Count as integer (method 1): function is null [record-null-function]\n```\n\n"
           "The binary rules read the file's headers, before anything is loaded; the others load the library into "
           "the simulated host and check what it registered. An error makes `lint` exit with status 1; a warning "
           "alone does not.\n\n";
    out << "| Rule | Severity | Checks |\n|---|---|---|\n";
    for (const LintRule& r : kLintRules)
        out << "| [`" << r.id << "`](#" << r.id << ") | " << severityName(r.severity) << " | " << r.checks << " |\n";
    for (const LintRule& r : kLintRules) {
        out << "\n## " << r.id << "\n\n";
        out << "Severity: " << severityName(r.severity) << ". " << r.checks << "\n\n"
            << r.why << "\n";
    }
    return out.str();
}

}  // namespace plughost
