// Calls through the simulated host into SamplePlugin: arguments laid down by
// type, results read by type, instance data, objects and their lifecycle.
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "native_call.h"
#include "simhost.h"

using namespace simhost;

namespace {

// Runs SamplePlugin inside the simulated host and checks what crosses between the two: arguments,
// results, instance bytes, reference counts and the calls the plug-in makes back. Each fixture
// test gets its own host with the plug-in already loaded, then compares answers, raw bytes or the
// host's log. TearDown holds the number of recorded faults against the number the test expected.
// The last two tests build their own hosts, one to configure it before the load, one to read the
// log of a bare load.
class SampleHost : public ::testing::Test {
protected:
    void SetUp() override {
        library = &host.load(testPluginPath("SamplePlugin"));
        sample = host.findClass("SampleVKZ");
        child = host.findClass("SampleChildVKZ");
        // A fatal failure here makes GoogleTest skip the test body, so the tests may dereference
        // sample and child without checking them.
        ASSERT_NE(sample, nullptr);
        ASSERT_NE(child, nullptr);
    }
    void TearDown() override {
        if (host.faults().size() != expectedFaults)
            for (const Fault& f : host.faults()) ADD_FAILURE() << "fault: " << f.what;
    }

    // Reads four bytes of the object's data, with offset counted from the start of the part that
    // belongs to cls, not from the object. The class must be in the object's chain, as
    // instanceData answers null for one that is not.
    std::int32_t word(Ref object, const Class& cls, std::size_t offset) {
        std::int32_t v;
        std::memcpy(&v, host.instanceData(object, cls) + offset, sizeof v);
        return v;
    }

    Host host;
    Library* library = nullptr;
    const Class* sample = nullptr;
    const Class* child = nullptr;
    // A test that provokes faults on purpose raises this to their number before it ends; otherwise
    // a single fault fails it.
    std::size_t expectedFaults = 0;
};

TEST_F(SampleHost, IntegerAndBooleanResults) {
    Ref s = host.newInstance("SampleVKZ");
    EXPECT_EQ(host.call(s, "Add", {Value::of(2), Value::of(40)}), Value::of(42));
    // The sum wraps in 32 bits: 2147483647 + 1 comes back as -2147483648.
    EXPECT_EQ(host.call(s, "Add", {Value::of(INT32_MAX), Value::of(1)}), Value::of(INT32_MIN));
    // The function answers 0xABCDEF01 and 0xABCDEF00: only the low byte counts.
    EXPECT_EQ(host.call(s, "IsPositive", {Value::of(5)}), Value::boolean(true));
    EXPECT_EQ(host.call(s, "IsPositive", {Value::of(-5)}), Value::boolean(false));
    EXPECT_EQ(host.callShared("SampleVKZ", "Twice", {Value::of(-21)}), Value::of(-42));
    EXPECT_EQ(host.callShared("SampleVKZ", "IsEven", {Value::of(3)}), Value::boolean(false));
    // A member may be named by its bare name or by its whole declaration.
    EXPECT_EQ(host.callShared("SampleVKZ", "IsEven(x as integer) as boolean", {Value::of(4)}), Value::boolean(true));
}

TEST_F(SampleHost, DoublesTakeTwoWordsAndComeBackInTheFloatingPointRegister) {
    Ref s = host.newInstance("SampleVKZ");
    // 1.5 + 2.25 - 0.125 is 3.625, and all these sums are exact in a double, so plain equality is
    // enough.
    EXPECT_EQ(host.call(s, "Sum4", {Value::real64(1.5), Value::real64(2.25), Value::real64(-0.125), Value::real64(1e10)}),
              Value::real64(1e10 + 3.625));
    // Integers between doubles: a misplaced word shifts every later argument.
    EXPECT_EQ(host.call(s, "Mix", {Value::of(3), Value::real64(0.25), Value::of(500)}), Value::real64(2999.75));
    const Value half = host.call(s, "Half", {Value::real64(5.0)});
    EXPECT_EQ(half.kind, Kind::Single);
    EXPECT_EQ(half.real, 2.5);
    // Half of 0.2 is rounded to single precision on its way back, so the expected value is 0.1f
    // widened to double; the double 0.1 would not compare equal. The 2.5 above is exact in both
    // types and cannot show this.
    EXPECT_EQ(host.call(s, "Half", {Value::real64(0.2)}).real, static_cast<double>(0.1f));
}

TEST_F(SampleHost, ReferencesDefaultsArraysAndOverloads) {
    Ref s = host.newInstance("SampleVKZ");
    Ref text = host.newString("hello");
    EXPECT_EQ(host.call(s, "Echo", {Value::object(text)}), Value::object(text));
    EXPECT_EQ(host.stringText(host.call(s, "Echo", {Value::object(text)}).ref), "hello");
    EXPECT_EQ(host.call(s, "Echo", {Value::nil()}), Value::nil());
    EXPECT_EQ(host.call(s, "Items", {Value::object(text)}), Value::object(text));
    // "mask as picture=nil" may be left out, and then arrives as nil.
    EXPECT_EQ(host.call(s, "Pick", {Value::of(7)}), Value::of(7));
    // The same 7 answers 1007 once a mask is given, so the answer shows whether the mask arrived.
    EXPECT_EQ(host.call(s, "Pick", {Value::of(7), Value::object(text)}), Value::of(1007));

    // The kind of the argument picks the overload: an integer reaches the one that answers 1, a
    // double the one that answers 2.
    EXPECT_EQ(host.call(s, "Describe", {Value::of(1)}), Value::of(1));
    EXPECT_EQ(host.call(s, "Describe", {Value::real64(1)}), Value::of(2));
    EXPECT_EQ(host.call(s, "Describe(x as double) as integer", {Value::real64(1)}), Value::of(2));
    // The most derived class answers first; what it lacks comes from above.
    Ref c = host.newInstance("SampleChildVKZ");
    EXPECT_EQ(host.call(c, "Describe", {Value::of(1)}), Value::of(3));
    EXPECT_EQ(host.call(c, "Describe", {Value::real64(1)}), Value::of(2));

    // Calls that fit no declaration throw and leave no fault behind, or TearDown would fail the
    // test. An argument without a default may not be left out, and a double is not converted to an
    // integer parameter, nor an integer to a double one, even when the full declaration names the
    // overload.
    EXPECT_THROW(host.call(s, "Add", {Value::of(1)}), std::invalid_argument);
    EXPECT_THROW(host.call(s, "Add", {Value::of(1), Value::real64(2)}), std::invalid_argument);
    EXPECT_THROW(host.call(s, "Describe(x as double) as integer", {Value::of(1)}), std::invalid_argument);
    EXPECT_THROW(host.call(s, "NoSuchMember"), std::invalid_argument);
}

TEST_F(SampleHost, NativeFunctionsAndTheHostShareTheInstanceData) {
    Ref s = host.newInstance("SampleVKZ");
    EXPECT_EQ(host.get(s, "Serial"), Value::of(1));  // set by the constructor
    host.call(s, "Store", {Value::of(77)});
    EXPECT_EQ(host.call(s, "Stored"), Value::of(77));
    // Stored sits at offset 16 of the class's own data, so the value the native function wrote is
    // visible to the host as raw bytes.
    EXPECT_EQ(word(s, *sample, 16), 77);

    host.set(s, "Handle", Value::of(-1234));
    EXPECT_EQ(host.get(s, "Handle"), Value::of(-1234));
    EXPECT_EQ(word(s, *sample, 0), -1234);
    // A Boolean field is one byte: its neighbours stay as they were.
    host.instanceData(s, *sample)[5] = 0x5A;
    // Byte 5 was given a nonzero value first, because a write wider than one byte would clear it
    // and so be noticed.
    host.set(s, "Ready", Value::boolean(true));
    EXPECT_EQ(host.instanceData(s, *sample)[4], 1);
    EXPECT_EQ(host.instanceData(s, *sample)[5], 0x5A);
    EXPECT_EQ(host.get(s, "Ready"), Value::boolean(true));
    // Serial can be read but not assigned.
    EXPECT_THROW(host.set(s, "Serial", Value::of(5)), std::invalid_argument);

    host.set(s, "Count", Value::of(3));
    EXPECT_EQ(host.get(s, "Count"), Value::of(3));
    EXPECT_EQ(host.get(s, "Positive"), Value::boolean(true));
    host.set(s, "Count", Value::of(0));
    EXPECT_EQ(host.get(s, "Positive"), Value::boolean(false));  // 0xABCDEF00

    // A method's setter gets the instance, the parameters, then the value.
    host.assign(s, "Tag", {Value::of(3)}, Value::of(4));
    // 304 carries the parameter 3 in its hundreds and the value 4 in its units, so a setter handed
    // the two in the other order would be caught.
    EXPECT_EQ(host.call(s, "Stored"), Value::of(304));
    // Reading Tag passes a parameter too: the stored 304 plus 1 makes 305.
    EXPECT_EQ(host.call(s, "Tag", {Value::of(1)}), Value::of(305));
    EXPECT_THROW(host.assign(s, "Stored", Value::of(1)), std::invalid_argument);
}

TEST_F(SampleHost, EachClassOfTheChainHasItsOwnDataAfterTheHeader) {
    EXPECT_EQ(sample->dataOffset, 16u);
    // The child's part starts where its superclass's part ends, so the two never overlap.
    EXPECT_EQ(child->dataOffset, 16u + sample->dataSize);
    EXPECT_EQ(child->record->dataOffset, child->dataOffset);
    EXPECT_EQ(sample->record->dataOffset, sample->dataOffset);

    Ref c = host.newInstance("SampleChildVKZ");
    // A new instance is all zero bytes but for the Serial of 1 that the constructor wrote; it is
    // little-endian at offset 8, so only that byte is set.
    for (std::size_t i = 0; i < sample->dataSize; ++i) ASSERT_EQ(host.instanceData(c, *sample)[i], i == 8 ? 1 : 0);
    // The child's constructor read the base's serial: the base ran first.
    EXPECT_EQ(host.get(c, "Level"), Value::of(2));
    host.set(c, "Level", Value::of(9));
    host.set(c, "Handle", Value::of(5));
    // Level, Handle and the stored word are all written before any is read back, so a write that
    // spilled into another class's part would show.
    host.call(c, "Store", {Value::of(6)});
    EXPECT_EQ(host.call(c, "Depth"), Value::of(9));
    EXPECT_EQ(host.get(c, "Handle"), Value::of(5));
    EXPECT_EQ(host.call(c, "Stored"), Value::of(6));
    EXPECT_EQ(host.instanceData(host.newInstance("SampleVKZ"), *child), nullptr);
}

TEST_F(SampleHost, ReferencesAreCountedAndTheChainIsDestroyedMostDerivedFirst) {
    Ref date = host.newDate(2024, 2, 29);
    Ref c = host.newInstance("SampleChildVKZ");
    // Taken while the object is alive, for the lifecycle lines compared after its destruction.
    const std::string name = host.label(c);
    EXPECT_EQ(host.refCount(c), 1);
    EXPECT_EQ(host.call(c, "Keep", {Value::object(date)}), Value::boolean(true));
    // One reference is the test's own, the other is held by the instance since Keep.
    EXPECT_EQ(host.refCount(date), 2);
    EXPECT_EQ(host.get(c, "Kept"), Value::object(date));

    // Drops the earlier service calls so that only those of the destruction are compared below.
    // The lifecycle record is not cleared by this: its construct lines are still expected at the
    // end.
    host.clearLog();
    host.lock(c);
    host.unlock(c);
    EXPECT_TRUE(host.alive(c));
    // The lock and unlock above went from 1 to 2 and back; this one reaches 0 and destroys the
    // object.
    host.unlock(c);
    EXPECT_FALSE(host.alive(c));
    EXPECT_EQ(host.refCount(date), 1);
    EXPECT_EQ(host.liveObjects(), std::vector<Ref>{date});
    // The destructor gave the date back through the host's own service, exactly once, which is why
    // its count fell from 2 to 1.
    EXPECT_EQ(host.serviceCalls(), std::vector<std::string>{"REALUnlockObject(" + host.label(date) + ")"});
    const std::vector<std::string> lifecycle = {
        "construct " + name + " as SampleVKZ", "construct " + name + " as SampleChildVKZ",
        "destruct " + name + " as SampleChildVKZ", "destruct " + name + " as SampleVKZ"};
    EXPECT_EQ(host.lifecycle(), lifecycle);
}

TEST_F(SampleHost, AStaleReferenceIsAFaultNotACrash) {
    Ref s = host.newInstance("SampleVKZ");
    host.unlock(s);
    EXPECT_THROW(host.call(s, "Stored"), std::invalid_argument);
    // Unlocking a dead object records a fault, while the call above only throws; hence exactly one
    // fault in the list.
    host.unlock(s);
    ASSERT_EQ(host.faults().size(), 1u);
    EXPECT_NE(host.faults()[0].what.find("dead object SampleVKZ#"), std::string::npos);
    // An address the host never handed out gets an answer as well, without being treated as an
    // object.
    EXPECT_FALSE(host.alive(reinterpret_cast<Ref>(0x1234)));
    EXPECT_EQ(host.label(reinterpret_cast<Ref>(0x1234)), "?0x1234");
    expectedFaults = 1;
}

TEST_F(SampleHost, TheDateExtensionReadsTheYearThroughTheHost) {
    Ref date = host.newDate(1999, 12, 31, 23, 59, 58);
    host.clearLog();
    EXPECT_EQ(host.call(date, "YearVKZ"), Value::of(1999));
    // The service is looked up when the plug-in first needs it, not at load, so the resolve line
    // comes right before the call.
    const std::vector<std::string> log = {"resolve REALGetPropValueInt",
                                          "REALGetPropValueInt(" + host.label(date) + ", Year)"};
    EXPECT_EQ(host.log(), log);
    EXPECT_THROW(host.call(host.newInstance("SampleVKZ"), "YearVKZ"), std::invalid_argument);
}

TEST_F(SampleHost, APluginAsksTheHostForANewInstance) {
    Ref date = host.newDate(2000, 1, 1);
    host.clearLog();
    const Value made = host.call(date, "MakeSampleVKZ");
    ASSERT_NE(made.ref, nullptr);
    EXPECT_EQ(host.classOf(made.ref), sample);
    // The caller receives the only reference to the new object.
    EXPECT_EQ(host.refCount(made.ref), 1);
    EXPECT_EQ(host.get(made.ref, "Serial"), Value::of(1));
    EXPECT_EQ(host.serviceCalls(), std::vector<std::string>{"PluginNewInstance(SampleVKZ)"});
    // The configuration can be changed on a running host and takes effect at the next request; the
    // plug-in passes the nil on.
    host.config().newInstanceAnswersNil = true;
    EXPECT_EQ(host.call(date, "MakeSampleVKZ"), Value::nil());
}

// The k-th read fails with the integer unwritten; the plug-in answers -1.
// The thunk copies 32 argument words: a list longer than that is refused
// before any call, a double counting two words, never cut short.
TEST(ArgumentWords, AtMostThirtyTwoWhateverTheirKinds) {
    struct Row {
        int integers;
        bool thenDouble;
        bool fits;
    };
    const Row rows[] = {{32, false, true}, {33, false, false}, {30, true, true}, {31, true, false}};
    for (const Row& r : rows) {
        WordList words;
        const auto fill = [&] {
            for (int i = 0; i < r.integers; ++i) words.push(Value::of(i), Kind::Integer);
            if (r.thenDouble) words.push(Value::real64(0.5), Kind::Double);
        };
        if (r.fits) {
            EXPECT_NO_THROW(fill()) << r.integers;
            EXPECT_EQ(words.count, 32u) << r.integers;
        } else {
            EXPECT_THROW(fill(), std::invalid_argument) << r.integers;
            EXPECT_LE(words.count, 32u) << r.integers;
        }
    }
}

// The k-th read fails with the integer unwritten; the plug-in answers -1.
TEST(PropertyReads, FailureIsInjectedAtTheKthReadOfTheHostsLife) {
    HostConfig config;
    config.failPropertyReadAt = 2;
    Host host(config);
    host.load(testPluginPath("SamplePlugin"));
    Ref date = host.newDate(2024, 1, 1);
    EXPECT_EQ(host.call(date, "YearVKZ"), Value::of(2024));
    EXPECT_EQ(host.call(date, "YearVKZ"), Value::of(-1));
    // Only the second read fails; the count goes on and the third succeeds.
    EXPECT_EQ(host.call(date, "YearVKZ"), Value::of(2024));
}

TEST(Startup, TheLogShowsEveryRequestAndServiceCallInOrder) {
    Host host;
    host.load(testPluginPath("SamplePlugin"));
    // The whole log is compared, so an extra, missing or reordered call fails. Each service is
    // resolved once, before its first use, the host version is asked for ahead of every
    // registration, and SampleVKZ is registered before its subclass.
    const std::vector<std::string> log = {
        "resolve RegisterPluginVersion", "RegisterPluginVersion(9)",
        "resolve PluginRegisterClass", "resolve REALGetRBVersion",
        "REALGetRBVersion()", "PluginRegisterClass(SampleVKZ)",
        "REALGetRBVersion()", "PluginRegisterClass(SampleChildVKZ)",
        "resolve PluginRegisterClassExtension", "REALGetRBVersion()",
        "PluginRegisterClassExtension(Date)"};
    EXPECT_EQ(host.log(), log);
}

}  // namespace
