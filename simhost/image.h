// The image reader: what a loader would find in the headers of a library file
// (PE or ELF), read from an in-memory copy of the file before any loader sees
// it.
//
// Every count, offset, size and address in the file is taken as hostile.  Each
// read goes through one bounds check in 64-bit arithmetic, nothing is followed
// that was not checked, tables are capped (kMaxTableEntries) and so are the
// names they hold together (kMaxNameBytes), and no read ever leaves the
// buffer.  A file that breaks its own structure is not an
// exception: the reader stops at the first break, keeps what it read so far
// and says what broke in Image::fault.
//
// Use:
//     simhost::Image image = simhost::readImage(bytes);
//     (or PluginFile::open(path) of simhost.h, which reads the file safely)
//     if (!image.fault.empty()) ... "truncated: ..." / "damaged: ..."
//     std::string why = simhost::hostRefusal(image);         // empty: the host may load it
//
// What is filled, by format:
//  - Both: format, machine, machineCode, is64Bit, sharedLibrary, exports,
//    sections.
//  - PE: imageBase, characteristics, dllCharacteristics (with the three
//    flags decoded), imports (the DLL names of the import directory, in
//    order) and the functions taken from each (importedFunctions),
//    hasRelocations, tlsDirectory, tlsCallbacks, entryPoint,
//    exportsByOrdinalOnly, unwindTables, staticConstructors (each entry
//    named when the file keeps its symbols).
//  - Both, when the file keeps them (unstripped): symbols, the functions of
//    the COFF symbol table (PE) or of .symtab (ELF), for naming where code
//    ran, and symbolTable; a symbol table that breaks off ends the list,
//    never a fault of the file, since no loader reads it.
//  - ELF: segments, needed (DT_NEEDED, in order), soname.  `exports` holds the
//    defined global and weak dynamic symbols with default or protected
//    visibility, the linker's own (_init, _fini, _edata, _end, __bss_start)
//    included and marked `linkerSymbol`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

enum class ImageFormat {
    Neither,
    PE,
    ELF
};
enum class ImageMachine {
    I386,
    X86_64,
    Other
};

struct ImageExport {
    std::string name;           // as it stands in the export table or symbol table
    std::string plainName;      // without cdecl/stdcall/fastcall decoration: "_f@8" -> "f"
    bool decorated = false;     // a leading '_', '@' or '?' or an "@N" suffix (PE only)
    bool data = false;          // PE: its address lies outside executable sections; ELF: not a function
    bool forwarded = false;     // PE: the address names another DLL's export
    bool linkerSymbol = false;  // ELF: _init, _fini, _edata, _end, __bss_start
    std::uint32_t elfType = 0;  // ELF: STT_* (1 object, 2 function, 6 TLS, 10 ifunc)
    std::uint64_t address = 0;  // PE: RVA; ELF: st_value
};

// A function named by the symbol table that an unstripped file keeps.
struct ImageSymbol {
    std::string name;           // PE: without the cdecl '_' (as ImageExport::plainName)
    std::uint64_t address = 0;  // PE: RVA; ELF: st_value
};

struct ImageSection {
    std::string name;              // long PE names resolved through the string table
    std::uint64_t address = 0;     // PE: RVA; ELF: sh_addr
    std::uint64_t memorySize = 0;  // PE: VirtualSize; ELF: sh_size
    std::uint64_t fileOffset = 0;
    std::uint64_t fileSize = 0;  // 0 for sections without file data (.bss, SHT_NOBITS)
    std::uint32_t flags = 0;     // PE: Characteristics; ELF: sh_flags (low 32 bits)
    bool readable = false;       // ELF sections: allocated
    bool writable = false;
    bool executable = false;
};

// ELF program headers.
struct ImageSegment {
    std::uint32_t type = 0;   // PT_LOAD 1, PT_DYNAMIC 2, ...
    std::uint32_t flags = 0;  // PF_X 1, PF_W 2, PF_R 4
    std::uint64_t fileOffset = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t address = 0;  // p_vaddr
    std::uint64_t memorySize = 0;
    bool writable() const { return (flags & 2u) != 0; }
    bool executable() const { return (flags & 1u) != 0; }
};

// An entry of the constructor list: the code it calls and the function that
// the file's symbol table names there.
struct ImageConstructor {
    std::uint64_t address = 0;  // RVA
    // "" when no symbol names it, or the file keeps none.  A function whose
    // own symbol is gone (a runtime library built with a section per
    // function and its local symbols stripped) is named by its section:
    // ".text.startup.NAME" names NAME.
    std::string name;
};

// The constructor list that GNU ld places in .text: -1, the constructors, 0,
// and right after it the destructor list in the same form.  Static
// constructors run while the system loads the DLL, before the host has
// called REALPluginMain.  Which of them are the C runtime's own is the
// binary rules' to say (binary_rules.cpp).
struct StaticConstructors {
    bool found = false;                     // a list of that shape was found
    std::vector<ImageConstructor> entries;  // its constructors, in the order listed
};

struct Image {
    ImageFormat format = ImageFormat::Neither;
    ImageMachine machine = ImageMachine::Other;
    std::uint32_t machineCode = 0;  // PE: COFF Machine; ELF: e_machine
    bool is64Bit = false;           // PE32+ / ELFCLASS64
    bool sharedLibrary = false;     // PE: IMAGE_FILE_DLL; ELF: ET_DYN
    std::uint64_t fileSize = 0;

    // The first break in the file's structure, in words, starting "truncated: "
    // or "damaged: "; empty when every header and table read was whole.
    std::string fault;

    std::vector<ImageExport> exports;
    std::vector<ImageSection> sections;
    std::vector<ImageSymbol> symbols;
    bool symbolTable = false;  // the file keeps its symbol table (COFF symbols; ELF .symtab): not stripped

    // PE
    std::uint64_t imageBase = 0;  // the preferred load address
    std::uint16_t dllCharacteristics = 0;
    bool dynamicBase = false;                                 // IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE 0x0040
    bool nxCompatible = false;                                // IMAGE_DLLCHARACTERISTICS_NX_COMPAT 0x0100
    bool noSeh = false;                                       // IMAGE_DLLCHARACTERISTICS_NO_SEH 0x0400
    std::uint16_t characteristics = 0;                        // the COFF header's Characteristics
    std::vector<std::string> imports;                         // DLL names, in the order of the import directory
    std::vector<std::vector<std::string>> importedFunctions;  // of each of those DLLs: names, or "#ordinal"
    bool importedFunctionsWhole = true;                       // false: a list broke off, or passed the caps
    bool hasRelocations = false;                              // a base relocation directory with a block of entries
    bool relocationsStripped = false;                         // IMAGE_FILE_RELOCS_STRIPPED
    bool tlsDirectory = false;                                // a TLS directory is present
    std::uint32_t tlsCallbacks = 0;                           // callbacks listed by it: code that runs at every load
    std::uint32_t entryPoint = 0;                             // RVA, 0: none
    std::uint32_t exportsByOrdinalOnly = 0;                   // exported addresses without a name
    bool unwindTables = false;                                // a .eh_frame section: DWARF unwind tables
    StaticConstructors staticConstructors;

    // ELF
    std::vector<ImageSegment> segments;
    std::vector<std::string> needed;
    std::string soname;

    // The export of that exact name, or null.
    const ImageExport* findExport(std::string_view name) const;
    // The first section holding the address (PE: RVA, ELF: virtual address), or null.
    const ImageSection* sectionAt(std::uint64_t address) const;
};

// The code nearest at or below `address` (PE: RVA; ELF: virtual address)
// by the exported functions and the symbols, in the same section: its name
// as the file keeps it ("fixtureCrash", "_ZN7fixture13crashInMemberEPv")
// and how far past its first byte `address` lies; the name is empty when
// no name lies below it there.
struct NearestName {
    std::string name;
    std::uint64_t offset = 0;
};
NearestName nearestName(const Image& image, std::uint64_t address);

// Tables longer than this are taken for garbage: exports, imports, symbols,
// sections and program headers alike.
constexpr std::uint32_t kMaxTableEntries = 65536;
// The names of all tables together (imports, exports, symbols, needed
// libraries) take no more than this: a few thousand names of a real library
// take a few KiB, and 65,536 names of 4 KiB each would take 256 MiB.
constexpr std::uint64_t kMaxNameBytes = std::uint64_t{4} * 1024 * 1024;
// PluginFile::open reads at most this much; a plug-in is a few hundred KiB.
constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{256} * 1024 * 1024;

// Reads the headers of a file held in memory.  Never throws for any bytes.
Image readImage(const std::uint8_t* bytes, std::size_t size);
inline Image readImage(const std::vector<std::uint8_t>& bytes) { return readImage(bytes.data(), bytes.size()); }

// "PE", "ELF" or "neither"; "i386", "x86-64" or "machine 0x1c4" (PE) / "machine 40" (ELF).
std::string formatName(ImageFormat format);
std::string machineName(const Image& image);

// Whether a DLL of that name ships with Windows, so that every user's machine
// has it: the generated table of system_dlls.cpp, and the API set names
// (api-ms-win-*, ext-ms-*), any case.
bool isSystemDll(std::string_view dllName);

// Whether the file could be a plug-in at all, in the one wording that lint,
// inspect and the loader share: "" for an i386 PE DLL or an i386 ELF shared
// object whose headers are whole (for ELF: every segment inside the file, so
// that mapping it cannot fault); else why not, by the file's own format:
// "not a Windows DLL: the file is neither PE nor ELF", "a 64-bit DLL: the
// host loads 32-bit plug-ins", "truncated: segment 2 (PT_LOAD) needs bytes up
// to 16384, the file has 9000", "not a Windows DLL (a program: the DLL flag is
// not set)".
std::string imageRefusal(const Image& image);

// Why the simulated host of this build will not load the image, or "" when
// it may: imageRefusal; then a REALPluginMain exported as data; then a file
// of the other build's format ("a Windows DLL: this build of the simulated
// host loads ELF shared objects", "an ELF shared object: this build of the
// simulated host loads Windows DLLs").  A missing REALPluginMain is left to
// the loader.
std::string hostRefusal(const Image& image);

}  // namespace simhost
