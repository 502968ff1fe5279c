// Loading, the registry as an old or new host reads it, and the validator.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "simhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace simhost;

namespace {

// What the plug-in was told decides how the host reads its method table.
struct VersionCase {
    // Becomes the suffix of the test's name, where gtest takes only letters, digits and
    // underscores, hence "v5_0" rather than "5.0".
    const char* name;
    // Empty stands for a host that has no version to give, which is not the same as an old version
    // number.
    std::optional<double> version;
    // The form expected: true when the host should read the method records without their flags.
    bool legacy;
};

class OldAndNewHosts : public ::testing::TestWithParam<VersionCase> {};

TEST_P(OldAndNewHosts, MethodTablesAreReadInTheFormThePluginWasToldOf) {
    HostConfig config;
    config.version = GetParam().version;
    Host host(config);
    // The service calls are copied right after this load and before any method runs, so the count
    // below speaks of start-up alone.
    host.load(testPluginPath("SamplePlugin"));
    // The version is served exactly when the host has one: a host without
    // it answers the request null and is never called.
    const std::vector<std::string> calls = host.serviceCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "REALGetRBVersion()") != 0, GetParam().version.has_value());
    const Class* sample = host.findClass("SampleVKZ");
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->legacyMethods, GetParam().legacy);
    // The count alone would not show a wrong record size, so entry 12 is read too: an error in the
    // size is multiplied by twelve there and would land on other text than Pick's declaration.
    ASSERT_EQ(sample->methods.size(), 16u);
    EXPECT_EQ(sample->methods[12].declaration.text, "Pick(a as integer, mask as picture=nil) as integer");
    // The old form carries no method flags, so the host reports 0; in the new form the same record
    // gives its 4.
    EXPECT_EQ(sample->methods[2].flags, GetParam().legacy ? 0u : 4u);
    EXPECT_EQ(sample->sharedMethods[1].flags, 4u);  // shared methods stay 16-byte

    // Calling through the tables checks the function pointers as well as the texts: 2 + 3 gives 5,
    // the four doubles 1 to 4 give 10, and the shared Twice gives 8 from 4.
    Ref s = host.newInstance("SampleVKZ");
    EXPECT_EQ(host.call(s, "Add", {Value::of(2), Value::of(3)}), Value::of(5));
    EXPECT_EQ(host.call(s, "Sum4", {Value::real64(1), Value::real64(2), Value::real64(3), Value::real64(4)}),
              Value::real64(10));
    EXPECT_EQ(host.callShared("SampleVKZ", "Twice", {Value::of(4)}), Value::of(8));
    EXPECT_EQ(host.call(host.newDate(1970, 1, 1), "YearVKZ"), Value::of(1970));
    EXPECT_TRUE(validate(*host.libraries()[0]).empty());
    // Asked last, so that a fault in any of the calls above fails the test too.
    EXPECT_TRUE(host.faults().empty());
}

// The limit itself belongs to the new form: nextafter towards 0.0 gives the largest double below
// it, which must still be old. NaN is expected in the new form, as "NaN < limit" is false like
// every ordered comparison with NaN.
INSTANTIATE_TEST_SUITE_P(Versions, OldAndNewHosts,
                         ::testing::Values(VersionCase{"absent", std::nullopt, true}, VersionCase{"v5_0", 5.0, true},
                                           VersionCase{"just_below", std::nextafter(kFirstHostWithMethodFlags, 0.0), true},
                                           VersionCase{"first_with_flags", kFirstHostWithMethodFlags, false},
                                           VersionCase{"NaN", std::numeric_limits<double>::quiet_NaN(), false},
                                           VersionCase{"v2019", 2019.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The version is asked per registration: one that went unanswered leaves
// that class, and only that class, in the old form.
TEST(Resolver, AnEntryAnsweredNullOnceIsAnsweredTheNextTime) {
    HostConfig config;
    // Only the first request for this name is answered null. SampleVKZ registers on that answer
    // and is read in the old form; SampleChildVKZ registers after the second request, which
    // succeeds.
    config.nullFirst["REALGetRBVersion"] = 1;
    Host host(config);
    Library& library = host.load(testPluginPath("SamplePlugin"));
    EXPECT_TRUE(host.findClass("SampleVKZ")->legacyMethods);
    EXPECT_FALSE(host.findClass("SampleChildVKZ")->legacyMethods);
    // The order of requests matters here. REALGetRBVersion appears twice because its first answer
    // was null, while PluginRegisterClass appears once although two classes are registered through
    // it.
    const std::vector<std::string> asked = {"RegisterPluginVersion", "PluginRegisterClass", "REALGetRBVersion",
                                            "REALGetRBVersion", "PluginRegisterClassExtension"};
    EXPECT_EQ(library.resolved, asked);
}

TEST(Resolver, WithoutTheRegistrationEntryNothingIsRegistered) {
    HostConfig config;
    // Unlike nullFirst, this withholds the entry for the whole life of the host. The Date
    // extension still arrives because it is registered through another entry,
    // PluginRegisterClassExtension.
    config.absent = {"PluginRegisterClass"};
    Host host(config);
    Library& library = host.load(testPluginPath("SamplePlugin"));
    EXPECT_EQ(host.findClass("SampleVKZ"), nullptr);
    ASSERT_EQ(library.classes.size(), 1u);  // the Date extension only
    EXPECT_TRUE(library.classes[0]->extension);
}

// Each Host unloads what it loaded: the next one sees fresh records.
TEST(Loading, ASecondHostLoadsTheLibraryAfresh) {
    for (int round = 0; round < 2; ++round) {
        Host host;
        EXPECT_NO_THROW(host.load(testPluginPath("SamplePlugin"))) << "round " << round;
        // The offset must be 40 in both rounds; class records left over from round 0 would be ones
        // a host had already worked on.
        EXPECT_EQ(host.findClass("SampleChildVKZ")->dataOffset, 16u + 24u);
        // The first load still stands, so a second one in the same host throws. The next round
        // also shows that this failure does not keep the host from unloading the library.
        EXPECT_THROW(host.load(testPluginPath("SamplePlugin")), LoadError);
    }
}

// A library that something else kept in the process after its host went
// still holds the state of its first start-up: it is refused, not reused.
// A library the program mapped itself, which no host has started: refused
// for what it is, not as one kept from an earlier start-up.
TEST(Loading, ALibraryMappedByTheProgramIsNamedAsSuch) {
    const std::string path = testPluginPath("BrokenPlugin");
#if defined(_WIN32)
    // The handle holds a reference of its own, so the library stays mapped whatever the host does,
    // until FreeLibrary or dlclose gives it back.
    HMODULE pin = LoadLibraryA(path.c_str());
#else
    void* pin = dlopen(path.c_str(), RTLD_NOW);
#endif
    ASSERT_NE(pin, nullptr);
    try {
        Host host;
        host.load(path);
        ADD_FAILURE() << "loaded a library the host cannot unload";
    } catch (const LoadError& e) {
        const std::string what = e.what();
        // rfind with position 0 matches at the start only, so the message must begin with the
        // path.
        EXPECT_EQ(what.rfind(path + ": already mapped into this process", 0), 0u) << what;
        EXPECT_NE(what.find("by something other than the host"), std::string::npos) << what;
        // The two refusals must stay distinct: this library was never started by a host, so the
        // wording checked in ALibraryThatStayedLoadedIsRefused must not appear.
        EXPECT_EQ(what.find("earlier start-up"), std::string::npos) << what;
    }
#if defined(_WIN32)
    FreeLibrary(pin);
#else
    dlclose(pin);
#endif
    // Works only once the handle above is released. It shows that the refusal belonged to the
    // mapping and left no lasting mark on the path.
    Host again;
    EXPECT_NO_THROW(again.load(path));
}

TEST(Loading, ALibraryThatStayedLoadedIsRefused) {
    const std::string path = testPluginPath("SamplePlugin");
#if defined(_WIN32)
    // Declared outside the block because it must outlive the first host.
    HMODULE pin = nullptr;
#else
    void* pin = nullptr;
#endif
    {
        Host first;
        first.load(path);
#if defined(_WIN32)
        // Taken after the first host has started the library and before that host goes. Taken
        // before the load, it would produce the other refusal, for a library mapped by the
        // program.
        pin = LoadLibraryA(path.c_str());
#else
        pin = dlopen(path.c_str(), RTLD_NOW);
#endif
        ASSERT_NE(pin, nullptr);
    }
    try {
        Host second;
        second.load(path);
        ADD_FAILURE() << "loaded a library with stale state";
    } catch (const LoadError& e) {
        EXPECT_NE(std::string(e.what()).find(path + ": still loaded in this process from an earlier start-up"),
                  std::string::npos)
            << e.what();
    }
#if defined(_WIN32)
    FreeLibrary(pin);
#else
    dlclose(pin);
#endif
    Host third;
    EXPECT_NO_THROW(third.load(path));
}

TEST(Loading, FilesThatAreNoPluginAreClearErrorsNamingThePath) {
    const std::string notALibrary = testPluginPath("NotALibrary");
    // If the file cannot be created, the second case below fails on its reason, since the host
    // then finds no file to judge.
    if (std::FILE* f = std::fopen(notALibrary.c_str(), "wb")) {
        std::fputs("plain text, not a library\n", f);
        std::fclose(f);
    }
    const std::pair<std::string, const char*> cases[] = {
        {testPluginPath("NoSuchPlugin"), "no such file"},
        {notALibrary, "not a Windows DLL: the file is neither PE nor ELF"},
        {testPluginPath("NoEntryLibrary"), "no export REALPluginMain"},
    };
    // One host takes all the cases, so the checks after the loop show that failed loads leave
    // nothing behind and do not prevent a good one.
    Host host;
    for (const auto& [path, reason] : cases) {
        try {
            host.load(path);
            ADD_FAILURE() << path << " loaded";
        } catch (const LoadError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(host.libraries().empty());
    EXPECT_NO_THROW(host.load(testPluginPath("SamplePlugin")));
    std::remove(notALibrary.c_str());
}

TEST(Validator, IsCleanOnSamplePluginAndPreciseOnBrokenPlugin) {
    Host host;
    EXPECT_TRUE(validate(host.load(testPluginPath("SamplePlugin"))).empty());

    // The load itself succeeds: bad records are findings for the validator, not load errors.
    const Library& broken = host.load(testPluginPath("BrokenPlugin"));
    std::vector<std::string> found;
    for (const Finding& v : validate(broken)) found.push_back(v.toString());
    // The whole list is compared, so order and extra findings count. Columns start at 1: in
    // "Empty() as integer" the parenthesis is column 6. A field fits when offset plus size is at
    // most the class's data size: 2 + 4 = 6 and 4 + 1 = 5 both exceed 4. The constant 4294967296
    // is 2 to the 32nd, one more than 32 bits can hold.
    const std::vector<std::string> expected = {
        "WrongFormatVKZ: class: formatVersion is 8, but the library announced 9",
        "NullTableVKZ: class: properties is null but propertyCount is 1",
        "EmptyTableVKZ: class: methods is set but methodCount is 0",
        "BadStringVKZ: property 0: name has two blanks at column 4",
        "BadStringVKZ: property 1: type ends with a blank",
        "BadStringVKZ: method 0: declaration has the non-printable byte 0x09 at column 4",
        "BadDeclarationVKZ: method 0: declaration \"Broken(x as) as integer\" does not parse: "
        "expected \" as \" and a type after parameter x at column 9",
        "BadDeclarationVKZ: shared method 0: declaration \"Empty() as integer\" does not parse: "
        "an empty parameter list is written without parentheses at column 6",
        "BadDeclarationVKZ: event 0: declaration \"Fired(x as integer) as boolean\" does not parse: "
        "an event has no result clause at column 20",
        "BadDeclarationVKZ: constant 0: declaration \"kNotANumber = &hZZ\" does not parse: "
        "expected hexadecimal digits after &h at column 15",
        "BadDeclarationVKZ: constant 1: value 4294967296 does not fit 32 bits",
        "OutsideFieldVKZ: property 0: direct-access field at offset 2 (4 bytes) lies outside the class's 4 bytes "
        "of instance data",
        "OutsideFieldVKZ: property 1: direct-access field at offset 4 (1 byte) lies outside the class's 4 bytes "
        "of instance data",
        "NullFunctionVKZ: property 0: getter is null",
        "NullFunctionVKZ: method 0: function is null",
        "OrphanVKZ: class: refused: OrphanVKZ: superclass MissingBaseVKZ is not registered",
        "EarlyChildVKZ: class: refused: EarlyChildVKZ: superclass LateBaseVKZ is registered after its subclass; register it first",
        "ReservedVKZ: class: reserved60 is 1, not 0",
        "ReservedVKZ: property 0: reserved28 is 2, not 0",
        "ReservedVKZ: event 0: reserved4 is 3, not 0",
        "ReservedVKZ: constant 0: reserved8 is 4, not 0",
        "ConflictVKZ: method 2: conflicts with method 0",
        "NoSuchHostClass: class: refused: extension of NoSuchHostClass, which the host does not have",
    };
    EXPECT_EQ(found, expected);
    // The three are OrphanVKZ, EarlyChildVKZ and NoSuchHostClass. The other findings do not make
    // the host refuse the class.
    EXPECT_EQ(host.refusals().size(), 3u);
    // The late base class is itself sound and stays registered; only the subclass that came before
    // it is refused.
    EXPECT_NE(host.findClass("LateBaseVKZ"), nullptr);
    EXPECT_EQ(host.findClass("EarlyChildVKZ"), nullptr);

    // The host refuses what would reach past the object rather than read it.
    Ref outside = host.newInstance("OutsideFieldVKZ");
    EXPECT_THROW(host.get(outside, "Beyond"), std::invalid_argument);
    host.set(outside, "Fits", Value::of(8));
    EXPECT_EQ(host.get(outside, "Fits"), Value::of(8));
    // Refusing the access is reported to the caller as an exception and is not recorded as a fault
    // of the plug-in.
    EXPECT_TRUE(host.faults().empty());
}

TEST(Listing, ShowsSharedFunctionsAndNoAddresses) {
    Host host;
    const std::string listing = apiListing(host.load(testPluginPath("BrokenPlugin")));
    // Addresses may change from run to run, which would make listings impossible to compare. The
    // escaped tab further down does not trip this check, as "\x09" has the x before the 0.
    EXPECT_EQ(listing.find("0x"), std::string::npos);
    EXPECT_EQ(listing.rfind("library BrokenPlugin\n", 0), 0u);
    // Every "Value as integer" record shares one function, so one number.
    EXPECT_NE(listing.find("class WrongFormatVKZ super=- size=0 format=8"), std::string::npos);
    EXPECT_NE(listing.find("  method 0 flags=4 function=f1 setter=- \"Value as integer\"\n"), std::string::npos);
    // A null function is shown as "-", so it cannot be taken for a numbered one.
    EXPECT_NE(listing.find("  method 0 flags=4 function=- setter=- \"Nothing as integer\"\n"), std::string::npos);
    // The tab is listed as four visible characters, backslash included, not as the raw byte.
    EXPECT_NE(listing.find("\"Tab\\x09Here as integer\""), std::string::npos);
    EXPECT_NE(listing.find("  constant 0 value=1 \"kReserved = 1\" reserved8=4\n"), std::string::npos);
}

// -1 means direct access in a property's getter or setter only: anywhere else
// the host would call the address -1, so the validator must say so and the
// host refuse the class (making one and letting it go would call its
// constructor and destructor).
MethodDefinition minusOneMethods[] = {{DIRECT_ACCESS, DIRECT_ACCESS, "Go", kFlagsStandard}};
// Has -1 in four places where it is not allowed: constructor, destructor, and the function and
// setter of its one method. Registration takes a pointer to this object, so it has static storage
// and outlives the host in the test.
ClassDefinition minusOneClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "MinusOneVKZ",
    .constructor = DIRECT_ACCESS,
    .destructor = DIRECT_ACCESS,
    METHODS(minusOneMethods),
    .classFlags = kFlagsStandard,
};

// Plays the part of a plug-in's entry function. Each cast must match the signature of the service
// named, and the results are called without a null check, so the host must answer all three names.
void registerMinusOne(Resolver resolve) {
    reinterpret_cast<void (*)(std::int32_t)>(resolve("RegisterPluginVersion"))(9);
    // The number is dropped on purpose; what matters is having asked before registering, since
    // that decides the form in which the method table is read.
    reinterpret_cast<double (*)()>(resolve("REALGetRBVersion"))();
    reinterpret_cast<void (*)(ClassDefinition*)>(resolve("PluginRegisterClass"))(&minusOneClass);
}

TEST(Validator, ReportsMinusOneWhereTheHostWouldCallIt) {
    Host host;
    Library& library = host.attach("MinusOne", &registerMinusOne);
    std::vector<std::string> found;
    // Built from place and reason instead of toString, which would put the class name in front of
    // each line.
    for (const Finding& v : validate(library)) found.push_back(recordName(v.place) + ": " + v.reason);
    // The refusal names the constructor alone, yet the validator goes on to report the other
    // places, so one run shows everything to correct.
    EXPECT_EQ(found, (std::vector<std::string>{
                         "class: refused: MinusOneVKZ: the constructor is -1, which only a property's getter or setter may be",
                         "class: constructor is -1", "class: destructor is -1", "method 0: function is -1",
                         "method 0: setter is -1"}));
    ASSERT_EQ(library.classes.size(), 1u);
    // A refused class stays in the library's own list, marked as such, which is how the validator
    // can still examine its records.
    EXPECT_TRUE(library.classes[0]->refused);
}

}  // namespace
