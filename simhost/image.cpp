// The image reader: PE and ELF headers read from a copy of the file, every
// count and offset in it checked before use (see image.h).
#include "image.h"

#include "system_dlls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace simhost {

namespace {

// Reads a PE or ELF file held in memory into an Image, without loading it, and says why the
// simulated host would refuse it. readImage() chooses PeReader or ElfReader by the first bytes;
// both read through Bytes, which checks bounds, and note the first fault through Reading, so an
// Image with a fault may still be partly filled. Headers and sections or segments come first,
// because offsetOf() needs them to turn addresses into file offsets for the later tables. Lookups
// such as nearestName() then work on the finished Image, and imageRefusal() and hostRefusal() turn
// it into a reason, or "" for none.
constexpr std::uint64_t kMaxName = 4096;      // longest export, import or section name read
constexpr std::uint32_t kMaxPeSections = 96;  // the most a PE loader maps
constexpr std::uint32_t kMaxTlsCallbacks = 1024;

constexpr std::uint16_t kPeMachineI386 = 0x014C;
constexpr std::uint16_t kPeMachineAmd64 = 0x8664;
constexpr std::uint16_t kElfMachineI386 = 3;
constexpr std::uint16_t kElfMachineX86_64 = 62;

std::string hex(std::uint64_t v) {
    // "0x", sixteen digits and the NUL take 19 bytes, so any 64-bit value fits.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(v));
    return buffer;
}

std::string decimal(std::uint64_t v) { return std::to_string(v); }

// The test subtracts instead of adding, so it cannot wrap itself. A sum that would wrap becomes
// the largest value, which then fails a bounds check instead of turning into a small, plausible
// offset.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// "needs bytes up to 20480, the file has 9000"
std::string pastTheEnd(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
    return "needs bytes up to " + decimal(saturatingAdd(offset, length)) + ", the file has " + decimal(fileSize);
}

// Bounded little- or big-endian reads.  Every read is checked with has();
// a read that fails the check answers 0, and the caller has already refused
// the table it belongs to, so the 0 never steers anything.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint64_t size() const { return size_; }
    // Little-endian until ElfReader::read() has seen the file's encoding byte; PE files leave it
    // so.
    bool bigEndian = false;

    bool has(std::uint64_t offset, std::uint64_t length) const {
        // Compared by subtraction, because offset + length could wrap around. With 100 bytes,
        // offset 90 and length 20 fail as 20 > 10, while offset 100 with length 0 passes.
        return offset <= size_ && length <= size_ - offset;
    }
    std::uint64_t read(std::uint64_t offset, unsigned width) const {
        if (!has(offset, width)) return 0;
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) {
            // The bytes 34 12 give 0x1234 in little-endian order and 0x3412 in big-endian order.
            // Width may be at most 8, or the shift would leave the 64-bit value.
            const unsigned shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            v |= std::uint64_t{data_[offset + i]} << shift;
        }
        return v;
    }
    std::uint8_t u8(std::uint64_t offset) const { return static_cast<std::uint8_t>(read(offset, 1)); }
    std::uint16_t u16(std::uint64_t offset) const { return static_cast<std::uint16_t>(read(offset, 2)); }
    std::uint32_t u32(std::uint64_t offset) const { return static_cast<std::uint32_t>(read(offset, 4)); }
    std::uint64_t u64(std::uint64_t offset) const { return read(offset, 8); }
    // A word of the file's class: 4 bytes for 32-bit files, 8 for 64-bit ones.
    std::uint64_t word(std::uint64_t offset, bool wide) const { return wide ? u64(offset) : u32(offset); }

    // A NUL-terminated string starting at `offset`, no longer than `limit`
    // bytes and not past `end`; nullopt when no NUL comes in time.
    std::optional<std::string> cString(std::uint64_t offset, std::uint64_t end, std::uint64_t limit = kMaxName) const {
        end = std::min<std::uint64_t>(end, size_);
        if (offset >= end) return std::nullopt;
        // The NUL itself must come before stop, so with the default limit of 4096 the longest text
        // is 4095 bytes. The addition saturates because offset can come straight from the file.
        const std::uint64_t stop = std::min(end, saturatingAdd(offset, limit));
        const auto* begin = data_ + offset;
        const void* nul = std::memchr(begin, 0, static_cast<std::size_t>(stop - offset));
        if (nul == nullptr) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(begin), static_cast<const std::uint8_t*>(nul) - begin);
    }
    // A fixed-width field padded with NULs (a PE section name).
    std::string padded(std::uint64_t offset, std::size_t width) const {
        if (!has(offset, width)) return {};
        const auto* begin = reinterpret_cast<const char*>(data_ + offset);
        // A name that fills the field has no NUL, so the length is bounded by the width rather
        // than found by strlen.
        return std::string(begin, strnlen(begin, width));
    }

private:
    const std::uint8_t* data_;
    std::uint64_t size_;
};

// What reading found so far; the first fault wins.
struct Reading {
    // Image and Bytes are held by reference: the copy of a Reading that a reader keeps writes its
    // faults into the same Image as the original.
    Image& image;
    Bytes& bytes;
    // Answers false so that callers can report and leave in one return statement. Later faults are
    // dropped, as they often follow from the first.
    bool fail(std::string what) {
        if (image.fault.empty()) image.fault = std::move(what);
        return false;
    }
    // For a table or section whose extent runs past the end of the file; damaged() is for contents
    // that contradict themselves or the format.
    bool truncated(const std::string& what, std::uint64_t offset, std::uint64_t length) {
        return fail("truncated: " + what + " " + pastTheEnd(offset, length, bytes.size()));
    }
    bool damaged(const std::string& what) { return fail("damaged: " + what); }

    // Counts a name about to be kept against kMaxNameBytes; false, with the
    // fault said, once the names pass it.  `which` names the entry that
    // tipped them over: "imported DLL 1020".
    std::uint64_t nameBytes = 0;
    bool keep(const std::string& name, const std::string& which) {
        // The total runs over the whole file, not one table, so that many entries pointing at the
        // same long string cannot make the Image grow without bound.
        nameBytes += name.size();
        if (nameBytes <= kMaxNameBytes) return true;
        return damaged("the file's names pass " + decimal(kMaxNameBytes >> 20) + " MiB at " + which +
                       "; more than that is taken for garbage");
    }
};

// ---- PE -------------------------------------------------------------------------

// A leading '_', '@' or '?' or a trailing "@digits": the marks that compilers
// add for cdecl, stdcall, fastcall and C++ names.
void undecorate(ImageExport& e) {
    // "_Foo@8" loses its underscore and then "@8", and becomes "Foo"; "@Bar@4" becomes "Bar". A
    // name beginning with '?' is marked decorated and kept whole.
    std::string plain = e.name;
    if (!plain.empty() && plain[0] == '?') {
        e.decorated = true;  // a C++ name: no plain form
    } else {
        if (!plain.empty() && (plain[0] == '_' || plain[0] == '@')) {
            plain.erase(0, 1);
            e.decorated = true;
        }
        const auto at = plain.rfind('@');
        // The last '@' must be followed by digits and nothing else, so "Foo@" and "Foo@bar" keep
        // their ends.
        if (at != std::string::npos && at + 1 < plain.size() &&
            plain.find_first_not_of("0123456789", at + 1) == std::string::npos) {
            plain.erase(at);
            e.decorated = true;
        }
    }
    e.plainName = plain;
}

// The function that a section of its own holds, by GCC's names for them
// (-ffunction-sections): ".text.NAME" or ".text$NAME", and
// ".text.startup.NAME" and its kin for code placed by how often it runs;
// "" for a section of many functions (".text", ".text.startup").
std::string functionOfSection(std::string_view section) {
    // Seven characters are the least that hold ".text", a separator and one letter of a name.
    if (section.substr(0, 5) != ".text" || section.size() < 7 || (section[5] != '.' && section[5] != '$')) return {};
    section.remove_prefix(6);
    for (const std::string_view placed : {"startup", "unlikely", "hot", "exit"}) {
        if (section == placed) return {};
        // One placement word is taken off with its dot: ".text.startup.main" is "startup.main" by
        // now and ends as "main". A function whose name merely begins with such a word, as in
        // ".text.hotkey", stays whole.
        if (section.size() > placed.size() + 1 && section.substr(0, placed.size()) == placed &&
            section[placed.size()] == '.') {
            section.remove_prefix(placed.size() + 1);
            break;
        }
    }
    return std::string(section);
}

// Reads a PE file in a fixed order: the headers fill sizeOfHeaders, imageBase and directories,
// readSections() fills image.sections, and only then can offsetOf() and nameAt() place an RVA in
// the file. The symbols must also be read before the static constructors, which take their names
// from them.
struct PeReader {
    Reading r;
    Bytes& b;
    Image& image;
    PeReader(Reading reading, Bytes& bytes, Image& into) : r(reading), b(bytes), image(into) {}
    std::uint64_t sizeOfHeaders = 0;
    std::uint64_t imageBase = 0;
    struct Directory {
        std::uint32_t rva = 0, size = 0;
        // An entry with no address or no size means that the file lacks the table; the readers
        // treat that as nothing to read, not as a fault.
        bool present() const { return rva != 0 && size != 0; }
    };
    // Entries beyond the number the file declares keep their zeros and so count as not present.
    Directory directories[16];

    // The file offset of `length` bytes at `rva`, or nullopt when they do not
    // all lie in one section's file data (or in the headers).
    std::optional<std::uint64_t> offsetOf(std::uint64_t rva, std::uint64_t length) const {
        // The headers are mapped at the image's start just as they lie in the file, so here an RVA
        // is its own file offset.
        if (rva < sizeOfHeaders && length <= sizeOfHeaders - rva) return b.has(rva, length) ? std::optional(rva) : std::nullopt;
        for (const ImageSection& s : image.sections) {
            // Measured by fileSize, not memorySize: the zero-filled tail of a section has no bytes
            // in the file. With address 0x1000, file offset 0x400 and file size 0x200, RVA 0x1010
            // is at 0x410, and RVA 0x1300 has no offset.
            if (rva < s.address || rva - s.address >= s.fileSize) continue;
            const std::uint64_t delta = rva - s.address;
            if (length > s.fileSize - delta) return std::nullopt;
            const std::uint64_t offset = s.fileOffset + delta;
            return b.has(offset, length) ? std::optional(offset) : std::nullopt;
        }
        return std::nullopt;
    }
    // A name at an RVA, read no further than its section's file data.
    std::optional<std::string> nameAt(std::uint64_t rva) const {
        const auto offset = offsetOf(rva, 1);
        if (!offset) return std::nullopt;
        // The end is narrowed to the section's file data, or to the headers, so that a name
        // without its NUL is refused instead of running on into the bytes of the next section.
        std::uint64_t end = b.size();
        for (const ImageSection& s : image.sections)
            if (rva >= s.address && rva - s.address < s.fileSize) end = s.fileOffset + s.fileSize;
        if (rva < sizeOfHeaders) end = std::min<std::uint64_t>(sizeOfHeaders, b.size());
        return b.cString(*offset, end);
    }

    // Answers false once a fault has been noted. Faults in the headers, sections or symbol table
    // end the reading at once, because what follows depends on them; the exports, imports and TLS
    // directory are each tried even if another of them failed.
    bool read() {
        image.format = ImageFormat::PE;
        if (!b.has(0, 64)) return r.truncated("the DOS header", 0, 64);
        // The DOS header keeps the offset of the PE header in its last four bytes, which is why
        // all 64 must be there first.
        const std::uint64_t pe = b.u32(0x3C);
        // 24 bytes are the 4-byte signature and the 20-byte COFF header, so the fields read up to
        // coff + 18 need no check of their own.
        if (!b.has(pe, 24)) return r.truncated("the PE header at byte " + decimal(pe), pe, 24);
        if (b.u32(pe) != 0x00004550u) return r.damaged("no PE signature at byte " + decimal(pe) + " (a DOS program?)");

        const std::uint64_t coff = pe + 4;
        // Stored before the remaining checks so that imageRefusal() can name the processor even
        // when a later part of the file is damaged.
        image.machineCode = b.u16(coff);
        image.machine = image.machineCode == kPeMachineI386    ? ImageMachine::I386
                        : image.machineCode == kPeMachineAmd64 ? ImageMachine::X86_64
                                                               : ImageMachine::Other;
        const std::uint32_t sectionCount = b.u16(coff + 2);
        const std::uint64_t symbolTable = b.u32(coff + 8);
        const std::uint64_t symbolCount = b.u32(coff + 12);
        const std::uint32_t optionalSize = b.u16(coff + 16);
        const std::uint16_t characteristics = b.u16(coff + 18);
        image.characteristics = characteristics;
        image.sharedLibrary = (characteristics & 0x2000u) != 0;
        image.relocationsStripped = (characteristics & 0x0001u) != 0;

        const std::uint64_t optional = coff + 20;
        if (!b.has(optional, optionalSize)) return r.truncated("the optional header", optional, optionalSize);
        if (optionalSize < 2) return r.damaged("no optional header");
        const std::uint16_t magic = b.u16(optional);
        if (magic != 0x10B && magic != 0x20B)
            return r.damaged("optional header magic " + hex(magic) + " is neither PE32 nor PE32+");
        image.is64Bit = magic == 0x20B;
        // The data directories begin here; the four bytes before them hold their number. PE32+
        // puts them 16 bytes later because its base address and sizes are wider.
        const std::uint32_t directoriesAt = image.is64Bit ? 112 : 96;
        // This one check covers the fixed fields read below, all of which lie before the
        // directories.
        if (optionalSize < directoriesAt)
            return r.damaged("the optional header has " + decimal(optionalSize) + " bytes, fewer than " +
                             decimal(directoriesAt));
        image.entryPoint = b.u32(optional + 16);
        // PE32+ widens the base to 8 bytes over the place where PE32 has another 4-byte field, so
        // both offset and width depend on the magic.
        imageBase = image.is64Bit ? b.u64(optional + 24) : b.u32(optional + 28);
        image.imageBase = imageBase;
        sizeOfHeaders = b.u32(optional + 60);
        image.dllCharacteristics = b.u16(optional + 70);
        image.dynamicBase = (image.dllCharacteristics & 0x0040u) != 0;
        image.nxCompatible = (image.dllCharacteristics & 0x0100u) != 0;
        image.noSeh = (image.dllCharacteristics & 0x0400u) != 0;
        const std::uint64_t declared = b.u32(optional + directoriesAt - 4);
        // The declared number is not enough: it is held to the 16 entries of the array and to
        // those that fit in the optional header. A PE32 header of 224 bytes has room for (224 -
        // 96) / 8 = 16.
        const std::uint64_t directoryCount =
            std::min<std::uint64_t>({declared, 16, (optionalSize - directoriesAt) / 8});
        for (std::uint64_t i = 0; i < directoryCount; ++i) {
            directories[i].rva = b.u32(optional + directoriesAt + 8 * i);
            directories[i].size = b.u32(optional + directoriesAt + 8 * i + 4);
        }
        // offsetOf() maps any RVA below sizeOfHeaders straight to the file, so that stretch has to
        // exist.
        if (!b.has(0, sizeOfHeaders)) return r.truncated("the headers (SizeOfHeaders)", 0, sizeOfHeaders);

        // The table of sections follows the optional header directly, wherever its declared size
        // ends it, not at a fixed offset.
        if (!readSections(optional + optionalSize, sectionCount, symbolTable, symbolCount)) return false;
        // Unstripped files end with the COFF symbols and their string table.
        if (symbolTable != 0) {
            // A symbol record takes 18 bytes. Neither factor exceeds 32 bits, so the product stays
            // within 64.
            const std::uint64_t strings = symbolTable + symbolCount * 18;
            if (!b.has(symbolTable, symbolCount * 18 + 4))
                return r.truncated("the COFF symbol table (" + decimal(symbolCount) + " symbols)", symbolTable,
                                   symbolCount * 18 + 4);
            // The string table opens with its own length, four bytes that the check above has
            // already covered; the length counts those four as well.
            if (!b.has(strings, b.u32(strings))) return r.truncated("the COFF string table", strings, b.u32(strings));
            image.symbolTable = symbolCount != 0;
            readSymbols(symbolTable, symbolCount);
        }
        bool whole = readExports();
        // The call stands before "&& whole" on purpose: the other way round, a fault in the
        // exports would skip the imports.
        whole = readImports() && whole;
        // The loader moves the image by the directory alone: a .reloc
        // section that the directory does not name moves nothing.
        image.hasRelocations = relocationBlocks();
        whole = readTls() && whole;
        // Comes last, and its outcome is no part of the result: a file without such a list is not
        // at fault.
        readStaticConstructors();
        return whole;
    }

    // Whether the base relocation directory holds a block of entries: a page
    // address and a block size of at least its 8-byte header.
    bool relocationBlocks() const {
        const Directory d = directories[5];
        // Just the first block's header is looked at; the directory must at least have room for
        // it.
        if (!d.present() || d.size < 8) return false;
        const auto at = offsetOf(d.rva, 8);
        if (!at) return false;
        const std::uint32_t blockSize = b.u32(*at + 4);
        // A block that claims to be longer than the whole directory is not believed.
        return blockSize >= 8 && blockSize <= d.size;
    }

    // GNU ld's constructor list (StaticConstructors), found by its shape in
    // one pass over each executable section's words.  A list is -1 and code
    // addresses up to a 0, so no -1 lies inside one: a candidate that breaks
    // off resumes the search at the word that broke it.  A list longer than
    // kMaxTableEntries is taken for garbage.
    void readStaticConstructors() {
        // Set before the search, which may return early or find nothing, so the answer about
        // .eh_frame holds in either case.
        for (const ImageSection& s : image.sections) image.unwindTables = image.unwindTables || s.name == ".eh_frame";
        // The words of a list are full addresses, image base included, while sections are kept by
        // RVA; an address below the base would wrap when it is subtracted.
        const auto isCode = [&](std::uint64_t va) {
            if (va < imageBase) return false;
            const ImageSection* s = image.sectionAt(va - imageBase);
            return s != nullptr && s->executable;
        };
        struct List {
            bool whole = false;
            std::uint64_t next = 0;  // after its 0 when whole; else the word that broke it
        };
        // The list whose -1 is at `from`, within `end`.
        const auto listAt = [&](std::uint64_t from, std::uint64_t end) {
            std::uint64_t count = 0;
            // Begins after the -1. A list with no entries, -1 followed by 0, therefore counts as
            // whole.
            for (std::uint64_t p = from + 4; p + 4 <= end; p += 4) {
                const std::uint32_t w = b.u32(p);
                if (w == 0) return List{true, p + 4};
                if (!isCode(w) || ++count > kMaxTableEntries) return List{false, p};
            }
            return List{false, end};
        };
        for (const ImageSection& s : image.sections) {
            // Sixteen bytes are the smallest pair of lists: two times a -1 and a 0.
            if (!s.executable || s.fileSize < 16 || !b.has(s.fileOffset, s.fileSize)) continue;
            // Rounded down to whole words, so the last read does not run over the section's file
            // data.
            const std::uint64_t end = s.fileOffset + (s.fileSize & ~std::uint64_t{3});
            for (std::uint64_t at = s.fileOffset; at + 16 <= end;) {
                if (b.u32(at) != 0xFFFFFFFFu) {
                    at += 4;
                    continue;
                }
                const List constructors = listAt(at, end);
                if (!constructors.whole) {
                    // Goes on at the word that broke the list, which may be the -1 of another one,
                    // and at least one word ahead so that the loop ends.
                    at = std::max(constructors.next, at + 4);
                    continue;
                }
                // One list is too weak a sign, so a second whole one must follow at once. With the
                // words -1, a, b, 0, -1, 0 at byte X, next is X + 16 and the second list is whole,
                // so the entries kept are those at X + 4 and X + 8.
                if (constructors.next + 8 <= end && b.u32(constructors.next) == 0xFFFFFFFFu &&
                    listAt(constructors.next, end).whole) {
                    keepConstructors(at + 4, constructors.next - 4);
                    return;
                }
                // A whole list with no second one behind it is left out, and the search continues
                // after its 0.
                at = constructors.next;
            }
        }
    }

    // The list's entries from `from` up to its 0 at `end`, each named by the
    // function symbol at its address, else by the section symbol of a
    // section that holds one function and starts there.
    void keepConstructors(std::uint64_t from, std::uint64_t end) {
        StaticConstructors& out = image.staticConstructors;
        out.found = true;
        const auto byAddress = [](const ImageSymbol& a, const ImageSymbol& b) { return a.address < b.address; };
        // A copy is sorted, so image.symbols keeps the order of the file.
        std::vector<ImageSymbol> functions = image.symbols;
        // Stable, so among several symbols at one address the one that comes first in the file
        // stays first; lower_bound then finds that one.
        std::stable_sort(functions.begin(), functions.end(), byAddress);
        std::stable_sort(sectionSymbols_.begin(), sectionSymbols_.end(), byAddress);
        const auto nameAt = [&](const std::vector<ImageSymbol>& sorted, std::uint64_t rva) -> const std::string* {
            const auto found = std::lower_bound(sorted.begin(), sorted.end(), ImageSymbol{{}, rva}, byAddress);
            return found != sorted.end() && found->address == rva ? &found->name : nullptr;
        };
        for (std::uint64_t p = from; p < end; p += 4) {
            ImageConstructor entry;
            // Kept as an RVA, like the addresses of exports and symbols, so that the three can be
            // compared.
            entry.address = b.u32(p) - imageBase;  // code, checked by the search
            if (const std::string* name = nameAt(functions, entry.address))
                entry.name = *name;
            else if (const std::string* section = nameAt(sectionSymbols_, entry.address))
                entry.name = *section;
            // An entry that neither kind of symbol names is still kept, with an empty name, so the
            // number and order of constructors stay true.
            out.entries.push_back(std::move(entry));
        }
    }
    // The functions that sections of their own hold, by the section symbols of
    // the COFF symbol table (readSymbols).
    std::vector<ImageSymbol> sectionSymbols_;

    bool readSections(std::uint64_t table, std::uint32_t count, std::uint64_t symbolTable, std::uint64_t symbolCount) {
        // Checked before anything is stored. It also bounds the work of offsetOf(), which walks
        // the sections on each call.
        if (count > kMaxPeSections)
            return r.damaged("the file declares " + decimal(count) + " sections; a loader maps at most " +
                             decimal(kMaxPeSections));
        if (!b.has(table, std::uint64_t{count} * 40))
            return r.truncated("the section table (" + decimal(count) + " sections)", table, std::uint64_t{count} * 40);
        // Long names ("/4") point into the COFF string table after the symbols.
        const std::uint64_t strings = saturatingAdd(symbolTable, symbolCount * 18);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t h = table + std::uint64_t{i} * 40;
            ImageSection s;
            s.name = b.padded(h, 8);
            // A slash and digits stand for an offset into the string table: "/4" is the first
            // string after the 4-byte length. This needs a symbol table; without one the name
            // stays as written.
            if (s.name.size() > 1 && s.name[0] == '/' && symbolTable != 0 &&
                s.name.find_first_not_of("0123456789", 1) == std::string::npos) {
                std::uint64_t offset = 0;  // at most seven digits: no overflow
                for (std::size_t k = 1; k < s.name.size(); ++k) offset = offset * 10 + (s.name[k] - '0');
                // The symbol table's extent has not been checked yet at this point, so the sum
                // saturates and cString() checks the place. If no string can be read, the short
                // form "/4" remains the name.
                if (auto longName = b.cString(saturatingAdd(strings, offset), b.size())) s.name = *longName;
            }
            s.memorySize = b.u32(h + 8);
            s.address = b.u32(h + 12);
            const std::uint64_t rawSize = b.u32(h + 16);
            const std::uint64_t rawPointer = b.u32(h + 20);
            s.flags = b.u32(h + 36);
            s.fileOffset = rawPointer;
            // A raw pointer of 0 means that the section has no bytes in the file, whatever its raw
            // size says; with size 0 it passes the check below and offsetOf() finds nothing in it.
            s.fileSize = rawPointer == 0 ? 0 : rawSize;
            s.readable = (s.flags & 0x40000000u) != 0;
            s.writable = (s.flags & 0x80000000u) != 0;
            s.executable = (s.flags & 0x20000000u) != 0;
            // Stored before its extent is checked, so the section that turns out to be cut short
            // is still listed in the Image.
            image.sections.push_back(s);
            if (!b.has(s.fileOffset, s.fileSize))
                return r.truncated("section " + std::to_string(i) + " (" + s.name + ")", s.fileOffset, s.fileSize);
        }
        return true;
    }

    // The functions of the COFF symbol table (its whole extent checked by
    // the caller): 18-byte records, each followed by its auxiliary ones; a
    // name of eight bytes or fewer stands in the record, a longer one in the
    // string table after it.
    void readSymbols(std::uint64_t table, std::uint64_t count) {
        const std::uint64_t strings = table + count * 18;
        // A count of its own, apart from Reading::keep(): symbols are an extra, so too many names
        // end this loop quietly and do not make the file faulty.
        std::uint64_t nameBytes = 0;
        for (std::uint64_t i = 0; i < count && image.symbols.size() < kMaxTableEntries; ++i) {
            const std::uint64_t at = table + i * 18;
            const std::uint32_t value = b.u32(at + 8);
            const std::uint16_t section = b.u16(at + 12);
            const std::uint16_t type = b.u16(at + 14);
            const std::uint8_t storage = b.u8(at + 16);
            const std::uint8_t auxiliary = b.u8(at + 17);
            // Moved past the auxiliary records before any continue, or they would be read as
            // symbols. A record at i = 4 with one auxiliary goes to 5 here and to 6 by the loop.
            i += auxiliary;
            // A function (its derived type), external or static, in a section
            // of the file; or the static symbol that defines a section, with
            // its auxiliary record, in code.
            const bool function = (type & 0x30u) == 0x20u && (storage == 2 || storage == 3);
            // The auxiliary record tells a section's own symbol from other static symbols without
            // a type.
            const bool sectionSymbol = type == 0 && storage == 3 && auxiliary != 0;
            // Section numbers count from 1, and 0 means undefined. The special negative numbers
            // read as values near 65535, beyond the 96 sections allowed, and drop out here too.
            if ((!function && !sectionSymbol) || section == 0 || section > image.sections.size()) continue;
            if (sectionSymbol && !image.sections[section - 1].executable) continue;
            // Four zero bytes at the start mean that the next four are an offset into the string
            // table; otherwise the name stands in the record, up to eight bytes of it.
            const std::optional<std::string> name =
                b.u32(at) != 0 ? std::optional(b.padded(at, 8)) : b.cString(saturatingAdd(strings, b.u32(at + 4)), b.size());
            if (!name || name->empty() || (nameBytes += name->size()) > kMaxNameBytes) break;
            // A symbol's value counts from the start of its section, so adding the section's
            // address gives an RVA.
            const std::uint64_t address = image.sections[section - 1].address + value;
            if (sectionSymbol) {
                // A section such as plain ".text" holds many functions and yields "", so it names
                // none.
                if (std::string held = functionOfSection(*name); !held.empty())
                    sectionSymbols_.push_back({std::move(held), address});
                continue;
            }
            // A temporary export, made so that undecorate() can be shared: "_main" in the symbol
            // table is kept as "main".
            ImageExport plain;
            plain.name = *name;
            undecorate(plain);
            image.symbols.push_back({plain.plainName, address});
        }
    }

    bool readExports() {
        const Directory d = directories[0];
        if (!d.present()) return true;
        // 40 bytes is the size of the export directory, so the fields up to offset 36 can be read
        // once it has been placed.
        const auto at = offsetOf(d.rva, 40);
        if (!at) return r.damaged("the export directory at RVA " + hex(d.rva) + " lies outside the file's sections");
        const std::uint32_t functionCount = b.u32(*at + 20);
        const std::uint32_t nameCount = b.u32(*at + 24);
        // Refused before the counts size a vector or a loop, so that a few bad bytes cannot ask
        // for gigabytes.
        if (functionCount > kMaxTableEntries || nameCount > kMaxTableEntries)
            return r.damaged("the export directory lists " + decimal(std::max(functionCount, nameCount)) +
                             " entries; more than " + decimal(kMaxTableEntries) + " is taken for garbage");
        const auto functions = offsetOf(b.u32(*at + 28), std::uint64_t{functionCount} * 4);
        const auto names = offsetOf(b.u32(*at + 32), std::uint64_t{nameCount} * 4);
        const auto ordinals = offsetOf(b.u32(*at + 36), std::uint64_t{nameCount} * 2);
        // A table with a count of 0 may have any address, even 0, so a missing place matters only
        // where entries are declared.
        if ((functionCount != 0 && !functions) || (nameCount != 0 && (!names || !ordinals)))
            return r.damaged("the export tables lie outside the file's sections");
        // Marks the functions that some name leads to; the rest are counted at the end as
        // reachable by ordinal alone.
        std::vector<bool> named(functionCount, false);
        for (std::uint32_t i = 0; i < nameCount; ++i) {
            // Names and ordinals run in parallel: entry i of the second gives the index of name i
            // in the function table. The two orders differ, so i itself must not be used there.
            const std::uint32_t index = b.u16(*ordinals + 2 * std::uint64_t{i});
            const auto name = nameAt(b.u32(*names + 4 * std::uint64_t{i}));
            if (!name) return r.damaged("export name " + decimal(i) + " lies outside the file's sections");
            if (!r.keep(*name, "export name " + decimal(i))) return false;
            // Must precede the uses of index below, which reach into named and into the function
            // table.
            if (index >= functionCount)
                return r.damaged("export " + *name + " names address " + decimal(index) + " of " + decimal(functionCount));
            named[index] = true;
            ImageExport e;
            e.name = *name;
            e.address = b.u32(*functions + 4 * std::uint64_t{index});
            // An address that points back into the export directory is not code but the text of a
            // forward to another DLL.
            e.forwarded = e.address >= d.rva && e.address - d.rva < d.size;
            const ImageSection* s = image.sectionAt(e.address);
            // PE exports carry no type, so the section decides: outside executable sections, or in
            // no section, it is taken for data. A forward is neither, as its target is elsewhere.
            e.data = !e.forwarded && (s == nullptr || !s->executable);
            undecorate(e);
            image.exports.push_back(std::move(e));
        }
        // An address of 0 is an unused slot between ordinals and is not counted as an export.
        for (std::uint32_t i = 0; i < functionCount; ++i)
            if (!named[i] && b.u32(*functions + 4 * std::uint64_t{i}) != 0) ++image.exportsByOrdinalOnly;
        return true;
    }

    bool readImports() {
        const Directory d = directories[1];
        if (!d.present()) return true;
        // The list ends at an empty entry and not at the directory's size, so the loop needs the
        // cap below for a file in which that entry is lacking.
        for (std::uint32_t i = 0;; ++i) {
            if (i == kMaxTableEntries)
                return r.damaged("the import directory holds more than " + decimal(kMaxTableEntries) + " DLLs");
            // Each entry is placed anew through the sections, since the address alone does not
            // show that the next 20 bytes are in the file.
            const auto at = offsetOf(std::uint64_t{d.rva} + 20 * std::uint64_t{i}, 20);
            if (!at) return r.damaged("the import directory runs out of the file's sections after " + decimal(i) + " DLLs");
            const std::uint32_t nameRva = b.u32(*at + 12);
            const std::uint32_t thunks = b.u32(*at + 16);
            if (nameRva == 0 && thunks == 0) return true;  // the terminating entry
            const auto name = nameAt(nameRva);
            if (!name) return r.damaged("the name of imported DLL " + decimal(i) + " lies outside the file's sections");
            if (!r.keep(*name, "imported DLL " + decimal(i))) return false;
            image.imports.push_back(*name);
            // Its functions, from the lookup table (or, without one, the
            // address table it fills): a name's RVA, or an ordinal.  Only
            // the headers view shows them, so a list that cannot be read
            // is marked, never a fault of the file.
            const std::uint32_t lookup = b.u32(*at) != 0 ? b.u32(*at) : thunks;
            // Added even if nothing can be read, so that importedFunctions[i] belongs to
            // imports[i]. One list that fails clears the flag for the whole image.
            image.importedFunctions.emplace_back();
            if (!readImportedFunctions(lookup, image.importedFunctions.back())) image.importedFunctionsWhole = false;
        }
    }

    // kMaxTableEntries functions and kMaxNameBytes of their names at most,
    // for all the DLLs together: descriptors that share one table cost no
    // more than one.
    std::uint64_t importedFunctions = 0, importedNameBytes = 0;
    // Answers false when the list could not be read to its end; the names found until then stay in
    // out. As the counters run on from DLL to DLL, once they are used up the later lists fail as
    // well.
    bool readImportedFunctions(std::uint32_t table, std::vector<std::string>& out) {
        const bool wide = image.is64Bit;
        const std::uint64_t entry = wide ? 8 : 4;
        for (std::uint32_t k = 0;; ++k) {
            if (++importedFunctions > kMaxTableEntries) return false;
            const auto at = offsetOf(std::uint64_t{table} + entry * k, entry);
            if (!at) return false;
            const std::uint64_t value = b.word(*at, wide);
            if (value == 0) return true;
            // The top bit says that the function is imported by number, which stands in the low 16
            // bits: 0x80000011 in a 32-bit file becomes "#17".
            if ((value >> (wide ? 63 : 31)) != 0) {
                out.push_back(std::string(1, '#').append(decimal(value & 0xFFFFu)));  // by ordinal
                continue;
            }
            // The low 31 bits are an RVA in both classes of file.
            const auto name = nameAt((value & 0x7FFFFFFFu) + 2);  // after the two-byte hint
            if (!name) return false;
            importedNameBytes += name->size();
            if (importedNameBytes > kMaxNameBytes) return false;
            out.push_back(*name);
        }
    }

    bool readTls() {
        const Directory d = directories[9];
        if (!d.present()) return true;
        // Set before the checks, so it tells that the file declares the directory even if its
        // contents turn out to be damaged.
        image.tlsDirectory = true;
        const bool wide = image.is64Bit;
        const auto at = offsetOf(d.rva, wide ? 40 : 24);
        if (!at) return r.damaged("the TLS directory at RVA " + hex(d.rva) + " lies outside the file's sections");
        // The callback field comes after three words of the file's class: 3 * 8 = 24 or 3 * 4 =
        // 12.
        const std::uint64_t callbacks = b.word(*at + (wide ? 24 : 12), wide);
        if (callbacks == 0) return true;
        // The directory holds full addresses, not RVAs; one below the base would wrap to a huge
        // RVA in the subtraction that follows.
        if (callbacks < imageBase) return r.damaged("the TLS callback list lies below the image base");
        const std::uint64_t width = wide ? 8 : 4;
        for (std::uint64_t rva = callbacks - imageBase;; rva += width) {
            const auto slot = offsetOf(rva, width);
            if (!slot) return r.damaged("the TLS callback list runs out of the file's sections");
            if (b.word(*slot, wide) == 0) return true;
            // The list ends at a 0 and states no length, so this bounds how far a list without its
            // 0 is followed.
            if (++image.tlsCallbacks == kMaxTlsCallbacks)
                return r.damaged("the TLS callback list holds more than " + decimal(kMaxTlsCallbacks) + " entries");
        }
    }
};

// ---- ELF ------------------------------------------------------------------------

constexpr std::uint32_t kPtLoad = 1, kPtDynamic = 2;
constexpr std::uint32_t kShtSymtab = 2, kShtNobits = 8, kShtStrtab = 3, kShtDynsym = 11;
constexpr std::uint64_t kDtNull = 0, kDtNeeded = 1, kDtHash = 4, kDtStrtab = 5, kDtSymtab = 6, kDtStrsz = 10,
                        kDtSoname = 14, kDtGnuHash = 0x6FFFFEF5;

std::string segmentTypeName(std::uint32_t type) {
    static const char* const names[] = {"PT_NULL", "PT_LOAD", "PT_DYNAMIC", "PT_INTERP", "PT_NOTE", "PT_SHLIB", "PT_PHDR", "PT_TLS"};
    // The first eight types number from 0, so the type is the index; the GNU ones lie far outside
    // the array and are compared singly.
    if (type < std::size(names)) return names[type];
    if (type == 0x6474E550u) return "PT_GNU_EH_FRAME";
    if (type == 0x6474E552u) return "PT_GNU_RELRO";
    return "type " + hex(type);
}

// Reads an ELF file in the order its parts depend on each other: the identification sets wide and
// the byte order, on which every later read rests, the segments let offsetOf() place addresses,
// and the dynamic section needs both. Sections serve for names, .symtab and, failing other means,
// the number of dynamic symbols.
struct ElfReader {
    Reading r;
    Bytes& b;
    Image& image;
    ElfReader(Reading reading, Bytes& bytes, Image& into) : r(reading), b(bytes), image(into) {}
    // True for the 64-bit class. It selects field offsets and widths throughout, so it must be set
    // before any table is read.
    bool wide = false;

    // The file offset of `length` bytes at a virtual address, through the
    // loadable segments' file data.
    std::optional<std::uint64_t> offsetOf(std::uint64_t address, std::uint64_t length) const {
        for (const ImageSegment& s : image.segments) {
            // Loadable segments alone count, and just the part with bytes in the file; memory past
            // fileSize is zero-filled when loaded.
            if (s.type != kPtLoad || address < s.address || address - s.address >= s.fileSize) continue;
            const std::uint64_t delta = address - s.address;
            if (length > s.fileSize - delta) return std::nullopt;
            return b.has(s.fileOffset + delta, length) ? std::optional(s.fileOffset + delta) : std::nullopt;
        }
        return std::nullopt;
    }

    bool read() {
        image.format = ImageFormat::ELF;
        if (!b.has(0, 16)) return r.truncated("the ELF identification", 0, 16);
        // Single bytes read alike in both byte orders, so these two can be taken before the order
        // is known.
        const std::uint8_t fileClass = b.u8(4), encoding = b.u8(5);
        if (fileClass != 1 && fileClass != 2) return r.damaged("ELF class " + decimal(fileClass) + " is neither 32- nor 64-bit");
        if (encoding != 1 && encoding != 2) return r.damaged("ELF data encoding " + decimal(encoding) + " is neither little- nor big-endian");
        wide = fileClass == 2;
        image.is64Bit = wide;
        // Has to come before the first field of more than one byte; a 16-bit type or machine
        // number would otherwise be read with its bytes swapped.
        b.bigEndian = encoding == 2;
        const std::uint64_t headerSize = wide ? 64 : 52;
        if (!b.has(0, headerSize)) return r.truncated("the ELF header", 0, headerSize);
        image.sharedLibrary = b.u16(16) == 3;  // ET_DYN
        image.machineCode = b.u16(18);
        image.machine = image.machineCode == kElfMachineI386     ? ImageMachine::I386
                        : image.machineCode == kElfMachineX86_64 ? ImageMachine::X86_64
                                                                 : ImageMachine::Other;
        const std::uint64_t phoff = b.word(wide ? 32 : 28, wide);
        const std::uint64_t shoff = b.word(wide ? 40 : 32, wide);
        const std::uint32_t phentsize = b.u16(wide ? 54 : 42), phnum = b.u16(wide ? 56 : 44);
        const std::uint32_t shentsize = b.u16(wide ? 58 : 46), shnum = b.u16(wide ? 60 : 48);
        const std::uint32_t shstrndx = b.u16(wide ? 62 : 50);

        // A fault here ends the reading, since without all segments no dynamic address could be
        // placed reliably.
        if (!readSegments(phoff, phentsize, phnum)) return false;
        // A fault in the sections does not stop the dynamic section from being read, as loading
        // relies on segments; it is still reported, being the earlier fault.
        bool whole = readSections(shoff, shentsize, shnum, shstrndx);
        return readDynamic() && whole;
    }

    bool readSegments(std::uint64_t table, std::uint32_t entrySize, std::uint32_t count) {
        // No program headers is not a fault here; readDynamic() then finds no dynamic segment and
        // ends without one.
        if (count == 0) return true;
        // Entries longer than the known fields are accepted, because the loop steps by the
        // declared size and reads the beginning of each.
        if (entrySize < (wide ? 56u : 32u)) return r.damaged("program headers of " + decimal(entrySize) + " bytes are too short");
        const std::uint64_t length = std::uint64_t{entrySize} * count;
        if (!b.has(table, length)) return r.truncated("the program header table (" + decimal(count) + " entries)", table, length);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t h = table + std::uint64_t{i} * entrySize;
            ImageSegment s;
            s.type = b.u32(h);
            // The classes differ in order as well as width: the flags come second in 64-bit
            // headers and near the end in 32-bit ones.
            if (wide) {
                s.flags = b.u32(h + 4);
                s.fileOffset = b.u64(h + 8);
                s.address = b.u64(h + 16);
                s.fileSize = b.u64(h + 32);
                s.memorySize = b.u64(h + 40);
            } else {
                s.fileOffset = b.u32(h + 4);
                s.address = b.u32(h + 8);
                s.fileSize = b.u32(h + 16);
                s.memorySize = b.u32(h + 20);
                s.flags = b.u32(h + 24);
            }
            // Stored before the checks, so a cut segment still appears in the Image along with the
            // fault.
            image.segments.push_back(s);
            // A loader maps these bytes; past the end of the file a page of
            // them faults (SIGBUS) when touched.
            const std::string what = "segment " + decimal(i) + " (" + segmentTypeName(s.type) + ")";
            if (!b.has(s.fileOffset, s.fileSize)) return r.truncated(what, s.fileOffset, s.fileSize);
            if (s.type == kPtLoad && s.fileSize > s.memorySize)
                return r.damaged(what + " holds more file bytes (" + decimal(s.fileSize) + ") than memory (" +
                                 decimal(s.memorySize) + ")");
        }
        return true;
    }

    bool readSections(std::uint64_t table, std::uint32_t entrySize, std::uint32_t count, std::uint32_t namesIndex) {
        // Section headers may be stripped from a file that still loads, so their absence is
        // accepted.
        if (count == 0 || table == 0) return true;
        if (entrySize < (wide ? 64u : 40u)) return r.damaged("section headers of " + decimal(entrySize) + " bytes are too short");
        const std::uint64_t length = std::uint64_t{entrySize} * count;
        if (!b.has(table, length)) return r.truncated("the section header table (" + decimal(count) + " entries)", table, length);
        // What ImageSection does not keep but the later passes need: the name's offset, the type,
        // and the index of a linked section.
        struct Raw {
            std::uint32_t name, type, link;
        };
        std::vector<Raw> raw;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t h = table + std::uint64_t{i} * entrySize;
            ImageSection s;
            const Raw names{b.u32(h), b.u32(h + 4), b.u32(wide ? h + 40 : h + 24)};
            s.flags = static_cast<std::uint32_t>(b.word(h + 8, wide));
            s.address = b.word(wide ? h + 16 : h + 12, wide);
            s.fileOffset = b.word(wide ? h + 24 : h + 16, wide);
            s.memorySize = b.word(wide ? h + 32 : h + 20, wide);
            // A NOBITS section, such as .bss, states a size but has no bytes in the file, so it
            // must not be checked against the file's end.
            s.fileSize = names.type == kShtNobits ? 0 : s.memorySize;
            s.readable = (s.flags & 2u) != 0;
            s.writable = (s.flags & 1u) != 0;
            s.executable = (s.flags & 4u) != 0;
            raw.push_back(names);
            image.sections.push_back(s);
        }
        // Names need a second pass, because the section that holds them can stand anywhere in the
        // table. If it is missing or no string table, the names stay empty and that is not a
        // fault.
        if (namesIndex < count && raw[namesIndex].type == kShtStrtab) {
            const ImageSection& strings = image.sections[namesIndex];
            if (b.has(strings.fileOffset, strings.fileSize))
                for (std::uint32_t i = 0; i < count; ++i)
                    if (auto name = b.cString(saturatingAdd(strings.fileOffset, raw[i].name),
                                              strings.fileOffset + strings.fileSize)) {
                        if (!r.keep(*name, "the name of section " + decimal(i))) return false;
                        image.sections[i].name = *name;
                    }
        }
        // Kept apart from the loops above so that the message can give the section's name. It also
        // runs before readSymbols(), which relies on both of its sections being inside the file.
        for (std::uint32_t i = 0; i < count; ++i) {
            const ImageSection& s = image.sections[i];
            if (!b.has(s.fileOffset, s.fileSize))
                return r.truncated("section " + decimal(i) + " (" + s.name + ")", s.fileOffset, s.fileSize);
        }
        dynsymSection_ = std::nullopt;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Remembered for symbolCount(), which turns to it when the file has no hash table.
            if (raw[i].type == kShtDynsym) dynsymSection_ = i;
            // A symbol table names its string table by link; the index is checked before it is
            // used, and the type must fit.
            if (raw[i].type == kShtSymtab && raw[i].link < count && raw[raw[i].link].type == kShtStrtab) {
                image.symbolTable = true;
                readSymbols(image.sections[i], image.sections[raw[i].link]);
            }
        }
        return true;
    }

    // The functions of .symtab (both sections inside the file, checked by
    // the caller): defined ones with an address.
    void readSymbols(const ImageSection& table, const ImageSection& strings) {
        const std::uint64_t size = wide ? 24 : 16;
        // As for PE symbols, names beyond the limit end the loop without a fault.
        std::uint64_t nameBytes = 0;
        // Stepping stops when less than a whole record is left, so a size that is not a multiple
        // of 24 or 16 does no harm.
        for (std::uint64_t at = table.fileOffset; at + size <= table.fileOffset + table.fileSize; at += size) {
            if (image.symbols.size() >= kMaxTableEntries) break;
            // The 64-bit record moves info and section ahead of the value, hence two sets of
            // offsets.
            const std::uint8_t info = b.u8(wide ? at + 4 : at + 12);
            const std::uint16_t section = b.u16(wide ? at + 6 : at + 14);
            const std::uint64_t value = wide ? b.u64(at + 8) : b.u32(at + 4);
            if ((info & 0xFu) != 2 || section == 0 || value == 0) continue;  // STT_FUNC, defined
            const auto name = b.cString(saturatingAdd(strings.fileOffset, b.u32(at)), strings.fileOffset + strings.fileSize);
            if (!name || name->empty() || (nameBytes += name->size()) > kMaxNameBytes) break;
            image.symbols.push_back({*name, value});
        }
    }

    // The number of dynamic symbols: from the SysV hash table, else from the
    // GNU hash table's last chain, else from the .dynsym section header.
    std::optional<std::uint64_t> symbolCount(std::uint64_t hash, std::uint64_t gnuHash, std::uint64_t entrySize) const {
        if (hash != 0) {
            // The second word of this table is its number of chains, one for each dynamic symbol.
            // If the table cannot be placed, the GNU one is tried next.
            if (const auto at = offsetOf(hash, 8)) return b.u32(*at + 4);
        }
        if (gnuHash != 0) {
            const auto at = offsetOf(gnuHash, 16);
            if (!at) return std::nullopt;
            const std::uint64_t buckets = b.u32(*at), first = b.u32(*at + 4), bloomWords = b.u32(*at + 8);
            // Bounded before they are multiplied and used as sizes below.
            if (buckets > kMaxTableEntries || bloomWords > kMaxTableEntries) return std::nullopt;
            // The layout is a 16-byte header, the bloom words, which are as wide as the file's
            // class, the buckets of four bytes, and then the chains.
            const std::uint64_t bucketTable = gnuHash + 16 + bloomWords * (wide ? 8 : 4);
            const auto bucketsAt = offsetOf(bucketTable, buckets * 4);
            if (!bucketsAt) return std::nullopt;
            // This table does not state the number of symbols. The bucket with the highest first
            // symbol owns the last chain, and the end of that chain is the last symbol.
            std::uint64_t last = 0;
            for (std::uint64_t i = 0; i < buckets; ++i) last = std::max<std::uint64_t>(last, b.u32(*bucketsAt + 4 * i));
            // Empty buckets hold 0, so this means that no symbol is hashed; the table then has
            // just the ones before first.
            if (last < first) return first;
            for (std::uint64_t n = 0; n <= kMaxTableEntries; ++n, ++last) {
                const auto chain = offsetOf(bucketTable + buckets * 4 + (last - first) * 4, 4);
                if (!chain) return std::nullopt;
                // A set low bit marks the end of a chain. If the highest bucket starts at symbol 5
                // and the word for 6 is the first with that bit, the number of symbols is 7, as
                // they count from 0.
                if ((b.u32(*chain) & 1u) != 0) return last + 1;
            }
            return std::nullopt;
        }
        if (dynsymSection_ && entrySize != 0) return image.sections[*dynsymSection_].fileSize / entrySize;
        return std::nullopt;
    }

    bool readDynamic() {
        const ImageSegment* dynamic = nullptr;
        for (const ImageSegment& s : image.segments)
            if (s.type == kPtDynamic) dynamic = &s;
        if (dynamic == nullptr) return true;
        const std::uint64_t entry = wide ? 16 : 8;
        std::uint64_t strtab = 0, strsz = 0, symtab = 0, hash = 0, gnuHash = 0;
        // Names are collected as offsets first, because the entry for the string table may come
        // after the ones that use it.
        std::vector<std::uint64_t> needed;
        std::optional<std::uint64_t> soname;
        // The reads below go by file offset without a check of their own; readSegments() has
        // already made sure that the segment lies inside the file.
        const std::uint64_t entries = std::min<std::uint64_t>(dynamic->fileSize / entry, kMaxTableEntries);
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint64_t tag = b.word(dynamic->fileOffset + i * entry, wide);
            const std::uint64_t value = b.word(dynamic->fileOffset + i * entry + entry / 2, wide);
            if (tag == kDtNull) break;
            if (tag == kDtNeeded)
                needed.push_back(value);
            else if (tag == kDtSoname)
                soname = value;
            else if (tag == kDtStrtab)
                strtab = value;
            else if (tag == kDtStrsz)
                strsz = value;
            else if (tag == kDtSymtab)
                symtab = value;
            else if (tag == kDtHash)
                hash = value;
            else if (tag == kDtGnuHash)
                gnuHash = value;
        }
        // Without a string table no name can be read: fatal if libraries are named, otherwise
        // simply nothing more to learn.
        if (strtab == 0) return needed.empty() ? true : r.damaged("the dynamic section names libraries but has no string table");
        // At least one byte is asked for, so that the address is placed even when the size is 0;
        // stringAt() then refuses any offset.
        const auto strings = offsetOf(strtab, std::max<std::uint64_t>(strsz, 1));
        if (!strings) return r.damaged("the dynamic string table lies outside the loadable segments");
        const std::uint64_t stringsEnd = *strings + std::max<std::uint64_t>(strsz, 1);
        const auto stringAt = [&](std::uint64_t offset) {
            return offset < strsz ? b.cString(*strings + offset, stringsEnd) : std::nullopt;
        };
        for (std::uint64_t n : needed) {
            const auto name = stringAt(n);
            if (!name) return r.damaged("a needed library's name lies outside the dynamic string table");
            if (!r.keep(*name, "needed library " + decimal(image.needed.size()))) return false;
            image.needed.push_back(*name);
        }
        // A bad soname becomes "" and not a fault, unlike a needed library's name.
        if (soname) image.soname = stringAt(*soname).value_or("");

        if (symtab == 0) return true;
        const std::uint64_t symbolSize = wide ? 24 : 16;
        const auto count = symbolCount(hash, gnuHash, symbolSize);
        if (!count) return r.damaged("the number of dynamic symbols cannot be read from the hash tables");
        // Comes before the product below, which a count straight from the file could make wrap.
        if (*count > kMaxTableEntries)
            return r.damaged("the dynamic symbol table holds " + decimal(*count) + " symbols; more than " +
                             decimal(kMaxTableEntries) + " is taken for garbage");
        const auto symbols = offsetOf(symtab, *count * symbolSize);
        if (!symbols) return r.damaged("the dynamic symbol table lies outside the loadable segments");
        // Starts at 1 because entry 0 of an ELF symbol table is reserved and empty.
        for (std::uint64_t i = 1; i < *count; ++i) {
            const std::uint64_t s = *symbols + i * symbolSize;
            const std::uint32_t name = b.u32(s);
            const std::uint8_t info = b.u8(wide ? s + 4 : s + 12);
            const std::uint8_t other = b.u8(wide ? s + 5 : s + 13);
            const std::uint16_t section = b.u16(wide ? s + 6 : s + 14);
            const std::uint64_t value = wide ? b.u64(s + 8) : b.u32(s + 4);
            const unsigned bind = info >> 4, visibility = other & 3u;
            const bool global = bind == 1 || bind == 2 || bind == 10;  // GLOBAL, WEAK, GNU_UNIQUE
            // Leaves out symbols that the file merely needs, local ones, and those of internal or
            // hidden visibility; default (0) and protected (3) ones can be reached from outside.
            if (section == 0 || !global || (visibility != 0 && visibility != 3)) continue;
            const auto text = stringAt(name);
            if (!text) return r.damaged("the name of dynamic symbol " + decimal(i) + " lies outside the string table");
            if (!r.keep(*text, "dynamic symbol " + decimal(i))) return false;
            ImageExport e;
            e.name = *text;
            e.plainName = *text;
            e.elfType = info & 0xFu;
            e.data = e.elfType != 2 && e.elfType != 10;  // STT_FUNC, STT_GNU_IFUNC
            e.address = value;
            // Names that the linker defines itself; they are marked, not dropped, so that
            // nearestName() can pass over them.
            for (const char* linker : {"_init", "_fini", "_edata", "_end", "__bss_start"})
                e.linkerSymbol = e.linkerSymbol || e.name == linker;
            image.exports.push_back(std::move(e));
        }
        return true;
    }

    std::optional<std::uint32_t> dynsymSection_;
};

}  // namespace

// Compares the name as exported, decoration included: "Foo" does not find "_Foo@8". The pointer
// leads into exports and lasts only as long as that vector is left unchanged.
const ImageExport* Image::findExport(std::string_view name) const {
    for (const ImageExport& e : exports)
        if (e.name == name) return &e;
    return nullptr;
}

const ImageSection* Image::sectionAt(std::uint64_t address) const {
    for (const ImageSection& s : sections) {
        // The larger of the two sizes, so an address in the zero-filled tail still belongs to its
        // section, and so does one in file data beyond the stated memory size.
        const std::uint64_t extent = std::max(s.memorySize, s.fileSize);
        if (address >= s.address && address - s.address < extent) return &s;
    }
    return nullptr;
}

// Finds the closest name at or below an address in code, and the distance from it. With names at
// 0x1000 and 0x1040, address 0x1050 gives the second and 0x10. An address outside executable
// sections gets the empty answer.
NearestName nearestName(const Image& image, std::uint64_t address) {
    const ImageSection* section = image.sectionAt(address);
    if (section == nullptr || !section->executable) return {};
    const std::string* best = nullptr;
    std::uint64_t bestAddress = 0;
    const auto consider = [&](const std::string& name, std::uint64_t at) {
        // A name from another section is refused even if it is the closest below, since its
        // function cannot reach this far. On equal addresses the first one stays, so exports win
        // over symbols.
        if (at > address || image.sectionAt(at) != section || (best != nullptr && at <= bestAddress)) return;
        best = &name;
        bestAddress = at;
    };
    // Data, forwards and the linker's own marks have addresses too, but none is the start of a
    // function in this file.
    for (const ImageExport& e : image.exports)
        if (!e.data && !e.forwarded && !e.linkerSymbol) consider(e.plainName, e.address);
    for (const ImageSymbol& s : image.symbols) consider(s.name, s.address);
    if (best == nullptr) return {};
    return {*best, address - bestAddress};
}

Image readImage(const std::uint8_t* bytes, std::size_t size) {
    Image image;
    image.fileSize = size;
    Bytes b(bytes, size);
    Reading r{image, b};
    // The size is tested before any byte is touched, so an empty file is fine. The ELF mark below
    // is split into two literals because E is a hex digit and would be drawn into the \x7F escape.
    if (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
        // The result of read() is not needed here: a failure has left its text in image.fault,
        // which callers look at.
        PeReader(r, b, image).read();
    } else if (size >= 4 && std::memcmp(bytes,
                                        "\x7F"
                                        "ELF",
                                        4) == 0) {
        ElfReader(r, b, image).read();
    }
    return image;
}

std::string formatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::PE: return "PE";
    case ImageFormat::ELF: return "ELF";
    case ImageFormat::Neither: break;
    }
    return "neither";
}

std::string machineName(const Image& image) {
    switch (image.machine) {
    case ImageMachine::I386: return "i386";
    case ImageMachine::X86_64: return "x86-64";
    case ImageMachine::Other: break;
    }
    // The number is written as each format's own documents do, hexadecimal for PE and decimal for
    // ELF.
    return "machine " + (image.format == ImageFormat::PE ? hex(image.machineCode) : decimal(image.machineCode));
}

bool isSystemDll(std::string_view dllName) {
    // Lowered by hand for ASCII letters, so the result does not depend on the locale:
    // "KERNEL32.dll" is looked up as "kernel32.dll".
    std::string name(dllName);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // These prefixes belong to Windows API sets, a large and growing family, so they are matched
    // by prefix and not listed.
    if (name.rfind("api-ms-win-", 0) == 0 || name.rfind("ext-ms-", 0) == 0) return true;
    const std::string_view* end = kSystemDlls + kSystemDllCount;
    // A binary search, so kSystemDlls must be sorted and in lower case, or names that are in it
    // will be missed.
    const std::string_view* at = std::lower_bound(kSystemDlls, end, std::string_view(name));
    return at != end && *at == name;
}

// Gives the first reason that would help a reader most, or "" when nothing speaks against the
// file. The order matters: the wrong processor is told before any damage, since repairing a 64-bit
// file would not make it load.
std::string imageRefusal(const Image& image) {
    const bool pe = image.format == ImageFormat::PE;
    const std::string kind = pe ? "DLL" : "shared object";
    if (image.format == ImageFormat::Neither) return "not a Windows DLL: the file is neither PE nor ELF";
    // A code of 0 means that the header was not read that far, or names no machine; then the fault
    // below has the word.
    const bool machineRead = image.machineCode != 0;
    if (machineRead && image.machine == ImageMachine::X86_64) return "a 64-bit " + kind + ": the host loads 32-bit plug-ins";
    if (machineRead && image.machine != ImageMachine::I386)
        return "a " + kind + " for another processor (" + machineName(image) + "): the host loads i386 plug-ins";
    if (!image.fault.empty()) return image.fault;
    // The machine is i386 or unnamed by now, so a 64-bit layout contradicts it.
    if (image.is64Bit) return pe ? "damaged: a PE32+ header on an i386 file" : "damaged: a 64-bit ELF class on an i386 file";
    if (!image.sharedLibrary)
        return pe ? "not a Windows DLL (a program: the DLL flag is not set)" : "not a shared object (an ELF file of another type)";
    return {};
}

std::string hostRefusal(const Image& image) {
    // The general reasons come first; the two below assume a file of the right kind.
    if (std::string why = imageRefusal(image); !why.empty()) return why;
    // Just a data export is refused here. A file that does not export the name at all passes this
    // check.
    if (const ImageExport* main = image.findExport("REALPluginMain"); main != nullptr && main->data)
        return "REALPluginMain is exported as data, not as a function";
#if defined(_WIN32)
    // The system's own loader takes one format, so a file that is sound in itself can still be the
    // wrong one for this build.
    if (image.format == ImageFormat::ELF) return "an ELF shared object: this build of the simulated host loads Windows DLLs";
#else
    if (image.format == ImageFormat::PE) return "a Windows DLL: this build of the simulated host loads ELF shared objects";
#endif
    return {};
}

}  // namespace simhost
