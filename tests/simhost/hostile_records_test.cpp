// Records that a broken or hostile plug-in may hand over: counts the host
// refused, sizes that wrap, tables that run into unmapped memory, pointers
// that are small numbers, strings without an end, registrations out of
// turn.  Each row starts a plug-in linked into the test (so that its
// records can lie next to a page that cannot be read), and checks that the
// host, the validator and the listing survive it and say what is wrong.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "simhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

using namespace simhost;

namespace {

// Two pages: the first readable and writable, the second not readable at
// all, so that a table or string placed at the end of the first runs into
// memory that no read may touch.
class GuardedPages {
public:
    static constexpr std::size_t kPage = 4096;
    GuardedPages() {
#if defined(_WIN32)
        base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(base_ + kPage, kPage, PAGE_NOACCESS, &old);
#else
        base_ = static_cast<unsigned char*>(
            mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + kPage, kPage, PROT_NONE);
#endif
    }
    ~GuardedPages() {
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, 2 * kPage);
#endif
    }
    // `bytes` that end where the unreadable page begins.
    unsigned char* endingAtGuard(std::size_t bytes) { return base_ + kPage - bytes; }
    unsigned char* guard() { return base_ + kPage; }
    // Makes the readable page read-only.
    void readOnly() {
#if defined(_WIN32)
        DWORD old = 0;
        VirtualProtect(base_, kPage, PAGE_READONLY, &old);
#else
        mprotect(base_, kPage, PROT_READ);
#endif
    }

private:
    unsigned char* base_ = nullptr;
};

GuardedPages* g_pages = nullptr;
Resolver g_resolver = nullptr;

using RegisterFunction = void (*)(ClassDefinition*);
using VersionFunction = double (*)();
using AnnounceFunction = void (*)(std::int32_t);

// As a plug-in registers: asks the version first (so its 16-byte records are
// read as such) unless told not to.
void registerClass(ClassDefinition* definition, bool askVersion = true) {
    if (askVersion) reinterpret_cast<VersionFunction>(g_resolver("REALGetRBVersion"))();
    reinterpret_cast<RegisterFunction>(g_resolver("PluginRegisterClass"))(definition);
}

void startUp(Resolver resolver) {
    g_resolver = resolver;
    reinterpret_cast<AnnounceFunction>(resolver("RegisterPluginVersion"))(kPluginInterfaceVersion);
}

std::int32_t answerZero(HostObject) { return 0; }

MethodDefinition oneMethod[] = {{.function = NATIVE(answerZero), .declaration = "Value as integer", .flags = kFlagsStandard}};
PropertyDefinition oneProperty[] = {
    HANDLE_PROPERTY(kFlagsField)};

ClassDefinition plainClass(const char* name) {
    return ClassDefinition{.formatVersion = kPluginInterfaceVersion, .className = name, METHODS(oneMethod), .classFlags = kFlagsStandard};
}

// ---- the hostile plug-ins, one start-up each ----

// Counts near 2^31 over tables of one record: refused, and never followed.
ClassDefinition hugeCounts = [] {
    ClassDefinition d = plainClass("HugeCountVKZ");
    d.properties = oneProperty;
    d.propertyCount = 0x80000000u;
    d.methodCount = 0x7FFFFFFFu;
    return d;
}();
void registerHugeCounts(Resolver r) {
    startUp(r);
    registerClass(&hugeCounts);
}

// One instance size near 2^32, and a chain whose sizes add up past it.
ClassDefinition hugeSize = [] {
    ClassDefinition d = plainClass("HugeSizeVKZ");
    d.instanceDataSize = 0xFFFFFFF0u;
    return d;
}();
ClassDefinition wrapBase = [] {
    ClassDefinition d = plainClass("WrapBaseVKZ");
    d.instanceDataSize = 0x000F0000u;
    return d;
}();
ClassDefinition wrapChild = [] {
    ClassDefinition d = plainClass("WrapChildVKZ");
    d.superclassName = "WrapBaseVKZ";
    d.instanceDataSize = 0xFFF20000u;
    return d;
}();
void registerHugeSizes(Resolver r) {
    startUp(r);
    registerClass(&hugeSize);
    registerClass(&wrapBase);
    registerClass(&wrapChild);
}

// A count at the host's limit over a table of one record that ends where
// memory ends.
ClassDefinition limitCount;
void registerLimitCount(Resolver r) {
    startUp(r);
    auto* table = g_pages->endingAtGuard(sizeof(MethodDefinition));
    std::memcpy(table, &oneMethod[0], sizeof(MethodDefinition));
    limitCount = plainClass("LimitCountVKZ");
    limitCount.methods = table;
    limitCount.methodCount = kMaxRecordsPerTable;
    registerClass(&limitCount);
}

// 16-byte records handed over without asking the version: a host older
// than 5.9 reads them 12 bytes apart, so that a flags word (4) lands where a
// declaration pointer belongs.
MethodDefinition unaskedMethods[] = {
    {.function = NATIVE(answerZero), .declaration = "A as integer", .flags = 4},
    {.function = NATIVE(answerZero), .declaration = "B as integer", .flags = 4},
    {.function = NATIVE(answerZero), .declaration = "C as integer", .flags = 4},
    {.function = NATIVE(answerZero), .declaration = "D as integer", .flags = 4},
};
ClassDefinition unasked = [] {
    ClassDefinition d = plainClass("UnaskedVKZ");
    d.methods = unaskedMethods;
    d.methodCount = 4;
    return d;
}();
void registerUnasked(Resolver r) {
    startUp(r);
    registerClass(&unasked, false);
}

// Strings that are small numbers, that run into the unreadable page, and
// that have no end at all within the host's limit.
ClassDefinition smallPointerName = plainClass(reinterpret_cast<const char*>(std::uintptr_t{0x10}));
ClassDefinition badStrings;
std::vector<char> endless(kMaxStringBytes + 16, 'x');
PropertyDefinition badStringProperties[2];
void registerBadStrings(Resolver r) {
    startUp(r);
    registerClass(&smallPointerName);
    char* cutOff = reinterpret_cast<char*>(g_pages->endingAtGuard(3));
    std::memcpy(cutOff, "Cut", 3);
    badStringProperties[0] = PropertyDefinition{.name = cutOff, .type = "Integer", .getter = DIRECT_ACCESS};
    badStringProperties[1] = PropertyDefinition{.name = endless.data(), .type = reinterpret_cast<const char*>(g_pages->guard()), .getter = DIRECT_ACCESS};
    badStrings = plainClass("BadStringsVKZ");
    badStrings.instanceDataSize = 4;
    badStrings.properties = badStringProperties;
    badStrings.propertyCount = 2;
    registerClass(&badStrings);
}

// Forty properties of one name: a table of one fault, whose first findings
// are listed and the rest counted.
PropertyDefinition sameNameProperties[40];
ClassDefinition sameNames;
void registerSameNames(Resolver r) {
    startUp(r);
    for (PropertyDefinition& p : sameNameProperties)
        p = PropertyDefinition{.name = "Same", .type = "Integer", .getter = DIRECT_ACCESS};
    sameNames = plainClass("SameNamesVKZ");
    sameNames.instanceDataSize = 4;
    sameNames.properties = sameNameProperties;
    sameNames.propertyCount = 40;
    registerClass(&sameNames);
}

// A record handed over twice, one whose dataOffset is already set, one that
// cannot be read, and one the host cannot write.
ClassDefinition twice = plainClass("TwiceVKZ");
ClassDefinition preset = [] {
    ClassDefinition d = plainClass("PresetVKZ");
    d.dataOffset = 20;
    return d;
}();
void registerMisusedRecords(Resolver r) {
    startUp(r);
    registerClass(&twice);
    registerClass(&twice);
    registerClass(&preset);
    registerClass(reinterpret_cast<ClassDefinition*>(g_pages->guard()));
    auto* readOnly = reinterpret_cast<ClassDefinition*>(g_pages->endingAtGuard(sizeof(ClassDefinition)));
    *readOnly = plainClass("ReadOnlyVKZ");
    g_pages->readOnly();
    registerClass(readOnly);
}

// Registrations from a member and from a constructor, after start-up.
ClassDefinition lateFromMember = plainClass("LateFromMemberVKZ");
ClassDefinition lateFromConstructor = plainClass("LateFromConstructorVKZ");
void registerFromMember(HostObject) { registerClass(&lateFromMember); }
void registerFromConstructor(HostObject) { registerClass(&lateFromConstructor); }
MethodDefinition reentryMethods[] = {{.function = NATIVE(registerFromMember), .declaration = "Register", .flags = 4}};
ClassDefinition reentry = [] {
    ClassDefinition d = plainClass("ReentryVKZ");
    d.constructor = NATIVE(registerFromConstructor);
    d.methods = reentryMethods;
    return d;
}();
void registerReentry(Resolver r) {
    startUp(r);
    registerClass(&reentry);
}

// A name made for a terminal: a newline, an escape sequence, a byte that is
// no UTF-8.
ClassDefinition terminalName = plainClass("Split\nName\x1B[31m\xFF");
void registerTerminalName(Resolver r) {
    startUp(r);
    registerClass(&terminalName);
}

// A method whose setter is -1: only a property's accessor may be the host's
// own field access; for a method the host would call address -1.
MethodDefinition directSetterMethods[] = {
    {.function = NATIVE(answerZero), .setter = DIRECT_ACCESS, .declaration = "Value as integer", .flags = kFlagsStandard}};
ClassDefinition directSetter = [] {
    ClassDefinition d = plainClass("DirectSetterVKZ");
    d.methods = directSetterMethods;
    return d;
}();
void registerDirectSetter(Resolver r) {
    startUp(r);
    registerClass(&directSetter);
}

struct HostileCase {
    const char* name;
    PluginMain pluginMain;
    std::vector<std::string> violations;  // each must be in one line of validate(), as toString() gives it
    std::vector<std::string> faults;      // each must be in one of the host's faults
    std::function<void(Host&, Library&)> alsoCheck;
};

void noMore(Host&, Library&) {}

const HostileCase kCases[] = {
    {"a_method_setter_of_minus_one_is_refused",
     registerDirectSetter,
     {"DirectSetterVKZ: class: refused: DirectSetterVKZ: method 0's setter is -1, which only a property's getter or "
      "setter may be"},
     {},
     [](Host& host, Library&) { EXPECT_EQ(host.findClass("DirectSetterVKZ"), nullptr); }},
    {"refused_counts_are_not_followed",
     registerHugeCounts,
     {"HugeCountVKZ: class: refused: HugeCountVKZ: propertyCount 2147483648 is beyond the host's limit of " +
      std::to_string(kMaxRecordsPerTable) + " records"},
     {},
     [](Host& host, Library&) { EXPECT_EQ(host.findClass("HugeCountVKZ"), nullptr); }},
    {"instance_sizes_add_up_in_64_bits",
     registerHugeSizes,
     {"HugeSizeVKZ: class: refused: HugeSizeVKZ: 4294967280 bytes of instance data are more than the host's limit",
      "WrapChildVKZ: class: refused: WrapChildVKZ: 4295032832 bytes of instance data along its chain are more than"},
     {},
     [](Host& host, Library&) {
         EXPECT_EQ(host.newInstance("HugeSizeVKZ"), nullptr);
         EXPECT_EQ(host.newInstance("WrapChildVKZ"), nullptr);
         EXPECT_NE(host.newInstance("WrapBaseVKZ"), nullptr);
     }},
    {"a_count_at_the_limit_stops_where_memory_ends",
     registerLimitCount,
     {"LimitCountVKZ: class: refused: LimitCountVKZ: methods record 1 of " + std::to_string(kMaxRecordsPerTable) + " at 0x"},
     {},
     [](Host&, Library& library) { EXPECT_EQ(library.classes.at(0)->methods.size(), 1u); }},
    // Read as this host reads, by its own version: 16-byte records, whether
    // the library asked or not (an older host reads them as 12-byte ones:
    // plughost_test's --host-version rows).
    {"a_registration_without_asking_is_read_by_the_hosts_own_version",
     registerUnasked,
     {"UnaskedVKZ: class: registered without asking the host's version (REALGetRBVersion) first: a host older "
      "than 5.9 reads its 16-byte method records as 12-byte ones"},
     {},
     [](Host& host, Library& library) {
         EXPECT_FALSE(library.classes.at(0)->legacyMethods);
         ASSERT_NE(host.findClass("UnaskedVKZ"), nullptr);
         EXPECT_EQ(host.findClass("UnaskedVKZ")->methods.at(3).flags, kFlagsStandard);
     }},
    {"strings_that_cannot_be_read_are_named",
     registerBadStrings,
     {"-: class: refused: className points to 0x00000010, where no library has memory",
      "-: class: className points to 0x00000010, where no library has memory",
      "BadStringsVKZ: property 0: name runs from 0x",
      "BadStringsVKZ: property 1: name has no end within 4096 bytes",
      "BadStringsVKZ: property 1: type points to 0x"},
     {},
     noMore},
    {"a_table_of_one_fault_lists_its_first_findings_and_counts_the_rest",
     registerSameNames,
     {"SameNamesVKZ: property 16: conflicts with property 0",
      "SameNamesVKZ: class: and 23 more property records break this rule (the first 16 of a table are listed)"},
     {},
     [](Host&, Library& library) {
         std::size_t listed = 0;
         for (const Finding& f : validate(library)) listed += f.place.isRecord() ? 1 : 0;
         EXPECT_EQ(listed, 16u);
     }},
    {"misused_records_are_refused_for_what_they_are",
     registerMisusedRecords,
     {"TwiceVKZ: class: refused: the record at 0x", "was handed over before, as TwiceVKZ; a record is registered once",
      "PresetVKZ: class: refused: dataOffset is 20 before registration; a record's dataOffset is 0 until the host "
      "writes it",
      "ReadOnlyVKZ: class: refused: ReadOnlyVKZ: the record at 0x"},
     {"PluginRegisterClass with a record at 0x"},
     [](Host& host, Library&) {
         EXPECT_NE(host.findClass("TwiceVKZ"), nullptr);
         EXPECT_EQ(host.findClass("ReadOnlyVKZ"), nullptr);
     }},
    {"registration_out_of_turn_changes_nothing",
     registerReentry,
     {},
     {},
     [](Host& host, Library& library) {
         const std::size_t classes = library.classes.size();
         Ref object = host.newInstance("ReentryVKZ");
         ASSERT_NE(object, nullptr);
         host.call(object, "Register");
         EXPECT_EQ(library.classes.size(), classes);
         EXPECT_EQ(host.findClass("LateFromMemberVKZ"), nullptr);
         std::vector<std::string> lines;
         for (const Finding& v : validate(library)) lines.push_back(v.toString());
         EXPECT_NE(std::find(lines.begin(), lines.end(),
                             "ReentryVKZ: constructor: PluginRegisterClass(LateFromConstructorVKZ) from inside a "
                             "call of its own code; not registered"),
                   lines.end());
         EXPECT_NE(std::find(lines.begin(), lines.end(),
                             "ReentryVKZ: member Register: PluginRegisterClass(LateFromMemberVKZ) from inside a "
                             "call of its own code; not registered"),
                   lines.end());
         // And from another thread: noted, nothing touched.
         auto registerFunction = reinterpret_cast<RegisterFunction>(Host::resolver()("PluginRegisterClass"));
         std::thread([&] { registerFunction(&lateFromMember); }).join();
         EXPECT_EQ(library.classes.size(), classes);
         bool noted = false;
         for (const Fault& f : host.faults())
             noted = noted || f.what == "PluginRegisterClass called from a thread other than the host's";
         EXPECT_TRUE(noted);
     }},
    {"names_are_escaped_in_lines",
     registerTerminalName,
     {"Split\\x0AName\\x1B[31m\\xFF: class: className has the non-printable byte 0x0A at column 6"},
     {},
     [](Host&, Library& library) {
         for (const Finding& v : validate(library)) EXPECT_EQ(v.toString().find_first_of("\n\x1B"), std::string::npos);
         EXPECT_NE(apiListing(library).find("class \"Split\\x0AName\\x1B[31m\\xFF\""), std::string::npos);
     }},
};

class HostileRecords : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileRecords, TheHostSurvivesAndSaysWhatIsWrong) {
    const HostileCase& c = GetParam();
    GuardedPages pages;
    g_pages = &pages;
    Host host;
    Library& library = host.attach(std::string(c.name) + ".dll", c.pluginMain);
    std::vector<std::string> lines;
    for (const Finding& v : validate(library)) lines.push_back(v.toString());
    const std::string listing = apiListing(library);
    EXPECT_FALSE(listing.empty());
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    for (const std::string& expected : c.violations)
        EXPECT_NE(all.find(expected), std::string::npos) << "no violation says: " << expected << "\nviolations:\n"
                                                         << all;
    std::string faults;
    for (const Fault& f : host.faults()) faults += f.what + "\n";
    for (const std::string& expected : c.faults)
        EXPECT_NE(faults.find(expected), std::string::npos) << "no fault says: " << expected << "\nfaults:\n"
                                                            << faults;
    c.alsoCheck(host, library);
    // Whatever was registered can be made and its members found.
    for (const Class* cls : library.classes) {
        if (cls->refused || cls->extension) continue;
        Ref object = host.newInstance(cls->name);
        ASSERT_NE(object, nullptr) << cls->name;
        for (const Member& m : cls->methods) EXPECT_NE(host.findMember(*cls, m.declaration.text, {}), nullptr);
    }
    g_pages = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileRecords, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every reserved word of every kind of record, set one at a time in a class
// that is otherwise sound: the validator names that word, and only it.
ClassDefinition reservedWordClass;
PropertyDefinition reservedWordProperty[1];
EventDefinition reservedWordEvent[1];
ConstantDefinition reservedWordConstant[1];
void registerReservedWord(Resolver r) {
    startUp(r);
    registerClass(&reservedWordClass);
}

template <class Record>
void setWord(Record& record, const RecordField& field, std::uint32_t value) {
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + field.offset, &value, sizeof value);
}

TEST(HostileRecords, EveryReservedWordThatIsNotZeroIsNamed) {
    const auto sound = [] {
        reservedWordClass = plainClass("ReservedWordVKZ");
        reservedWordClass.instanceDataSize = 4;
        reservedWordProperty[0] = PropertyDefinition HANDLE_PROPERTY(kFlagsField);
        reservedWordClass.properties = reservedWordProperty;
        reservedWordClass.propertyCount = 1;
        reservedWordEvent[0] = EventDefinition{.declaration = "Happened"};
        reservedWordClass.events = reservedWordEvent;
        reservedWordClass.eventCount = 1;
        reservedWordConstant[0] = ConstantDefinition{.declaration = "kOne = 1"};
        reservedWordClass.constants = reservedWordConstant;
        reservedWordClass.constantCount = 1;
    };
    std::size_t words = 0;
    const auto expectNamed = [&](const std::string& record, const RecordField& field) {
        SCOPED_TRACE(record + " " + field.name);
        ++words;
        Host host;
        std::vector<std::string> lines;
        for (const Finding& f : validate(host.attach("ReservedWord.dll", &registerReservedWord)))
            lines.push_back(f.toString());
        EXPECT_EQ(lines, std::vector<std::string>{"ReservedWordVKZ: " + record + ": " + field.name + " is 7, not 0"});
    };
    sound();
    ASSERT_TRUE(validate(Host().attach("ReservedWord.dll", &registerReservedWord)).empty());
    const auto each = [&](auto& record, const std::string& place) {
        for (const RecordField& field : recordFields<std::remove_reference_t<decltype(record)>>()) {
            if (field.kind != FieldKind::Reserved) continue;
            sound();
            setWord(record, field, 7);
            expectNamed(place, field);
        }
    };
    each(reservedWordClass, "class");
    each(reservedWordProperty[0], "property 0");
    each(reservedWordEvent[0], "event 0");
    each(reservedWordConstant[0], "constant 0");
    EXPECT_EQ(words, 7u + 4u + 1u + 2u);  // the reserved words of the four record kinds that have them
}

TEST(Printable, KeepsTextAndUtf8AndEscapesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ASCII: \"quoted\" and \\", "plain ASCII: \"quoted\" and \\"},
        {"two\nlines\r", "two\\x0Alines\\x0D"},
        {"\x1B[2J", "\\x1B[2J"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},  // well-formed UTF-8 stays
        {"\xFF\xC3", "\\xFF\\xC3"},      // no UTF-8, and cut off
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"},                             // a C1 control, written as UTF-8
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong
        {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},           // overlong, three bytes for '/'
        {"\xF0\x82\x82\xAC", "\\xF0\\x82\\x82\\xAC"},  // overlong, four bytes
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"del\x7F", "del\\x7F"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        // What would make a terminal show text that is not there, or break
        // the line: format and bidirectional controls, separators.
        {"Safe\xE2\x80\xAEtxt.exe", "Safe\\u202Etxt.exe"},  // right-to-left override
        {"a\xE2\x80\x8B"
         "b\xE2\x80\x8F"
         "c",
         "a\\u200B"
         "b\\u200F"
         "c"},
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},  // isolates
        {"\xE2\x81\xA0\xD8\x9C\xE2\x81\xAF", "\\u2060\\u061C\\u206F"},
        {"one\xE2\x80\xA8two", "one\\u2028two"},
        {"\xEF\xBB\xBF"
         "bom",
         "\\uFEFF"
         "bom"},
        // Noncharacters, which XML refuses.
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "\\uFFFE\\uFFFF"},
        {"\xEF\xB7\x90", "\\uFDD0"},
        {"\xF0\x9F\xBF\xBE", "\\U0001FFFE"},
        // Their neighbours are text.
        {"\xE2\x80\x8A\xE2\x80\x90\xE2\x81\xB0\xEF\xBF\xBD\xF0\x9F\x98\x80",
         "\xE2\x80\x8A\xE2\x80\x90\xE2\x81\xB0\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(printable(text), expected);
}

}  // namespace
