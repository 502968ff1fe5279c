// plughost headers: what a file's headers say, as a linker's dump shows them
// (machine, characteristics, sections with their flags, imports, exports),
// from the header reader that lint and the loader use.  Nothing of the file
// is loaded or run.
#include <cstdio>
#include <sstream>

#include "plughost.h"

namespace plughost {

using json = nlohmann::ordered_json;
using simhost::Image;
using simhost::ImageFormat;
using simhost::printable;

namespace {

// Renders an Image, already read from a file's headers, as a text listing or as a JSON object.
// headersText and headersJson are the two ways in, and they share the helpers that put flag words
// into words, so both forms describe a flag alike. The image's format decides which flag table
// applies and which parts appear: imports and characteristics for PE, needed libraries and soname
// for ELF. The text form escapes the names it prints with printable and writes addresses in hex,
// while the JSON form keeps strings and numbers as the image holds them.
std::string hex(std::uint64_t v, int digits = 8) {
    char text[32];
    // The digits are a minimum width after the 0x, filled with zeros: 0x14c with 4 digits gives
    // 0x014c. A larger value is not cut, and 0 digits means no filling.
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return text;
}

// The bits of a flag word that have names, in words, and the rest in hex.
std::string bitWords(std::uint64_t word, std::initializer_list<std::pair<std::uint64_t, const char*>> names) {
    std::string out;
    // Holds the bits not yet named. Each match clears its own, and what is left is still reported,
    // so an unknown flag doesn't vanish: with the file characteristics, 0x0012 gives "executable,
    // other bits 0x10".
    std::uint64_t rest = word;
    // Words follow the order of the table: 0x2102 as file characteristics gives "executable,
    // 32-bit machine, DLL". The test for a zero bit matters because a mask of 0 would otherwise
    // match every word.
    for (const auto& [bit, name] : names)
        if ((word & bit) == bit && bit != 0) {
            out += (out.empty() ? "" : ", ") + std::string(name);
            rest &= ~bit;
        }
    if (rest != 0) out += (out.empty() ? "" : ", ") + ("other bits " + hex(rest, 0));
    return out.empty() ? "none" : out;
}

std::string characteristicsWords(const Image& image) {
    return bitWords(image.characteristics, {{0x0001, "relocations stripped"},
                                            {0x0002, "executable"},
                                            {0x0004, "line numbers stripped"},
                                            {0x0008, "symbols stripped"},
                                            {0x0020, "large addresses"},
                                            {0x0100, "32-bit machine"},
                                            {0x0200, "debug information stripped"},
                                            {0x1000, "system file"},
                                            {0x2000, "DLL"}});
}

std::string dllCharacteristicsWords(const Image& image) {
    return bitWords(image.dllCharacteristics, {{0x0020, "HIGH_ENTROPY_VA"},
                                               {0x0040, "DYNAMIC_BASE"},
                                               {0x0080, "FORCE_INTEGRITY"},
                                               {0x0100, "NX_COMPAT"},
                                               {0x0200, "NO_ISOLATION"},
                                               {0x0400, "NO_SEH"},
                                               {0x0800, "NO_BIND"},
                                               {0x1000, "APPCONTAINER"},
                                               {0x2000, "WDM_DRIVER"},
                                               {0x4000, "GUARD_CF"},
                                               {0x8000, "TERMINAL_SERVER_AWARE"}});
}

// The same bit means different things in the two formats: 0x20 is "code" in a PE section and
// "strings" in an ELF one. A PE section with 0x60000020 reads "code, execute, read". A format
// other than PE falls through to the ELF table.
std::string sectionWords(const Image& image, const simhost::ImageSection& s) {
    if (image.format == ImageFormat::PE)
        return bitWords(s.flags, {{0x00000020, "code"},
                                  {0x00000040, "initialised data"},
                                  {0x00000080, "uninitialised data"},
                                  {0x00000200, "info"},
                                  {0x00000800, "remove"},
                                  {0x02000000, "discardable"},
                                  {0x10000000, "shared"},
                                  {0x20000000, "execute"},
                                  {0x40000000, "read"},
                                  {0x80000000, "write"}});
    return bitWords(s.flags, {{0x1, "write"}, {0x2, "alloc"}, {0x4, "execute"}, {0x10, "merge"}, {0x20, "strings"}, {0x40, "info link"}, {0x400, "TLS"}});
}

std::string kindOf(const Image& image) {
    // Returns before the machine is named, so the phrase for an unrecognised file carries no
    // machine or word size.
    if (image.format == ImageFormat::Neither) return "neither PE nor ELF";
    const std::string format = image.format == ImageFormat::PE ? (image.is64Bit ? "PE32+" : "PE32")
                                                               : (image.is64Bit ? "ELF64" : "ELF32");
    // An ELF image that is not a shared library is called just an "ELF file", not a program; for
    // PE the same flag does choose between DLL and program.
    const std::string what = image.format == ImageFormat::PE ? (image.sharedLibrary ? "DLL" : "program")
                                                             : (image.sharedLibrary ? "shared object" : "ELF file");
    return format + " " + what + " for " + simhost::machineName(image) + " (machine " + hex(image.machineCode, 4) + ")";
}

// A name from the file, one line, padded to a column.
std::string column(const std::string& name, std::size_t width) {
    // The name is escaped before it is measured, since escaping can lengthen it and the padding
    // must fit what is shown. In a column of 16, ".text" gets 11 blanks; a name that fills the
    // column still gets one, so it never runs into the next field.
    std::string shown = printable(name);
    return shown + std::string(shown.size() < width ? width - shown.size() : 1, ' ');
}

}  // namespace

std::string headersText(const std::string& file, const Image& image) {
    std::ostringstream out;
    out << printable(file) << ": " << kindOf(image) << ", " << image.fileSize << " bytes\n";
    // A fault doesn't end the listing: the parts below are still printed from whatever the image
    // holds, so with this line present they may be incomplete.
    if (!image.fault.empty()) out << "  the headers break off: " << printable(image.fault) << "\n";
    if (image.format == ImageFormat::PE) {
        out << "  characteristics " << hex(image.characteristics, 4) << ": " << characteristicsWords(image) << "\n";
        out << "  DLL characteristics " << hex(image.dllCharacteristics, 4) << ": " << dllCharacteristicsWords(image) << "\n";
        // An entry point of 0 is shown as "none". The TLS directory and its callbacks are told
        // apart: without a directory the text says "none", while a directory with no callbacks
        // says "0 callbacks".
        out << "  image base " << hex(image.imageBase) << ", entry point "
            << (image.entryPoint == 0 ? std::string("none") : hex(image.entryPoint)) << ", base relocations "
            << (image.hasRelocations ? "present" : "none") << ", TLS "
            << (image.tlsDirectory ? std::to_string(image.tlsCallbacks) + (image.tlsCallbacks == 1 ? " callback" : " callbacks")
                                   : std::string("none"))
            << "\n";
    }
    if (image.format == ImageFormat::ELF && !image.soname.empty()) out << "  soname " << printable(image.soname) << "\n";
    out << "\nsections (" << image.sections.size() << ")\n";
    for (const simhost::ImageSection& s : image.sections)
        out << "  " << column(s.name, 16) << "address " << hex(s.address) << "  size " << hex(s.memorySize)
            << "  file " << hex(s.fileOffset) << " +" << hex(s.fileSize) << "  flags " << hex(s.flags) << " "
            << sectionWords(image, s) << "\n";
    // An image that is neither PE nor ELF gets no list of imports or needed libraries, but its
    // sections and exports are still printed, if only as counts of zero.
    if (image.format == ImageFormat::PE) {
        out << "\nimports (" << image.imports.size() << ")"
            << (image.importedFunctionsWhole ? "" : ", their functions as far as the file lists them readably") << "\n";
        for (std::size_t i = 0; i < image.imports.size(); ++i) {
            out << "  " << printable(image.imports[i]) << (simhost::isSystemDll(image.imports[i]) ? "" : "  (not a system DLL)")
                << "\n";
            // The lists of functions go with the imports by index and may be fewer, so the index
            // is checked before use. An import without a list is shown by its name alone.
            if (i < image.importedFunctions.size())
                for (const std::string& f : image.importedFunctions[i]) out << "    " << printable(f) << "\n";
        }
    } else if (image.format == ImageFormat::ELF) {
        out << "\nneeded (" << image.needed.size() << ")\n";
        for (const std::string& n : image.needed) out << "  " << printable(n) << "\n";
    }
    out << "\nexports (" << image.exports.size() << ")\n";
    for (const simhost::ImageExport& e : image.exports) {
        // Each note starts with a comma and a blank, and substr(2) drops the first pair: an export
        // that is data and decorated ends in "(data, decorated)".
        std::string notes;
        if (e.data) notes += ", data";
        if (e.forwarded) notes += ", forwarded";
        if (e.decorated) notes += ", decorated";
        if (e.linkerSymbol) notes += ", the linker's";
        out << "  " << column(e.name, 24) << hex(e.address) << (notes.empty() ? "" : "  (" + notes.substr(2) + ")") << "\n";
    }
    // These exports have no name to list, so they are given as a number, and only when there are
    // some.
    if (image.exportsByOrdinalOnly != 0) out << "  and " << image.exportsByOrdinalOnly << " by ordinal only\n";
    return out.str();
}

json headersJson(const std::string& file, const Image& image) {
    json sections = json::array();
    for (const simhost::ImageSection& s : image.sections)
        sections.push_back({{"name", s.name},
                            {"address", s.address},
                            {"memorySize", s.memorySize},
                            {"fileOffset", s.fileOffset},
                            {"fileSize", s.fileSize},
                            {"flags", s.flags},
                            {"flagWords", sectionWords(image, s)}});
    json imports = json::array();
    // An import without a list of functions gets an empty array, so the key is there for each
    // entry. The array is built for every format but stored only for PE, further down.
    for (std::size_t i = 0; i < image.imports.size(); ++i)
        imports.push_back({{"dll", image.imports[i]},
                           {"system", simhost::isSystemDll(image.imports[i])},
                           {"functions", i < image.importedFunctions.size() ? json(image.importedFunctions[i]) : json::array()}});
    json exports = json::array();
    for (const simhost::ImageExport& e : image.exports)
        exports.push_back({{"name", e.name},
                           {"address", e.address},
                           {"data", e.data},
                           {"forwarded", e.forwarded},
                           {"decorated", e.decorated},
                           {"linkerSymbol", e.linkerSymbol}});
    // These keys are present whatever the format. The fault is null when the headers were read
    // without one, not an empty string.
    json j = {{"file", file},
              {"format", simhost::formatName(image.format)},
              {"machine", simhost::machineName(image)},
              {"machineCode", image.machineCode},
              {"is64Bit", image.is64Bit},
              {"sharedLibrary", image.sharedLibrary},
              {"fileSize", image.fileSize},
              {"fault", image.fault.empty() ? json(nullptr) : json(image.fault)}};
    // The format decides which keys exist, so a reader of the JSON should look at "format" first.
    // The else branch also takes an image that is neither PE nor ELF, which therefore has "needed"
    // and "soname" too.
    if (image.format == ImageFormat::PE) {
        j["characteristics"] = image.characteristics;
        j["characteristicWords"] = characteristicsWords(image);
        j["dllCharacteristics"] = image.dllCharacteristics;
        j["dllCharacteristicWords"] = dllCharacteristicsWords(image);
        j["imageBase"] = image.imageBase;
        j["entryPoint"] = image.entryPoint;
        j["relocations"] = image.hasRelocations;
        // Null means that there is no TLS directory; 0 means that there is one without callbacks.
        j["tlsCallbacks"] = image.tlsDirectory ? json(image.tlsCallbacks) : json(nullptr);
        j["imports"] = imports;
        j["importedFunctionsWhole"] = image.importedFunctionsWhole;
    } else {
        j["needed"] = image.needed;
        j["soname"] = image.soname.empty() ? json(nullptr) : json(image.soname);
    }
    // Added last because the object keeps the order of insertion: the long arrays then follow the
    // short fields of either format.
    j["sections"] = sections;
    j["exports"] = exports;
    j["exportsByOrdinalOnly"] = image.exportsByOrdinalOnly;
    return j;
}

}  // namespace plughost
