// The image reader on the project's built libraries and on small damaged
// images: what a loader would meet, every count and offset taken as hostile.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image.h"
#include "simhost.h"

using namespace simhost;

namespace {

// A path that can't be opened gives an empty vector, not an error, so the tests that need real
// content check the size, or an export they expect, before relying on the bytes.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// rfind with position 0 can only match at the start, so the rest of the text is not searched. An
// empty prefix matches any text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Changes only A to Z, so the result does not depend on the locale; other bytes pass through
// unchanged.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

#if defined(_WIN32)
// The format this build's host can load. The expectations below branch on it, since the same
// damaged images are read on both platforms.
constexpr ImageFormat kNative = ImageFormat::PE;
// What hostRefusal says of a file that is sound in itself but of the other platform's format.
const std::string kOtherFormat = "an ELF shared object: this build of the simulated host loads Windows DLLs";
#else
constexpr ImageFormat kNative = ImageFormat::ELF;
const std::string kOtherFormat = "a Windows DLL: this build of the simulated host loads ELF shared objects";
#endif

// Writes the low byte first, as both formats store their fields here: 0x2102 becomes 02 21. Bits
// above the low 16 are dropped, and the caller must keep at + 1 inside the buffer.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Two 16-bit halves, low half first, so the field takes bytes at to at + 3.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFFu);
    put16(b, at + 2, v >> 16);
}
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    put32(b, at, static_cast<std::uint32_t>(v));
    put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
// Copies the terminating NUL as well, so the buffer needs strlen + 1 bytes from that offset.
void putText(std::vector<std::uint8_t>& b, std::size_t at, const char* text) {
    std::memcpy(b.data() + at, text, std::strlen(text) + 1);
}

// ---- the built libraries ------------------------------------------------------------

TEST(ImageOfBuiltPlugins, ShowsWhatTheHostRelies) {
    for (const char* name : {"Tempora", "Pictora", "Rolodeck", "Glyphora"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = fileBytes(pluginPath(name));
        // Stops here when the library was not built or not found, as fileBytes then returns
        // nothing and the checks below would only add noise.
        ASSERT_GT(bytes.size(), 1024u);
        const Image image = readImage(bytes);
        EXPECT_EQ(image.fault, "");
        EXPECT_EQ(hostRefusal(image), "");
        EXPECT_EQ(image.format, kNative);
        EXPECT_EQ(image.machine, ImageMachine::I386);
        EXPECT_EQ(machineName(image), "i386");
        EXPECT_FALSE(image.is64Bit);
        EXPECT_TRUE(image.sharedLibrary);
        const ImageExport* main = image.findExport("REALPluginMain");
        ASSERT_NE(main, nullptr);
        EXPECT_FALSE(main->data);
        EXPECT_FALSE(main->decorated);
        // Symbols the reader marks as the linker's own are set aside. What remains is compared as
        // a whole list, so one extra export, or the entry listed twice, fails the test.
        std::vector<std::string> exported;
        for (const ImageExport& e : image.exports)
            if (!e.linkerSymbol) exported.push_back(e.name);
        EXPECT_EQ(exported, std::vector<std::string>{"REALPluginMain"});
        // Every binary rule applied, and none found anything.
        const BinaryJudgement judged = judgeBinary(image);
        EXPECT_TRUE(judged.loadable);
        for (const Finding& f : judged.findings) ADD_FAILURE() << ruleInfo(f.rule).id << ": " << f.reason;
        for (const NotChecked& n : judged.notChecked) ADD_FAILURE() << ruleInfo(n.rule).id << " not checked: " << n.why;
        if (image.format == ImageFormat::PE) {
            // Found and empty are two separate facts: the list must be recognised in the DLL, and
            // it must hold no constructor. An unrecognised list would also have no entries, but
            // would prove nothing.
            EXPECT_TRUE(image.staticConstructors.found);
            EXPECT_TRUE(image.staticConstructors.entries.empty());
            EXPECT_EQ(image.exportsByOrdinalOnly, 0u);
            ASSERT_FALSE(image.imports.empty());
            // The spelling of a DLL name in the import table is not fixed in its case, so names
            // are lowered before the comparison.
            for (const std::string& dll : image.imports)
                EXPECT_TRUE(lower(dll) == "kernel32.dll" || lower(dll) == "msvcrt.dll") << dll;
            // The export's address is an RVA, so the section that covers it tells whether the
            // entry is code.
            const ImageSection* code = image.sectionAt(main->address);
            ASSERT_NE(code, nullptr);
            EXPECT_EQ(code->name, ".text");
        } else {
            bool loadable = false;
            // Type 1 is PT_LOAD; one such segment is enough.
            for (const ImageSegment& s : image.segments) loadable = loadable || s.type == 1;
            EXPECT_TRUE(loadable);
            EXPECT_EQ(main->elfType, 2u);  // STT_FUNC
            bool libc = false;
            // Matched by its prefix, since the soname carries a version after it, as in libc.so.6.
            for (const std::string& n : image.needed) libc = libc || startsWith(n, "libc.so");
            EXPECT_TRUE(libc);
        }
    }
}

TEST(ImageOfBuiltPlugins, ALibraryWithoutTheEntryIsLeftToTheLoader) {
    // A missing entry point is no fault of the image: fault and refusal both stay empty. The check
    // for notAPlugin shows that the exports were read at all, so the null result above it means
    // absent, not unread.
    const Image image = readImage(fileBytes(testPluginPath("NoEntryLibrary")));
    EXPECT_EQ(image.fault, "");
    EXPECT_EQ(image.findExport("REALPluginMain"), nullptr);
    EXPECT_NE(image.findExport("notAPlugin"), nullptr);
    EXPECT_EQ(hostRefusal(image), "");
}

// Every prefix of a built library is refused, and no read leaves the buffer:
// each prefix sits at the very end of its own allocation, where the address
// sanitizer sees a read past it.
TEST(ImageOfBuiltPlugins, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
    const std::vector<std::uint8_t> bytes = fileBytes(pluginPath("Tempora"));
    ASSERT_GT(bytes.size(), 1024u);
    // Steps by one byte through the first 2048 lengths, where the headers are, then by 61 to keep
    // the run short. As 61 is odd, the later cuts fall on both odd and even offsets. The full
    // length is not tried, since the whole file must pass.
    for (std::size_t length = 0; length < bytes.size(); length += length < 2048 ? 1 : 61) {
        // A fresh vector for each length, not a view of the full bytes: a read past the prefix
        // would otherwise land in valid memory and go unseen.
        std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const Image image = readImage(prefix);
        ASSERT_NE(hostRefusal(image), "") << "a prefix of " << length << " bytes passes";
        // Below 64 bytes the refusal can have another cause: an empty prefix is neither PE nor ELF
        // and has no fault at all. From 64 on, the reader must name the truncation itself.
        if (length >= 64) {
            ASSERT_TRUE(startsWith(image.fault, "truncated: ")) << length << ": " << image.fault;
        }
    }
}

// Bytes changed at random in the headers and tables: whatever the reader
// makes of them, it returns, inside the buffer.
TEST(ImageOfBuiltPlugins, RandomDamageIsReadWithinTheBuffer) {
    const std::vector<std::uint8_t> bytes = fileBytes(pluginPath("Tempora"));
    ASSERT_GT(bytes.size(), 4096u);
    // A fixed seed makes the rounds the same on each run, so a failure can be reproduced. The
    // standard defines the generator's output exactly; a distribution object would not give that,
    // hence the plain remainders below.
    std::mt19937 random(20261222);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> damaged = bytes;
        // Between one and eight changed bytes in each round.
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            // Mostly the first page, where the headers and tables are.
            const std::size_t at = random() % 4 != 0 ? random() % 1024 : random() % damaged.size();
            // One change in four writes 0xFF, which turns counts and offsets into very large
            // values more often than plain random bytes would.
            damaged[at] = static_cast<std::uint8_t>(random() % 4 == 0 ? 0xFF : random());
        }
        const Image image = readImage(damaged);
        // A round may pass or be refused, since a changed byte can fall where it does not matter.
        // The call itself is the test; the count only shows that the damage reached something the
        // reader checks.
        refused += hostRefusal(image).empty() ? 0 : 1;
    }
    EXPECT_GT(refused, 0);
}

// ---- small images ----------------------------------------------------------------

// A PE DLL of one section that maps RVA 0x1000 to file offset 0x200.
struct PeImage {
    // Each offset follows from the one before: the PE signature at 0x40 takes 4 bytes, the COFF
    // header at 0x44 takes 20, and the optional header at 0x58 takes 224. The section table thus
    // starts at 0x138, and its one 40-byte entry ends at 0x160, well before the data at 0x200.
    static constexpr std::size_t kCoff = 0x44, kOptional = 0x58, kSection = 0x58 + 224, kData = 0x200;
    // Half headers and half section data, all zero at first. The builders rely on those zeros as
    // terminators and as fields left unset.
    std::vector<std::uint8_t> b = std::vector<std::uint8_t>(0x400);

    explicit PeImage(std::uint16_t machine = 0x14C, bool pe32Plus = false) {
        b[0] = 'M', b[1] = 'Z';
        // The offset of the PE header, which the DOS header keeps at 0x3C.
        put32(b, 0x3C, 0x40);
        // The signature is P, E and two NUL bytes: putText writes the first NUL, and the zeroed
        // buffer supplies the second.
        putText(b, 0x40, "PE");
        put16(b, kCoff, machine);
        put16(b, kCoff + 2, 1);
        // 96 bytes of fixed fields and 16 directories of 8 bytes. A reader finds the section table
        // by adding this size to the optional header's start, so it has to agree with kSection.
        put16(b, kCoff + 16, 224);
        put16(b, kCoff + 18, 0x2102);  // DLL, 32-bit machine, executable
        put16(b, kOptional, pe32Plus ? 0x20B : 0x10B);
        put32(b, kOptional + 60, 0x200);                  // SizeOfHeaders
        put16(b, kOptional + 70, 0x0140);                 // DYNAMIC_BASE, NX_COMPAT
        // The field sits 16 bytes later in PE32+, because the four stack and heap sizes before it
        // are 8 bytes wide there instead of 4.
        put32(b, kOptional + (pe32Plus ? 108 : 92), 16);  // NumberOfRvaAndSizes
        std::memcpy(b.data() + kSection, ".text", 5);
        // Memory size, RVA, file size and file offset, in that order. Memory and file size are
        // equal, so the RVAs from 0x1000 to 0x11FF all have bytes in the file.
        put32(b, kSection + 8, 0x200);
        put32(b, kSection + 12, 0x1000);
        put32(b, kSection + 16, 0x200);
        put32(b, kSection + 20, kData);
        put32(b, kSection + 36, 0x60000020);  // code, executable, readable
    }
    // File offset of an RVA in the section: 0x1100 gives 0x300. The RVA must be at least 0x1000,
    // as the subtraction is unsigned and would wrap.
    static std::size_t at(std::uint32_t rva) { return rva - 0x1000 + kData; }
    // Fills one data directory: 0 is exports, 1 imports, 5 base relocations, 9 thread-local
    // storage. The base of 96 is the PE32 layout, so this is for images built without pe32Plus,
    // whose directories start at 112.
    void directory(int index, std::uint32_t rva, std::uint32_t size) {
        put32(b, kOptional + 96 + 8 * index, rva);
        put32(b, kOptional + 96 + 8 * index + 4, size);
    }
    // One named export at RVA 0x1100.
    PeImage& exporting(const char* name) {
        // The 40-byte directory is followed by the one-entry tables at 0x1028, 0x102C and 0x1030,
        // and by the name at 0x1040. The exported address 0x1100 must stay outside the range
        // 0x1000 to 0x105F given here, because an address inside the export directory denotes a
        // forwarder string, not code.
        directory(0, 0x1000, 0x60);
        put32(b, at(0x1000) + 20, 1);       // NumberOfFunctions
        put32(b, at(0x1000) + 24, 1);       // NumberOfNames
        put32(b, at(0x1000) + 28, 0x1028);  // AddressOfFunctions
        put32(b, at(0x1000) + 32, 0x102C);  // AddressOfNames
        put32(b, at(0x1000) + 36, 0x1030);  // AddressOfNameOrdinals
        put32(b, at(0x1028), 0x1100);
        put32(b, at(0x102C), 0x1040);
        // An index into the address table, not the public ordinal, so 0 picks the one function.
        put16(b, at(0x1030), 0);
        putText(b, at(0x1040), name);
        return *this;
    }
    // Import descriptors at RVA 0x1180, names from 0x1080.
    PeImage& importing(std::vector<const char*> dlls, bool terminated = true) {
        // The extra descriptor is the all-zero one that ends the list; the zeroed buffer already
        // holds it. There is room for five DLLs: six descriptors of 20 bytes fit in the 128 bytes
        // from 0x1180 to the section's end.
        directory(1, 0x1180, static_cast<std::uint32_t>(20 * (dlls.size() + 1)));
        for (std::size_t i = 0; i < dlls.size(); ++i) {
            // Names lie 24 bytes apart, so each may have at most 23 characters before the next one
            // overwrites its end. The first two are at 0x1080 and 0x1098.
            const auto name = static_cast<std::uint32_t>(0x1080 + 24 * i);
            put32(b, at(0x1180) + 20 * i + 12, name);
            // The address table's RVA. With the name's RVA it makes the descriptor non-zero, so it
            // can't be taken for the terminator.
            put32(b, at(0x1180) + 20 * i + 16, 0x1100);
            putText(b, at(name), dlls[i]);
        }
        if (!terminated) {  // descriptors that run to the end of the section
            // With two DLLs the loop starts at offset 936 and fills 936, 956, 976 and 996; the
            // next would end at 1036, past 1024. That makes six descriptors and no terminator,
            // with 8 bytes left over.
            for (std::size_t o = at(0x1180) + 20 * dlls.size(); o + 20 <= kData + 0x200; o += 20) {
                put32(b, o + 12, 0x1080);
                put32(b, o + 16, 0x1100);
            }
        }
        return *this;
    }
};

// A 32-bit (or 64-bit) ELF shared object with one loadable segment of the
// whole 4 KiB file.
struct ElfImage {
    std::vector<std::uint8_t> b = std::vector<std::uint8_t>(4096);
    // Selects the header layout in segment(). It is set in the initialiser list because the
    // constructor's body already calls segment().
    bool wide;

    explicit ElfImage(std::uint16_t machine = 3, bool is64 = false) : wide(is64) {
        // The literal is in two pieces because a hex escape takes as many hex digits as follow:
        // written as one, the E would become part of the escape.
        std::memcpy(b.data(),
                    "\x7F"
                    "ELF",
                    4);
        // Class 2 is 64-bit and 1 is 32-bit; the two bytes after it are little-endian data and the
        // current version.
        b[4] = is64 ? 2 : 1;
        b[5] = 1;
        b[6] = 1;
        put16(b, 16, 3);  // ET_DYN
        put16(b, 18, machine);
        if (is64) {
            // The program headers directly follow the file header, which is 64 bytes in a 64-bit
            // file and 52 in a 32-bit one. The two fields after this are the size of one header
            // and their number.
            put64(b, 32, 64);  // e_phoff
            put16(b, 54, 56);
            put16(b, 56, 1);
        } else {
            put32(b, 28, 52);
            put16(b, 42, 32);
            put16(b, 44, 1);
        }
        segment(0, 1, 0, 4096, 4096);
    }
    // flags: PF_X 1, PF_W 2, PF_R 4.
    void segment(int index, std::uint32_t type, std::uint64_t offset, std::uint64_t fileSize, std::uint64_t memorySize,
                 std::uint32_t flags = 5) {
        // The two classes order the fields differently: flags come second in a 64-bit header, but
        // near the end, at byte 24, in a 32-bit one. This writes the header only; a caller that
        // adds a segment must also raise the count in the file header, or the reader won't come to
        // it.
        if (wide) {
            const std::size_t h = 64 + 56 * static_cast<std::size_t>(index);
            put32(b, h, type);
            put32(b, h + 4, flags);
            put64(b, h + 8, offset);
            put64(b, h + 32, fileSize);
            put64(b, h + 40, memorySize);
        } else {
            const std::size_t h = 52 + 32 * static_cast<std::size_t>(index);
            put32(b, h, type);
            // The 32-bit header has no room for more, so the upper half of a 64-bit offset or size
            // is dropped here. Cases that need such values build a wide image.
            put32(b, h + 4, static_cast<std::uint32_t>(offset));
            put32(b, h + 16, static_cast<std::uint32_t>(fileSize));
            put32(b, h + 20, static_cast<std::uint32_t>(memorySize));
            put32(b, h + 24, flags);
        }
    }
};

// One damaged or unwanted file and what must be said of it. An empty fault with a refusal means a
// well-formed file the host still won't take, such as a 64-bit DLL.
struct DamagedCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    ImageFormat format;
    std::string fault;  // the reader's words for the break ("" for none)
    // hostRefusal on a build of the file's own format: the file's faults,
    // the same words on every build.
    std::string refusal;
};

// Most rows take a sound image and break one field, so that the expected words can have only that
// cause. The byte counts in the messages are worked out by hand from the field offsets, and change
// if the layout of PeImage or ElfImage does.
std::vector<DamagedCase> damagedCases() {
    std::vector<DamagedCase> cases;

    const std::string neither = "not a Windows DLL: the file is neither PE nor ELF";
    cases.push_back({"an empty file", {}, ImageFormat::Neither, "", neither});
    cases.push_back({"text", {'h', 'e', 'l', 'l', 'o', '\n'}, ImageFormat::Neither, "", neither});
    // Two letters are enough to settle the format as PE; the missing rest is then a truncation of
    // that format, not an unknown file.
    cases.push_back({"two bytes of a DOS header", {'M', 'Z'}, ImageFormat::PE, "truncated: the DOS header needs bytes up to 64, the file has 2", "truncated: the DOS header needs bytes up to 64, the file has 2"});
    {
        PeImage pe;
        // The signature and the COFF header need 24 bytes from here: 4294967280 + 24 = 4294967304,
        // which is past 2^32. Summed in 32 bits it would be 8 and look as if it fitted.
        put32(pe.b, 0x3C, 0xFFFFFFF0u);
        const std::string fault =
            "truncated: the PE header at byte 4294967280 needs bytes up to 4294967304, the file has 1024";
        cases.push_back({"a PE header offset near 2^32", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        // Turns the signature into NE, so the offset is valid but what stands there is not.
        pe.b[0x40] = 'N';
        const std::string fault = "damaged: no PE signature at byte 64 (a DOS program?)";
        cases.push_back({"no PE signature", pe.b, ImageFormat::PE, fault, fault});
    }
    // This image exports nothing, yet is not refused: the entry point is not asked for at this
    // stage.
    cases.push_back({"a sound DLL", PeImage().b, ImageFormat::PE, "", ""});
    cases.push_back({"a 64-bit DLL", PeImage(0x8664, true).b, ImageFormat::PE, "",
                     "a 64-bit DLL: the host loads 32-bit plug-ins"});
    cases.push_back({"an ARM DLL", PeImage(0x1C4).b, ImageFormat::PE, "",
                     "a DLL for another processor (machine 0x1c4): the host loads i386 plug-ins"});
    {
        PeImage pe;
        // The same characteristics without 0x2000, the bit that marks a DLL.
        put16(pe.b, PeImage::kCoff + 18, 0x0102);
        cases.push_back({"a program", pe.b, ImageFormat::PE, "",
                         "not a Windows DLL (a program: the DLL flag is not set)"});
    }
    {
        PeImage pe;
        put16(pe.b, PeImage::kOptional, 0x107);
        const std::string fault = "damaged: optional header magic 0x107 is neither PE32 nor PE32+";
        cases.push_back({"a ROM optional header", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        // The optional header starts at 88, and 88 + 65535 = 65623.
        put16(pe.b, PeImage::kCoff + 16, 0xFFFF);
        const std::string fault = "truncated: the optional header needs bytes up to 65623, the file has 1024";
        cases.push_back({"an optional header of 64 KiB", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        // The table would run past the file too, but the expected words speak of the count, so the
        // limit of 96 has to be tested before the table's extent.
        put16(pe.b, PeImage::kCoff + 2, 0xFFFF);
        const std::string fault = "damaged: the file declares 65535 sections; a loader maps at most 96";
        cases.push_back({"65535 sections", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        // Twenty is below the limit on sections, so the extent decides: 312 + 20 * 40 = 1112.
        put16(pe.b, PeImage::kCoff + 2, 20);
        const std::string fault = "truncated: the section table (20 sections) needs bytes up to 1112, the file has 1024";
        cases.push_back({"a section table past the end", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        // The data starts at 512, and 512 + 4294967295 = 4294967807, again a sum that does not fit
        // in 32 bits.
        put32(pe.b, PeImage::kSection + 16, 0xFFFFFFFFu);
        const std::string fault = "truncated: section 0 (.text) needs bytes up to 4294967807, the file has 1024";
        cases.push_back({"section data of 4 GiB", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        // Drops the last 256 bytes; the headers are whole and still promise data up to 1024.
        pe.b.resize(0x300);
        const std::string fault = "truncated: section 0 (.text) needs bytes up to 1024, the file has 768";
        cases.push_back({"a DLL cut in its last section", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        pe.exporting("REALPluginMain");
        cases.push_back({"an exported function", pe.b, ImageFormat::PE, "", ""});
    }
    {
        PeImage pe;
        pe.exporting("REALPluginMain");
        // Neither the code nor the execute bit is set now, so the export's address 0x1100 lies in
        // a section that holds no code. That makes it data, and the host refuses the entry
        // although the image has no fault.
        put32(pe.b, PeImage::kSection + 36, 0xC0000040u);  // initialised data, read-write
        cases.push_back({"REALPluginMain exported as data", pe.b, ImageFormat::PE, "",
                         "REALPluginMain is exported as data, not as a function"});
    }
    {
        PeImage pe;
        pe.directory(0, 0x7FFFFFF0u, 0x60);
        const std::string fault = "damaged: the export directory at RVA 0x7ffffff0 lies outside the file's sections";
        cases.push_back({"an export directory outside the file", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        pe.exporting("REALPluginMain");
        // Large enough to meet the cap on entries before any table is measured, so the message
        // gives the count.
        put32(pe.b, PeImage::at(0x1000) + 24, 0x7FFFFFFFu);
        const std::string fault =
            "damaged: the export directory lists 2147483647 entries; more than 65536 is taken for garbage";
        cases.push_back({"2^31 export names", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        pe.exporting("REALPluginMain");
        // Below the cap, so the extent is what fails: 200 names of 4 bytes from RVA 0x102C end at
        // 0x134C, and the section ends at 0x1200.
        put32(pe.b, PeImage::at(0x1000) + 24, 200);
        const std::string fault = "damaged: the export tables lie outside the file's sections";
        cases.push_back({"export tables running off the section", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        pe.exporting("REALPluginMain");
        // The address table has one entry, so 0 is its only valid index.
        put16(pe.b, PeImage::at(0x1030), 7);
        const std::string fault = "damaged: export REALPluginMain names address 7 of 1";
        cases.push_back({"an export ordinal out of range", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        pe.exporting("REALPluginMain");
        // Fills from the name's first byte to the end of the file, 0x1C0 bytes, so a search for
        // the NUL has to stop at the section's end.
        std::memset(pe.b.data() + PeImage::at(0x1040), 'x', 0x200 - 0x40);  // no NUL before the section ends
        const std::string fault = "damaged: export name 0 lies outside the file's sections";
        cases.push_back({"an export name without its end", pe.b, ImageFormat::PE, fault, fault});
    }
    {
        PeImage pe;
        pe.importing({"KERNEL32.dll", "libstdc++-6.dll"}, false);
        const std::string fault = "damaged: the import directory runs out of the file's sections after 6 DLLs";
        cases.push_back({"an import directory without its end", pe.b, ImageFormat::PE, fault, fault});
    }

    cases.push_back({"four bytes of ELF", {0x7F, 'E', 'L', 'F'}, ImageFormat::ELF, "truncated: the ELF identification needs bytes up to 16, the file has 4", "truncated: the ELF identification needs bytes up to 16, the file has 4"});
    {
        ElfImage elf;
        elf.b[4] = 3;
        const std::string fault = "damaged: ELF class 3 is neither 32- nor 64-bit";
        cases.push_back({"an ELF class of 3", elf.b, ImageFormat::ELF, fault, fault});
    }
    cases.push_back({"a sound shared object", ElfImage().b, ImageFormat::ELF, "", ""});
    cases.push_back({"a 64-bit shared object", ElfImage(62, true).b, ImageFormat::ELF, "",
                     "a 64-bit shared object: the host loads 32-bit plug-ins"});
    cases.push_back({"an ARM shared object", ElfImage(40).b, ImageFormat::ELF, "",
                     "a shared object for another processor (machine 40): the host loads i386 plug-ins"});
    {
        ElfImage elf;
        put16(elf.b, 16, 2);  // ET_EXEC
        cases.push_back({"a program", elf.b, ImageFormat::ELF, "",
                         "not a shared object (an ELF file of another type)"});
    }
    {
        // A loader maps the whole segment; touching its pages past the end of
        // the file is a SIGBUS.
        ElfImage elf;
        // Memory and file size grow together, so that the only thing wrong is the file's length
        // and not the relation between the two sizes.
        elf.segment(0, 1, 0, 16384, 16384);
        const std::string fault = "truncated: segment 0 (PT_LOAD) needs bytes up to 16384, the file has 4096";
        cases.push_back({"a segment past the end", elf.b, ImageFormat::ELF, fault, fault});
    }
    {
        ElfImage elf(62, true);
        // The offset is 2^64 - 4096, so adding 0x2000 wraps to 4096, exactly the file's size, and
        // a plain sum would pass. The expected message shows the end held at 2^64 - 1 instead. The
        // refusal still speaks of the 64-bit class, so that is judged ahead of the fault.
        elf.segment(0, 1, 0xFFFFFFFFFFFFF000u, 0x2000, 0x2000);
        const std::string fault =
            "truncated: segment 0 (PT_LOAD) needs bytes up to 18446744073709551615, the file has 4096";
        cases.push_back({"a 64-bit segment offset that wraps", elf.b, ImageFormat::ELF, fault,
                         "a 64-bit shared object: the host loads 32-bit plug-ins"});
    }
    {
        ElfImage elf;
        // Inside the file, so no truncation; the fault is that a segment's memory must hold at
        // least its file bytes.
        elf.segment(0, 1, 0, 4096, 100);
        const std::string fault = "damaged: segment 0 (PT_LOAD) holds more file bytes (4096) than memory (100)";
        cases.push_back({"a segment larger in the file than in memory", elf.b, ImageFormat::ELF, fault, fault});
    }
    {
        ElfImage elf;
        // 52 + 65535 * 32 = 2097172.
        put16(elf.b, 44, 0xFFFF);
        const std::string fault =
            "truncated: the program header table (65535 entries) needs bytes up to 2097172, the file has 4096";
        cases.push_back({"65535 program headers", elf.b, ImageFormat::ELF, fault, fault});
    }
    {
        ElfImage elf;
        // The offset, entry size and count of the section headers: 4000 is inside the file, but
        // 4000 + 10 * 40 = 4400 is not.
        put32(elf.b, 32, 4000);  // e_shoff
        put16(elf.b, 46, 40);
        put16(elf.b, 48, 10);
        const std::string fault =
            "truncated: the section header table (10 entries) needs bytes up to 4400, the file has 4096";
        cases.push_back({"a section header table past the end", elf.b, ImageFormat::ELF, fault, fault});
    }
    return cases;
}

TEST(ImageOfDamagedFiles, EachBreakIsNamedInWords) {
    for (const DamagedCase& c : damagedCases()) {
        SCOPED_TRACE(c.what);
        // Exactly sized, so that the address sanitizer sees any read past it.
        const std::vector<std::uint8_t> bytes = c.bytes;
        const Image image = readImage(bytes.data(), bytes.size());
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.fault, c.fault);
        // imageRefusal judges the file alone and stays silent about the entry point, while
        // hostRefusal reports it. The rows whose refusal begins with the entry's name are
        // therefore expected to differ between the two calls.
        const bool entry = c.refusal.rfind("REALPluginMain", 0) == 0;  // the loader's own concern
        EXPECT_EQ(imageRefusal(image), entry ? "" : c.refusal);
        // The condition groups as (refusal given or native format). A file's own fault thus wins
        // on both platforms, and only a sound file of the other format gets the message about the
        // format: a sound DLL gives an empty string on Windows and kOtherFormat elsewhere.
        EXPECT_EQ(hostRefusal(image), !c.refusal.empty() || c.format == kNative ? c.refusal : kOtherFormat);
    }
}

TEST(ImageOfDamagedFiles, DecoratedExportsAndImportsAreRead) {
    {
        PeImage pe(0x14C);
        // The leading underscore and the @4 are the 32-bit stdcall decoration, 4 being the bytes
        // of arguments.
        pe.exporting("_REALPluginMain@4").importing({"KERNEL32.dll", "libstdc++-6.dll"});
        const Image image = readImage(pe.b);
        EXPECT_EQ(image.fault, "");
        ASSERT_EQ(image.exports.size(), 1u);
        EXPECT_EQ(image.exports[0].name, "_REALPluginMain@4");
        EXPECT_EQ(image.exports[0].plainName, "REALPluginMain");
        EXPECT_TRUE(image.exports[0].decorated);
        EXPECT_FALSE(image.exports[0].data);
        EXPECT_EQ(image.exports[0].address, 0x1100u);
        // The lookup goes by the name as exported. The plain name matches, but is no substitute: a
        // host asking for REALPluginMain would not find this function.
        EXPECT_EQ(image.findExport("REALPluginMain"), nullptr);
        EXPECT_EQ(image.imports, (std::vector<std::string>{"KERNEL32.dll", "libstdc++-6.dll"}));
        // These two come from the 0x0140 the builder sets; the next three are false because
        // neither their flag nor their directory is set.
        EXPECT_TRUE(image.dynamicBase);
        EXPECT_TRUE(image.nxCompatible);
        EXPECT_FALSE(image.noSeh);
        EXPECT_FALSE(image.hasRelocations);
        EXPECT_FALSE(image.tlsDirectory);
    }
    // The names as exported and as they should read. @fast@8 is the fastcall form; a@b stays whole
    // because no number follows its @; a name starting with ? is a C++ mangled one, which counts
    // as decorated though its text is kept.
    const std::pair<const char*, const char*> names[] = {
        {"REALPluginMain", "REALPluginMain"}, {"@fast@8", "fast"}, {"?f@@YAXXZ", "?f@@YAXXZ"}, {"a@b", "a@b"}};
    for (const auto& [name, plain] : names) {
        PeImage pe;
        pe.exporting(name);
        const Image image = readImage(pe.b);
        ASSERT_EQ(image.exports.size(), 1u) << name;
        EXPECT_EQ(image.exports[0].plainName, plain) << name;
        EXPECT_EQ(image.exports[0].decorated, std::string(name) != plain || name[0] == '?') << name;
    }
}

TEST(ImageOfDamagedFiles, TlsCallbacksAndRelocationsAreSeen) {
    PeImage pe;
    // A base other than zero, so that the addresses stored in the image differ from RVAs and the
    // reader has to subtract the base.
    put32(pe.b, PeImage::kOptional + 28, 0x10000000u);  // ImageBase
    pe.directory(9, 0x1180, 24);
    put32(pe.b, PeImage::at(0x1180) + 12, 0x10000000u + 0x11A0);  // AddressOfCallBacks, a VA
    // Two callbacks; the zero word after them, already in the buffer at 0x11A8, ends the list.
    put32(pe.b, PeImage::at(0x11A0), 0x10001100u);
    put32(pe.b, PeImage::at(0x11A4), 0x10001110u);
    pe.directory(5, 0x11D0, 12);
    put32(pe.b, PeImage::at(0x11D0), 0x1000);      // the page
    put32(pe.b, PeImage::at(0x11D0) + 4, 12);      // SizeOfBlock: the header and two entries
    // The top four bits are the type, 3, and the low twelve the offset in the page, 0x100. The
    // second entry stays zero, which is the padding type.
    put16(pe.b, PeImage::at(0x11D0) + 8, 0x3100);  // HIGHLOW at 0x1100
    const Image image = readImage(pe.b);
    EXPECT_EQ(image.fault, "");
    EXPECT_TRUE(image.tlsDirectory);
    EXPECT_EQ(image.tlsCallbacks, 2u);
    EXPECT_TRUE(image.hasRelocations);

    // The loader moves the image by the directory's blocks alone.
    struct RelocationCase {
        const char* what;
        std::uint32_t rva, size, blockSize;
    };
    // Cases where a relocation directory gives the loader nothing it can use, so none may count as
    // relocations: missing, empty, with a block too small for its own header, with a block larger
    // than the directory, or mapped nowhere.
    const RelocationCase none[] = {
        {"no directory", 0, 0, 12},
        {"a directory of no bytes", 0x11D0, 0, 12},
        {"a block of no entries or header", 0x11D0, 12, 0},
        {"a block longer than its directory", 0x11D0, 12, 64},
        {"a directory outside the sections", 0x7000, 12, 12},
    };
    for (const RelocationCase& c : none) {
        // Works on a copy, since the sound image is used again after the loop.
        PeImage damaged = pe;
        damaged.directory(5, c.rva, c.size);
        // Written at 0x11D0 whatever the directory says. For the rows that keep a size of 12 it
        // changes nothing, so there the directory alone is at fault.
        put32(damaged.b, PeImage::at(0x11D0) + 4, c.blockSize);
        EXPECT_FALSE(readImage(damaged.b).hasRelocations) << c.what;
    }

    // A callback list that never ends runs out of its section, not past it.
    for (std::size_t o = PeImage::at(0x11A0); o < PeImage::kData + 0x200; o += 4) put32(pe.b, o, 0x10001100u);
    // The fill runs to the section's end and so covers the relocation block at 0x11D0 too, but the
    // fault expected is that of the callback list.
    EXPECT_EQ(readImage(pe.b).fault, "damaged: the TLS callback list runs out of the file's sections");
}

// A PE DLL whose one section, .text at RVA 0x1000, holds `bytes` of file data.
PeImage wideSection(std::uint32_t bytes, std::uint32_t memorySize) {
    // File and memory size are set apart, so a section can claim more memory than it has bytes.
    // The resize keeps the headers and fills the new space with zeros. Offsets from PeImage::at
    // stay valid, as the section's start does not move.
    PeImage pe;
    pe.b.resize(PeImage::kData + bytes);
    put32(pe.b, PeImage::kSection + 8, memorySize);
    put32(pe.b, PeImage::kSection + 16, bytes);
    return pe;
}

// What a file can make the reader keep is capped: 65,535 imports that all
// name one long DLL name stop at the names' cap, and the search for the
// constructor list of a megabyte of -1 words in a section that claims 4 GiB
// of memory (so that -1 reads as an address in it) is one pass.
TEST(ImageOfDamagedFiles, WhatAFileMakesTheReaderKeepIsCapped) {
    {
        PeImage pe = wideSection(0x150000, 0x150000);
        // The name ends at RVA 0x1FA0, before the descriptors at 0x2000, and the zero byte after
        // it terminates it.
        std::memset(pe.b.data() + PeImage::at(0x1000), 'n', 4000);  // one name of 4,000 bytes at 0x1000
        // Room for 65535 descriptors and the zero one that ends them. They fill 0x140000 bytes
        // from 0x2000 and so stay inside the section: the list is well formed, and only the names
        // are too much.
        pe.directory(1, 0x2000, 20 * 65536);
        for (std::uint32_t i = 0; i < 65535; ++i) {
            put32(pe.b, PeImage::at(0x2000) + 20 * i + 12, 0x1000);
            put32(pe.b, PeImage::at(0x2000) + 20 * i + 16, 0x1100);
        }
        const Image image = readImage(pe.b);
        // 4 MiB is 4194304 bytes: 1048 names of 4000 bytes take 4192000, and one more would make
        // 4196000. Counting from 0, the one that goes over is number 1048.
        EXPECT_EQ(image.fault,
                  "damaged: the file's names pass 4 MiB at imported DLL 1048; more than that is taken for garbage");
        EXPECT_LE(image.imports.size() * 4000, kMaxNameBytes);
    }
    {
        // From RVA 0x1000 this size reaches exactly 2^32, and the image base is 0. Each word of -1
        // is then both a possible list head and an address in the section, and none ends a list. A
        // search that began again at each of the 262144 words and ran to the end would take
        // quadratic time.
        PeImage pe = wideSection(1u << 20, 0xFFFFF000u);
        std::memset(pe.b.data() + PeImage::kData, 0xFF, 1u << 20);
        const Image image = readImage(pe.b);
        EXPECT_FALSE(image.staticConstructors.found);
        EXPECT_TRUE(image.staticConstructors.entries.empty());
    }
    {
        // A list of 65,537 code addresses, whole, is taken for garbage.
        constexpr std::uint32_t entries = 65537;
        // Words for the head, the entries, the zero that ends them, then the destructor list's
        // head and its zero. Both zeros come from the resized buffer, so the list has the right
        // shape and can be turned down only for its length.
        PeImage pe = wideSection(4 * (entries + 4), 4 * (entries + 4));
        put32(pe.b, PeImage::kOptional + 28, 0x10000000u);
        put32(pe.b, PeImage::kData, 0xFFFFFFFFu);
        for (std::uint32_t i = 1; i <= entries; ++i) put32(pe.b, PeImage::kData + 4 * i, 0x10001000u);
        put32(pe.b, PeImage::kData + 4 * (entries + 2), 0xFFFFFFFFu);
        EXPECT_FALSE(readImage(pe.b).staticConstructors.found);
    }
}

// GNU ld's lists found by their shape, each entry an address of code: the
// constructors kept, the destructor list after them required.
TEST(ImageOfDamagedFiles, StaticConstructorsAreFoundByTheirShape) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;  // at RVA 0x1100 of .text, image base 0x10000000
        bool found;
        std::vector<std::uint64_t> entries;  // RVAs
    };
    // The code address is RVA 0x1010 once the base is taken off; the data address lies far beyond
    // the image's one section.
    constexpr std::uint32_t code = 0x10001010u, data = 0x20000000u, end = 0, start = 0xFFFFFFFFu;
    // The shape is a head of -1, code addresses, a zero, and then a second list of the same form.
    // Row two has an entry in the second list, which must not appear in the result. Row three
    // breaks off at a word that is no code address, and the search must go on to the next head. In
    // row four a 7 stands where the second head should be, so nothing counts as found.
    const Case cases[] = {
        {"an empty list", {start, end, start, end}, true, {}},
        {"two constructors", {start, code, code + 0x10, end, start, code, end}, true, {0x1010, 0x1020}},
        {"a list that breaks off, then the real one", {start, code, data, start, code, end, start, end}, true, {0x1010}},
        {"a list without its destructor list", {start, code, end, 7}, false, {}},
        {"entries that are no code", {start, data, end, start, end}, false, {}},
    };
    for (const Case& c : cases) {
        PeImage pe;
        put32(pe.b, PeImage::kOptional + 28, 0x10000000u);
        for (std::size_t i = 0; i < c.words.size(); ++i) put32(pe.b, PeImage::at(0x1100) + 4 * i, c.words[i]);
        const StaticConstructors found = readImage(pe.b).staticConstructors;
        EXPECT_EQ(found.found, c.found) << c.what;
        std::vector<std::uint64_t> entries;
        for (const ImageConstructor& e : found.entries) entries.push_back(e.address);
        EXPECT_EQ(entries, c.entries) << c.what;
    }
}

// A symbol of the COFF symbol table, in .text: a function, or the static
// symbol that defines a section, followed by its auxiliary record.
struct CoffSymbol {
    std::string name;
    std::uint32_t rva;
    // Set for a symbol that defines a section. It gets an auxiliary record after it and no
    // function type.
    bool section = false;
};

// A DLL whose constructor list (at RVA 0x1100, image base 0x10000000) holds
// `entries`, with a COFF symbol table and its string table after the file's
// data.  With `unwindTables` the one section is called .eh_frame (a long
// name, from the string table); with no symbols the table holds none, as
// in a stripped file.
PeImage constructorList(const std::vector<std::uint32_t>& entries, const std::vector<CoffSymbol>& symbols,
                        bool unwindTables) {
    PeImage pe;
    put32(pe.b, PeImage::kOptional + 28, 0x10000000u);
    // Kept as the offset of the last word written: the loop advances it before each entry, so with
    // no entries the closing words directly follow the head.
    std::size_t at = PeImage::at(0x1100);
    put32(pe.b, at, 0xFFFFFFFFu);
    for (const std::uint32_t rva : entries) put32(pe.b, at += 4, 0x10000000u + rva);
    put32(pe.b, at + 4, 0);
    put32(pe.b, at + 8, 0xFFFFFFFFu);
    put32(pe.b, at + 12, 0);
    // The string table starts with its own size in 4 bytes. Offsets count from there, so the first
    // name is at 4.
    std::vector<std::uint8_t> table, strings(4);
    // Appends a name with its NUL and returns its offset in the string table, for a symbol or a
    // section name that does not fit in 8 bytes.
    const auto longName = [&](const std::string& name) {
        const auto offset = static_cast<std::uint32_t>(strings.size());
        strings.insert(strings.end(), name.begin(), name.end());
        strings.push_back(0);
        return offset;
    };
    std::uint32_t count = 0;
    for (const CoffSymbol& s : symbols) {
        std::vector<std::uint8_t> record(18);
        // Eight characters or fewer stand in the record itself, with no NUL when all eight are
        // used. For a longer name the first four bytes stay zero, which tells a reader that the
        // next four are an offset.
        if (s.name.size() <= 8)
            std::memcpy(record.data(), s.name.data(), s.name.size());
        else
            put32(record, 4, longName(s.name));
        // The value is relative to the symbol's section, which starts at RVA 0x1000: 0x1010 is
        // stored as 0x10. The section number after it counts from 1.
        put32(record, 8, s.rva - 0x1000);
        put16(record, 12, 1);
        put16(record, 14, s.section ? 0 : 0x20);  // a function's derived type
        record[16] = 3;                           // static
        record[17] = s.section ? 1 : 0;
        table.insert(table.end(), record.begin(), record.end());
        // The auxiliary record has the same 18 bytes as a symbol. It counts in the header's total
        // too, hence the 2 below; with a smaller count the string table would be looked for too
        // early.
        if (s.section) table.insert(table.end(), 18, 0);
        count += s.section ? 2 : 1;
    }
    if (unwindTables) {
        // A slash and a decimal offset, /4 when no symbol has a long name. The NUL copied with it
        // cuts off what remains of .text in the field.
        const std::string name = "/" + std::to_string(longName(".eh_frame"));
        std::memcpy(pe.b.data() + PeImage::kSection, name.c_str(), name.size() + 1);
    }
    // The size includes these four bytes. It has to wait until the symbols and the section name
    // have added their strings.
    put32(strings, 0, static_cast<std::uint32_t>(strings.size()));
    // The present end of the file, where the table goes; it must be taken before the inserts
    // below. The string table has no pointer of its own and is found directly behind the last
    // symbol, so the order of the two inserts matters as well.
    put32(pe.b, PeImage::kCoff + 8, static_cast<std::uint32_t>(pe.b.size()));
    put32(pe.b, PeImage::kCoff + 12, count);
    pe.b.insert(pe.b.end(), table.begin(), table.end());
    pe.b.insert(pe.b.end(), strings.begin(), strings.end());
    return pe;
}

// Each entry named by the function symbol at its address, else by a section
// of one function that starts there, else left unnamed.
TEST(ImageOfDamagedFiles, ConstructorsAreNamedByTheSymbolTable) {
    // At 0x1010 both a section and a function start, and the function's name wins, less its
    // leading underscore. At 0x1020 and 0x1030 only a section starts, so its name is used without
    // the .text.startup. or .text$ prefix. The last symbol, at 0x1044, is near 0x1040 but not at
    // it, so that entry gets no name.
    const PeImage pe = constructorList({0x1010, 0x1020, 0x1030, 0x1040},
                                       {{".text.startup", 0x1010, true},
                                        {"_register_frame_ctor", 0x1010},
                                        {".text.startup._GLOBAL__sub_I__ZN9__gnu_cxx9__freeresEv", 0x1020, true},
                                        {".text$_Z4workv", 0x1030, true},
                                        {"_seedAnswer", 0x1044}},
                                       true);
    const Image image = readImage(pe.b);
    EXPECT_EQ(image.fault, "");
    EXPECT_TRUE(image.symbolTable);
    EXPECT_TRUE(image.unwindTables);
    std::vector<std::string> names;
    for (const ImageConstructor& e : image.staticConstructors.entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"register_frame_ctor", "_GLOBAL__sub_I__ZN9__gnu_cxx9__freeresEv",
                                               "_Z4workv", ""}));
    // The header does point at a table here, but with a count of zero, which must read as no
    // table.
    EXPECT_FALSE(readImage(constructorList({0x1010}, {}, false).b).symbolTable);
}

// The binary rules on small files, one row per fault and per sound file
// beside it: the findings of the rule, or that it was not checked.
TEST(BinaryRules, EachRuleJudgesItsFault) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        Rule rule;
        std::string finding;     // part of the rule's one finding; "" for none
        std::string notChecked;  // part of the rule's "not checked" reason; "" for none
    };
    const auto withFlags = [](std::uint32_t flags) {
        PeImage pe;
        put32(pe.b, PeImage::kSection + 36, flags);
        return pe.b;
    };
    // Adds segments, given as type and flags, after the loadable one the builder makes, and raises
    // the header count to match. They have no size, as these rules look at type and flags alone.
    // Numbering follows: in a list of two, the second is segment 2.
    const auto elf = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> extra) {
        ElfImage image;
        put16(image.b, 44, static_cast<std::uint16_t>(1 + extra.size()));
        for (std::size_t i = 0; i < extra.size(); ++i)
            image.segment(static_cast<int>(i + 1), extra[i].first, 0, 0, 0, extra[i].second);
        return image.b;
    };
    constexpr std::uint32_t load = 1, stack = 0x6474E551u, rw = 6, rwx = 7;
    // The shared start of the finding. Rows that put "1 " before it check the count as well.
    const std::string own = "static constructor in the constructor list (";
    const std::string stripped = "the DLL is stripped and carries unwind tables";
    // One constructor at 0x1010 with a function symbol of the given name, in a file with unwind
    // tables.
    const auto list = [](const char* name) {
        return constructorList({0x1010}, {{name, 0x1010}}, true).b;
    };
    // In the section flags 0x80000000 is write, 0x20000000 execute and 0x10000000 shared, so
    // 0xE0000020 is writable code and 0xD0000040 shared writable data. For constructors the name
    // decides: frame registration and units named after std or __gnu_cxx pass, other names are
    // findings, and an entry without a name is reported by its RVA. A stripped file with unwind
    // tables can't be decided unless its list is empty.
    const Case cases[] = {
        {"code that is writable", withFlags(0xE0000020u), Rule::BinaryWritableCode,
         "section .text is both writable and executable", ""},
        {"code", withFlags(0x60000020u), Rule::BinaryWritableCode, "", ""},
        {"a shared writable section", withFlags(0xD0000040u), Rule::BinarySharedSections,
         "section .text is shared and writable", ""},
        {"a shared section only read", withFlags(0x50000040u), Rule::BinarySharedSections, "", ""},
        {"a writable section not shared", withFlags(0xC0000040u), Rule::BinarySharedSections, "", ""},
        {"a loadable segment both writable and executable", elf({{stack, rw}, {load, rwx}}), Rule::BinaryWritableCode,
         "segment 2 (PT_LOAD) is both writable and executable", ""},
        {"a stack writable and executable, not loaded", elf({{stack, rwx}}), Rule::BinaryWritableCode, "", ""},
        {"an executable stack", elf({{stack, rwx}}), Rule::BinaryNxCompat, "PT_GNU_STACK asks for an executable stack", ""},
        {"no stack header", elf({}), Rule::BinaryNxCompat, "no PT_GNU_STACK program header", ""},
        {"a stack only read and written", elf({{stack, rw}}), Rule::BinaryNxCompat, "", ""},
        {"an ELF file, whatever its constructors", elf({{stack, rw}}), Rule::BinaryStaticConstructors, "", ""},
        {"the runtime's frame registration", list("_register_frame_ctor"), Rule::BinaryStaticConstructors, "", ""},
        {"a unit of the C++ runtime in namespace __gnu_cxx", list("__GLOBAL__sub_I__ZN9__gnu_cxx9__freeresEv"),
         Rule::BinaryStaticConstructors, "", ""},
        {"a unit of the C++ runtime in namespace std", list("__GLOBAL__sub_I__ZNSt3pmr15memory_resourceD2Ev"),
         Rule::BinaryStaticConstructors, "", ""},
        {"a unit of the C++ runtime named after a function of std", list("__GLOBAL__sub_I__ZSt17iostream_categoryv"),
         Rule::BinaryStaticConstructors, "", ""},
        {"the plug-in's unit named after its function", list("__GLOBAL__sub_I__Z15registerClassesv"),
         Rule::BinaryStaticConstructors, "1 " + own + "_GLOBAL__sub_I__Z15registerClassesv): ", ""},
        {"the plug-in's unit named after its variable", list("__GLOBAL__sub_I_seed"), Rule::BinaryStaticConstructors,
         own + "_GLOBAL__sub_I_seed)", ""},
        {"the plug-in's unit in a namespace of its own", list("__GLOBAL__sub_I__ZN6shapes4nameE"),
         Rule::BinaryStaticConstructors, own + "_GLOBAL__sub_I__ZN6shapes4nameE)", ""},
        {"the plug-in's beside the runtime's",
         constructorList({0x1010, 0x1020}, {{"_register_frame_ctor", 0x1010}, {"__GLOBAL__sub_I_seed", 0x1020}}, true).b,
         Rule::BinaryStaticConstructors, "1 " + own + "_GLOBAL__sub_I_seed): the C runtime runs it", ""},
        {"an entry no symbol names in a file that keeps its symbols",
         constructorList({0x1010, 0x1020}, {{"_register_frame_ctor", 0x1010}}, true).b, Rule::BinaryStaticConstructors,
         own + "the code at RVA 0x1020)", ""},
        {"a stripped DLL with unwind tables", constructorList({0x1010}, {}, true).b, Rule::BinaryStaticConstructors, "",
         stripped},
        {"a stripped DLL with unwind tables and an empty list", constructorList({}, {}, true).b,
         Rule::BinaryStaticConstructors, "", ""},
        {"a stripped DLL without unwind tables", constructorList({0x1010, 0x1020}, {}, false).b,
         Rule::BinaryStaticConstructors,
         "2 static constructors in the constructor list (the code at RVA 0x1010, the "
         "code at RVA 0x1020): the C runtime runs them",
         ""},
        {"no constructor list", PeImage().b, Rule::BinaryStaticConstructors, "",
         "the DLL has no constructor list as GNU ld lays it out"},
    };
    for (const Case& c : cases) {
        const BinaryJudgement judged = judgeBinary(readImage(c.file));
        // A finding does not make a file unloadable: the rows with faults expect this as much as
        // the clean ones.
        EXPECT_TRUE(judged.loadable) << c.what;
        std::vector<std::string> findings, notChecked;
        for (const Finding& f : judged.findings)
            if (f.rule == c.rule) findings.push_back(f.reason);
        for (const NotChecked& n : judged.notChecked)
            if (n.rule == c.rule) notChecked.push_back(n.why);
        if (c.finding.empty()) {
            // The message after << is evaluated only when the check fails, and then the vector has
            // an element, so the index is never used on an empty one.
            EXPECT_TRUE(findings.empty()) << c.what << ": " << findings[0];
        } else {
            // ASSERT and not EXPECT: the next line indexes the vector and must not run when it is
            // empty.
            ASSERT_EQ(findings.size(), 1u) << c.what;
            EXPECT_NE(findings[0].find(c.finding), std::string::npos) << c.what << ": " << findings[0];
        }
        if (c.notChecked.empty()) {
            EXPECT_TRUE(notChecked.empty()) << c.what << ": " << notChecked[0];
        } else {
            ASSERT_EQ(notChecked.size(), 1u) << c.what;
            // The reason has to begin with the expected words, whereas a finding may hold them
            // anywhere, since a count can stand before them.
            EXPECT_TRUE(startsWith(notChecked[0], c.notChecked)) << c.what << ": " << notChecked[0];
        }
    }
}

TEST(SystemDlls, AreTheDllsThatShipWithWindowsInAnyCase) {
    // Mixed case on purpose, both in plain names and in the api-ms-win- and ext-ms-win- families,
    // whose many members share a prefix.
    for (const char* dll : {"KERNEL32.dll", "WINHTTP.dll", "MSIMG32.dll", "ucrtbase.dll", "winspool.drv",
                            "api-ms-win-crt-runtime-l1-1-0.dll", "Ext-MS-Win-Foo-L1-1-0.dll", "d3dcompiler_47.dll"})
        EXPECT_TRUE(isSystemDll(dll)) << dll;
    // Compiler and C++ runtimes that come with a toolchain or a redistributable, and other
    // libraries a plug-in would have to bring along. The last three show that the whole name
    // counts: an empty name, one without its extension and one with text after .dll are all turned
    // down.
    for (const char* dll : {"libstdc++-6.dll", "libgcc_s_dw2-1.dll", "libwinpthread-1.dll", "msvcr100.dll",
                            "vcruntime140.dll", "d3dx9_43.dll", "winex11.drv", "zlib1.dll", "LintHelper.dll", "",
                            "kernel32", "kernel32.dll.evil"})
        EXPECT_FALSE(isSystemDll(dll)) << dll;
}

}  // namespace
