// The binding layer on its own, linked into this program with a fake host:
// start-up order, lazy binding, the version gate and the neutral answers of
// a host that lacks a service.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "binding.h"
#include "fake_host.h"
#include "inert.h"

// An inert row answers by its declared result, its keyword and type name
// in any case, as the host reads them.
static_assert(answerOfDeclaration("Width as double") == Answer::Real);
static_assert(answerOfDeclaration("Width As DOUBLE") == Answer::Real);
static_assert(answerOfDeclaration("Scale(by AS Single) AS single") == Answer::RealSingle);
// The As clauses inside the parentheses belong to the parameters. Nothing follows the closing one
// here, so there is no result, while Scale above answers by its last clause and not by that of its
// parameter.
static_assert(answerOfDeclaration("Resize(w As Double, h As Double)") == Answer::Nothing);
static_assert(answerOfDeclaration("Count AS Integer") == Answer::Zero);
static_assert(answerOfDeclaration("IsEmpty As Boolean") == Answer::Zero);
static_assert(answerOfPropertyType("BOOLEAN") == Answer::FalseByte);
static_assert(answerOfPropertyType("Double") == Answer::Real);

// ---- what this program registers, and its heap ------------------------------

namespace {

int32_t first(void*) { return 1; }
int32_t second(void*) { return 2; }
void assignSecond(void*, int32_t) {}

// One row has a null setter and the other a real one, so the Gate tests see both forms carried
// over. Every record from makeClass points at this same array, so adapting one record must leave
// the rows as they are.
MethodDefinition sampleMethods[] = {
    {NATIVE(first), nullptr, "First as integer", kFlagsStandard},
    {NATIVE(second), NATIVE(assignSecond), "Second as integer", kFlagsNone},
};
MethodDefinition sampleShared[] = {
    {NATIVE(first), nullptr, "Shared as integer", kFlagsStandard},
};

// The empty braces zero the tables that are not set here, giving null pointers with counts of 0.
// The counts 2 and 1 are written by hand and must follow the arrays above. The name is kept as a
// pointer and must outlive the record.
ClassDefinition makeClass(const char* name) {
    ClassDefinition c{};
    c.formatVersion = kPluginInterfaceVersion;
    c.className = name;
    c.methods = sampleMethods;
    c.methodCount = 2;
    c.sharedMethods = sampleShared;
    c.sharedMethodCount = 1;
    c.classFlags = kFlagsStandard;
    return c;
}

std::vector<ClassDefinition*> classesToRegister;
std::vector<ClassDefinition*> extensionsToRegister;
bool heapFails = false;
std::vector<void*> heapBlocks;

}  // namespace

void registerClasses() {
    for (ClassDefinition* c : classesToRegister) PluginRegisterClass(c);
    for (ClassDefinition* c : extensionsToRegister) PluginRegisterClassExtension(c);
}

// Supplies the memory for adapted method tables. Each block is noted so that TearDown can free it,
// and heapFails makes a request fail before anything is allocated or noted.
void* allocateFromProcessHeap(std::uint32_t bytes) {
    if (heapFails) return nullptr;
    void* block = std::malloc(bytes);
    heapBlocks.push_back(block);
    return block;
}

// ---- tests -------------------------------------------------------------------

class Binding : public ::testing::Test {
protected:
    // Members of the fixture, so each test gets new records. That matters because the gate
    // replaces the methods pointer inside a record for an old host.
    ClassDefinition widget = makeClass("WidgetVKZ");
    ClassDefinition dateExtension = makeClass("Date");

    // Puts the binding's global state back as in a fresh load. If started stayed set, the next
    // REALPluginMain would be ignored; if slots stayed filled, entries would not be asked for
    // again.
    void SetUp() override {
        fakeHost = FakeHost{};
        hostbinding::resolver = nullptr;
        hostbinding::slots = {};
        hostbinding::started.clear();
        classesToRegister = {&widget};
        extensionsToRegister = {&dateExtension};
        heapFails = false;
    }
    // After this, a record adapted for an old host still points at a freed table, so it must be
    // built anew before it is used again.
    void TearDown() override {
        for (void* block : heapBlocks) std::free(block);
        heapBlocks.clear();
    }
    void start() { REALPluginMain(&fakeResolve); }
};

TEST_F(Binding, StartUpAsksForEachRegistrationEntryOnceInOrder) {
    ClassDefinition gadget = makeClass("GadgetVKZ");
    classesToRegister = {&widget, &gadget};
    start();
    // Two classes cause one request for PluginRegisterClass, since a found address is kept.
    // REALGetRBVersion is asked for after that entry yet called before it: the entry is looked up,
    // the gate reads the version, then the record is handed over.
    EXPECT_EQ(fakeHost.asked, (std::vector<std::string>{"RegisterPluginVersion", "PluginRegisterClass",
                                                        "REALGetRBVersion", "PluginRegisterClassExtension"}));
    EXPECT_EQ(fakeHost.calls,
              (std::vector<std::string>{"RegisterPluginVersion(9)", "REALGetRBVersion()", "PluginRegisterClass(WidgetVKZ)",
                                        "REALGetRBVersion()", "PluginRegisterClass(GadgetVKZ)", "REALGetRBVersion()",
                                        "PluginRegisterClassExtension(Date)"}));
}

TEST_F(Binding, ObjectServicesAreBoundAtFirstUseOnly) {
    start();
    const std::size_t askedAtStart = fakeHost.asked.size();
    int object = 0;
    REALLockObject(&object);
    REALLockObject(&object);
    EXPECT_EQ(fakeHost.asked.size(), askedAtStart + 1);
    EXPECT_EQ(fakeHost.asked.back(), "REALLockObject");
}

TEST_F(Binding, NullAnswerIsNotRememberedAndHasNoEffect) {
    fakeHost.nullFirst["REALLockObject"] = 1;
    start();
    int object = 0;
    const std::string lock = "REALLockObject(" + objectText(&object) + ")";
    REALLockObject(&object);
    EXPECT_EQ(std::count(fakeHost.calls.begin(), fakeHost.calls.end(), lock), 0);
    REALLockObject(&object);
    EXPECT_EQ(std::count(fakeHost.asked.begin(), fakeHost.asked.end(), "REALLockObject"), 2);
    EXPECT_EQ(fakeHost.calls.back(), lock);
}

// An empty version stands for a host that does not serve REALGetRBVersion, and legacy says whether
// 12-byte records are expected. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct GateCase {
    const char* name;
    std::optional<double> version;
    bool legacy;
};

class Gate : public Binding, public ::testing::WithParamInterface<GateCase> {};

TEST_P(Gate, OldHostsGetTwelveByteMethodRecords) {
    fakeHost.version = GetParam().version;
    start();
    ASSERT_EQ(fakeHost.registered.size(), 1u);
    // A host without a version never served it: the binding asked, and was
    // answered null.
    const bool versionCalled =
        std::count(fakeHost.calls.begin(), fakeHost.calls.end(), std::string("REALGetRBVersion()")) != 0;
    EXPECT_EQ(versionCalled, GetParam().version.has_value());
    EXPECT_NE(std::count(fakeHost.asked.begin(), fakeHost.asked.end(), "REALGetRBVersion"), 0);
    const ClassDefinition& handed = *fakeHost.registered[0];
    EXPECT_EQ(handed.methodCount, 2u);
    EXPECT_EQ(handed.sharedMethods, sampleShared) << "shared methods always stay 16-byte records";
    if (GetParam().legacy) {
        ASSERT_NE(handed.methods, static_cast<void*>(sampleMethods));
        const auto methods = readMethods(handed, true);
        EXPECT_EQ(methods[0].function, NATIVE(first));
        EXPECT_EQ(methods[0].setter, nullptr);
        EXPECT_EQ(methods[0].declaration, "First as integer");
        EXPECT_EQ(methods[1].function, NATIVE(second));
        EXPECT_EQ(methods[1].setter, NATIVE(assignSecond));
        EXPECT_EQ(methods[1].declaration, "Second as integer");
    } else {
        EXPECT_EQ(handed.methods, static_cast<void*>(sampleMethods));
    }
}

// The limit is 5.9 itself: the nextafter case is the largest double below it and must still count
// as old. NaN counts as new, which a test written version < 5.9 gives and !(version >= 5.9) would
// not. An absent version reads as 0.0 and so counts as old.
INSTANTIATE_TEST_SUITE_P(
    Versions, Gate,
    ::testing::Values(GateCase{"exactly5_9", 5.9, false}, GateCase{"later", 2019.1, false},
                      GateCase{"justBelow", std::nextafter(5.9, 0.0), true}, GateCase{"zero", 0.0, true},
                      GateCase{"negative", -1.0, true},
                      GateCase{"notANumber", std::numeric_limits<double>::quiet_NaN(), false},
                      GateCase{"infinity", std::numeric_limits<double>::infinity(), false},
                      GateCase{"absent", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Binding, EmptyMethodTableBecomesNullForOldHosts) {
    fakeHost.version = 5.0;
    widget.methods = nullptr;
    widget.methodCount = 0;
    // The date extension has a table of two rows, and adapting it would allocate a block and spoil
    // the check on heapBlocks.
    extensionsToRegister = {};
    start();
    ASSERT_EQ(fakeHost.registered.size(), 1u);
    EXPECT_EQ(fakeHost.registered[0]->methods, nullptr);
    EXPECT_TRUE(heapBlocks.empty()) << "nothing is allocated for an empty table";
}

TEST_F(Binding, TableThatCannotBeAllocatedIsNotHandedToAnOldHost) {
    fakeHost.version = 5.0;
    heapFails = true;
    start();
    // An old host would misread 16-byte records, so a record whose table cannot be adapted is held
    // back, the class and the extension alike.
    EXPECT_TRUE(fakeHost.registered.empty());
    EXPECT_TRUE(fakeHost.extensions.empty());
    EXPECT_EQ(widget.methods, static_cast<void*>(sampleMethods)) << "the record is left as built";
}

TEST_F(Binding, HostWithoutRegistrationEntriesStartsAndRegistersNothing) {
    fakeHost.absent = {"PluginRegisterClass", "PluginRegisterClassExtension"};
    fakeHost.version = 5.0;
    start();
    EXPECT_TRUE(fakeHost.registered.empty());
    EXPECT_TRUE(fakeHost.extensions.empty());
    EXPECT_NE(widget.methods, static_cast<void*>(sampleMethods)) << "the gate still rewrites the table";
}

TEST_F(Binding, HostWithoutVersionAnnouncementStillRegisters) {
    fakeHost.absent = {"RegisterPluginVersion"};
    start();
    EXPECT_EQ(fakeHost.registered.size(), 1u);
    EXPECT_EQ(fakeHost.extensions.size(), 1u);
}

TEST_F(Binding, NullResolverIsHarmless) {
    REALPluginMain(nullptr);
    EXPECT_TRUE(fakeHost.asked.empty());
    int32_t value = 7;
    EXPECT_FALSE(REALGetPropValueInt(&value, "Year", &value));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(PluginNewInstance("WidgetVKZ"), nullptr);
    EXPECT_EQ(REALGetRBVersion(), 0.0);
}

TEST_F(Binding, SecondStartInTheSameLoadIsIgnored) {
    fakeHost.version = 5.0;
    start();
    // The table now holds 12-byte records. Adapting it again would read them as 16-byte ones, so
    // the pointer must stay the same after the second start.
    void* adapted = widget.methods;
    start();
    EXPECT_EQ(fakeHost.registered.size(), 1u);
    EXPECT_EQ(widget.methods, adapted);
}

TEST_F(Binding, MissingServicesGiveNeutralAnswers) {
    fakeHost.absent = {"PluginNewInstance", "REALLockObject", "REALUnlockObject", "REALGetPropValueInt"};
    start();
    fakeHost.calls.clear();
    int object = 0;
    int32_t value = -5;
    EXPECT_EQ(PluginNewInstance("WidgetVKZ"), nullptr);
    REALLockObject(&object);
    REALUnlockObject(&object);
    EXPECT_FALSE(REALGetPropValueInt(&object, "Year", &value));
    EXPECT_EQ(value, -5) << "the integer is left as it was";
    EXPECT_TRUE(fakeHost.calls.empty());
}

// The result is a one-byte truth value in a wider register whose upper bits mean nothing.
// 0xFFFFFF00 has low byte 0 and is a failure; 0x00000101 has low byte 1 and is a success, for
// which the fake host writes 42.
TEST_F(Binding, PropertyReadLooksAtTheLowByteOnly) {
    start();
    int object = 0;
    int32_t value = 0;
    fakeHost.propertyAnswer = 0xFFFFFF00u;
    EXPECT_FALSE(REALGetPropValueInt(&object, "Year", &value));
    fakeHost.propertyAnswer = 0x00000101u;
    EXPECT_TRUE(REALGetPropValueInt(&object, "Year", &value));
    EXPECT_EQ(value, 42);
}

TEST_F(Binding, ServicesPassTheirArgumentsAndResultsThrough) {
    start();
    EXPECT_EQ(PluginNewInstance("WidgetVKZ"), fakeHost.lastNewInstance);
    EXPECT_EQ(fakeHost.calls.back(), "PluginNewInstance(WidgetVKZ)");
    fakeHost.version = 7.25;
    EXPECT_EQ(REALGetRBVersion(), 7.25);
}

// Two threads enter REALPluginMain at the same moment, many times over: the
// start-up runs in exactly one of them each time, so every record is
// registered once and an old host's method table is adapted once.
TEST_F(Binding, StartUpRunsOnceEvenWhenTwoThreadsCallAtOnce) {
    for (int round = 0; round < 200; ++round) {
        // The order counts: free the adapted tables, rebuild the records that point at them, then
        // reset the binding and the fake host. The version is set last because SetUp restores the
        // default of 6.0, for which no table is adapted.
        TearDown();
        widget = makeClass("WidgetVKZ");
        dateExtension = makeClass("Date");
        SetUp();
        fakeHost.version = 5.0;
        // A starting line: each thread counts down from 2 and spins until the count is 0, so both
        // reach REALPluginMain close together.
        std::atomic<int> waiting{2};
        const auto enter = [&] {
            waiting.fetch_sub(1);
            while (waiting.load() != 0) {
            }
            REALPluginMain(&fakeResolve);
        };
        std::thread first(enter), second(enter);
        // Both threads must end before the logs are read, as fakeHost has no lock of its own.
        first.join();
        second.join();
        ASSERT_EQ(fakeHost.registered.size(), 1u) << "round " << round;
        ASSERT_EQ(fakeHost.extensions.size(), 1u) << "round " << round;
        ASSERT_EQ(std::count(fakeHost.calls.begin(), fakeHost.calls.end(), "RegisterPluginVersion(9)"), 1) << "round " << round;
        // Row 1 is the telling one: in a 12-byte table it begins at byte 12, while a second pass
        // would look for it at byte 16.
        const auto methods = readMethods(*fakeHost.registered[0], true);
        ASSERT_EQ(methods[1].declaration, "Second as integer") << "the table was adapted twice in round " << round;
    }
}

// The run forms that a member uses for several calls of one entry bind
// exactly as the wrapper does: a null answer is asked again at the next call,
// an address is asked for once and used for the rest of the run.
TEST_F(Binding, RunsOfCallsBindLikeTheirWrappers) {
    fakeHost.nullFirst = {{"REALGetPropValueInt", 1}, {"REALLockObject", 1}, {"REALUnlockObject", 1}};
    start();
    fakeHost.asked.clear();
    fakeHost.calls.clear();
    int object = 0;
    const std::string text = objectText(&object);
    std::int32_t value = -5;

    // Year gets the null answer and leaves -5 in place, Month asks again and gets the address, and
    // Day uses it without asking.
    PropertyReads read;
    EXPECT_FALSE(read(&object, "Year", &value));
    EXPECT_EQ(value, -5);
    EXPECT_TRUE(read(&object, "Month", &value));
    EXPECT_TRUE(read(&object, "Day", &value));
    EXPECT_EQ(value, 42);
    ObjectLocks lock;
    EXPECT_FALSE(lock(&object));
    EXPECT_TRUE(lock(&object));
    EXPECT_TRUE(lock(&object));
    ObjectUnlocks unlock;
    unlock(&object);
    unlock(&object);
    unlock(&object);

    // Three calls of each entry make two requests, one answered null and one with the address, and
    // two logged calls, because the first call never reaches the host.
    EXPECT_EQ(fakeHost.asked, (std::vector<std::string>{"REALGetPropValueInt", "REALGetPropValueInt", "REALLockObject",
                                                        "REALLockObject", "REALUnlockObject", "REALUnlockObject"}));
    EXPECT_EQ(fakeHost.calls,
              (std::vector<std::string>{"REALGetPropValueInt(" + text + ", Month)", "REALGetPropValueInt(" + text + ", Day)",
                                        "REALLockObject(" + text + ")", "REALLockObject(" + text + ")",
                                        "REALUnlockObject(" + text + ")", "REALUnlockObject(" + text + ")"}));

    // A run started after the slot is filled asks the resolver for nothing.
    fakeHost.asked.clear();
    PropertyReads later;
    EXPECT_TRUE(later(&object, "Hour", &value));
    EXPECT_TRUE(fakeHost.asked.empty());
}
