// Tempora as the host sees it: the records it registers, the host calls that
// Calc and DifferenceVKZ make and in which order, the three states of an
// object read back as the host reads direct-access fields, the references it
// holds on dates, and hosts that lack services.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_baseline.h"
#include "difference.h"
#include "difference_input.h"
#include "simhost.h"

namespace {

using simhost::Host;
using simhost::HostConfig;
using simhost::Ref;
using simhost::Value;

// The order is part of the tests: readsOf turns it into the expected host calls, so it has to
// match the order in which Calc reads a date, year first and second last.
const char* const kComponents[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};

// Holds one simulated host with Tempora loaded in it. SetUp starts a default host, and a test that
// needs another kind calls start again with its own HostConfig before it makes any object.
// TearDown inspects only the host that is current at the end.
class Tempora : public testing::Test {
protected:
    void SetUp() override { start(HostConfig{}); }

    void start(const HostConfig& config) {
        // Assigning the new host directly would construct it while the old one still lived. Refs
        // and the library pointer taken from the old host are of no use after this line, and the
        // faults it recorded go with it.
        host.reset();  // one Host at a time
        host = std::make_unique<Host>(config);
        library = &host->load(simhost::pluginPath("Tempora"));
    }

    // Any fault the host recorded fails the test, so each test here also checks that the plug-in
    // broke none of the host's rules, without saying so itself.
    void TearDown() override {
        for (const simhost::Fault& f : host->faults()) ADD_FAILURE() << "fault: " << f.what;
    }

    // The time of day defaults to midnight. The reference that comes back belongs to the test and
    // counts as 1, so a date that one object also holds reads 2.
    Ref date(std::int32_t y, std::int32_t mo, std::int32_t d, std::int32_t h = 0, std::int32_t mi = 0,
             std::int32_t s = 0) {
        return host->newDate(y, mo, d, h, mi, s);
    }

    // Answers what Calc answers: true when a difference was computed, false when a date is nil or
    // a component could not be read.
    Value calc(Ref object, Ref startDate, Ref endDate) {
        return host->call(object, "Calc", {Value::object(startDate), Value::object(endDate)});
    }

    // Every registered field as the host reads it, into a record laid out
    // like the instance data, so that tests compare whole states.  Which
    // fields there are, of which type and where, is pinned by api/Tempora.api.
    DateDifferenceData read(Ref object) {
        // The braces zero the whole record, so bytes that no property covers stay 0 and same() can
        // compare two records with memcmp.
        DateDifferenceData d{};
        // A property's param is used as its byte offset in the record, so each value lands where
        // the instance data has it.
        auto* bytes = reinterpret_cast<std::uint8_t*>(&d);
        for (const simhost::Property& p : library->classes.front()->properties) {
            const Value v = host->get(object, p.name);
            // A Boolean takes one byte. Copying the whole integer as the last branch does would
            // also overwrite the three bytes behind it.
            if (p.type == "Boolean")
                bytes[p.param] = static_cast<std::uint8_t>(v.integer);
            else if (p.type == "Date")
                std::memcpy(bytes + p.param, &v.ref, sizeof v.ref);
            else
                std::memcpy(bytes + p.param, &v.integer, sizeof v.integer);
        }
        return d;
    }

    // The expected Computed state, from the computation itself on the same inputs.
    static DateDifferenceData computed(Ref startRef, const DateFields& s, Ref endRef, const DateFields& e) {
        // Inputs go in as given, with any exchange of the dates left to computeDifference. The
        // expected value comes from the same arithmetic the plug-in is built on, so it checks the
        // wiring, and the tests add literal numbers to check the arithmetic itself.
        DateDifferenceData d = differenceInput(s, e, startRef, endRef);
        computeDifference(d);
        return d;
    }

    // Compares bytes, so the two date references and any padding count as well. Both records must
    // have been zeroed before they were filled.
    static bool same(const DateDifferenceData& a, const DateDifferenceData& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    // The log lines that reading one date completely should leave, in the order of kComponents.
    // Tests for a stopped Calc take a prefix of two such lists joined together.
    std::vector<std::string> readsOf(Ref d) {
        std::vector<std::string> out;
        for (const char* c : kComponents) out.push_back("REALGetPropValueInt(" + host->label(d) + ", " + c + ")");
        return out;
    }
    // Spells a log line for a service whose only argument is an object, using the host's own label
    // for it.
    std::string call(const char* service, Ref object) { return std::string(service) + "(" + host->label(object) + ")"; }

    std::unique_ptr<Host> host;
    // Refers to the library loaded in the current host, and start() sets it anew each time.
    simhost::Library* library = nullptr;
};

// The order of resolved matters here. Loading must not yet ask for the lock, unlock, new-instance
// or property services, since a host is entitled to see only the start-up requests at this point.
TEST_F(Tempora, RegistersTheClassThenTheDateExtensionAskingOnlyWhatStartUpNeeds) {
    EXPECT_EQ(library->resolved, (std::vector<std::string>{"RegisterPluginVersion", "PluginRegisterClass",
                                                           "REALGetRBVersion", "PluginRegisterClassExtension"}));
    EXPECT_EQ(library->announcedVersion, 9);
    EXPECT_TRUE(simhost::validate(*library).empty());
    // The records themselves, class and then extension, as api/Tempora.api
    // pins them.
    EXPECT_EQ(simhost::apiListing(*library), apiBaselineText("Tempora"));
    // An assertion that ends the test, because the next two lines index both entries.
    ASSERT_EQ(library->classes.size(), 2u);
    EXPECT_FALSE(library->classes[0]->extension);
    EXPECT_TRUE(library->classes[1]->extension);
}

// One DifferenceVKZ call and the release of its answer are enough to bring in what start-up did
// not ask for. The names are compared as a set, so neither their order nor a repeated request
// matters.
TEST_F(Tempora, UsesExactlyTheSevenServicesOfItsBinding) {
    Ref a = date(2001, 1, 1), b = date(2002, 1, 1);
    Ref d = host->call(a, "DifferenceVKZ", {Value::object(b)}).ref;
    ASSERT_NE(d, nullptr);
    // Drops the last reference, which runs the destructor. That is the one step in this test that
    // calls REALUnlockObject, so without it the set below would not be shown to be complete.
    host->unlock(d);
    const std::set<std::string> asked(library->resolved.begin(), library->resolved.end());
    EXPECT_EQ(asked, (std::set<std::string>{"RegisterPluginVersion", "PluginRegisterClass", "REALGetRBVersion",
                                            "PluginRegisterClassExtension", "PluginNewInstance", "REALLockObject",
                                            "REALUnlockObject", "REALGetPropValueInt"}));
}

// The two moments lie one second apart across a year end, so a computation that merely subtracted
// components would give -1 for some fields and 1 for the year.
TEST_F(Tempora, CalcLocksBothDatesThenReadsTwelveComponentsInOrderAndComputes) {
    Ref object = host->newInstance("DateDifferenceVKZ");
    Ref s = date(1999, 12, 31, 23, 59, 59), e = date(2000, 1, 1, 0, 0, 0);
    // Forgets what creating the object and the dates logged, so that the list below holds Calc's
    // calls alone.
    host->clearLog();
    EXPECT_EQ(calc(object, s, e), Value::boolean(true));

    // Both locks come before the first read. The object therefore already holds both dates if a
    // read fails, which the FailingRead tests rely on.
    std::vector<std::string> expected = {call("REALLockObject", s), call("REALLockObject", e)};
    for (const std::string& r : readsOf(s)) expected.push_back(r);
    for (const std::string& r : readsOf(e)) expected.push_back(r);
    EXPECT_EQ(host->serviceCalls(), expected);

    const DateDifferenceData state = read(object);
    EXPECT_TRUE(same(state, computed(s, {1999, 12, 31, 23, 59, 59}, e, {2000, 1, 1, 0, 0, 0})));
    EXPECT_EQ(state.Second, 1);
    // The bitwise OR of the fields is 0 only if each of them is 0, negative values included.
    EXPECT_EQ(state.Year | state.Month | state.Day | state.Hour | state.Minute, 0);
    // One reference is the test's own and one was taken by the object.
    EXPECT_EQ(host->refCount(s), 2);
    EXPECT_EQ(host->refCount(e), 2);

    host->clearLog();
    host->unlock(object);  // the destructor lets both dates go
    // StartDate is released first, then EndDate. The test's own unlock of the object does not
    // appear in this log, only what the plug-in calls.
    EXPECT_EQ(host->serviceCalls(), (std::vector<std::string>{call("REALUnlockObject", s), call("REALUnlockObject", e)}));
    EXPECT_EQ(host->refCount(s), 1);
    EXPECT_EQ(host->refCount(e), 1);
}

// From 15 March to 15 April is 1 month, and from there to 10 May is 25 days. StartMonth reading 3
// shows that the components moved together with the references and not only the references.
TEST_F(Tempora, AnEarlierEndIsExchangedWithItsDateAndSwapIsSet) {
    Ref object = host->newInstance("DateDifferenceVKZ");
    Ref s = date(2001, 5, 10, 8, 0, 0), e = date(2001, 3, 15, 8, 0, 0);
    EXPECT_EQ(calc(object, s, e), Value::boolean(true));
    const DateDifferenceData state = read(object);
    EXPECT_TRUE(same(state, computed(s, {2001, 5, 10, 8, 0, 0}, e, {2001, 3, 15, 8, 0, 0})));
    EXPECT_EQ(host->get(object, "Swap"), Value::boolean(true));
    EXPECT_EQ(host->get(object, "StartDate"), Value::object(e));
    EXPECT_EQ(host->get(object, "EndDate"), Value::object(s));
    EXPECT_EQ(host->get(object, "StartMonth"), Value::of(3));
    EXPECT_EQ(host->get(object, "Month"), Value::of(1));
    EXPECT_EQ(host->get(object, "Day"), Value::of(25));
    host->unlock(object);
}

// Calc can run repeatedly on one object, so it first has to give back what the previous run took.
// If it overwrote the references instead, s1 and e1 would stay at 2 for good.
TEST_F(Tempora, ASecondCalcReleasesTheOldDatesBeforeLockingTheNew) {
    Ref object = host->newInstance("DateDifferenceVKZ");
    Ref s1 = date(2001, 1, 1), e1 = date(2001, 2, 1), s2 = date(2002, 1, 1), e2 = date(2000, 2, 1);
    ASSERT_EQ(calc(object, s1, e1), Value::boolean(true));
    host->clearLog();
    EXPECT_EQ(calc(object, s2, e2), Value::boolean(true));
    const std::vector<std::string> calls = host->serviceCalls();
    // Guards the iterator begin() + 4 below, which must not pass the end of the list.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{call("REALUnlockObject", s1), call("REALUnlockObject", e1),
                                        call("REALLockObject", s2), call("REALLockObject", e2)}));
    EXPECT_EQ(host->refCount(s1), 1);
    EXPECT_EQ(host->refCount(e1), 1);
    EXPECT_TRUE(same(read(object), computed(s2, {2002, 1, 1, 0, 0, 0}, e2, {2000, 2, 1, 0, 0, 0})));
    host->unlock(object);
    for (Ref d : {s1, e1, s2, e2}) EXPECT_EQ(host->refCount(d), 1) << host->label(d);
}

// The object makes no exception for equal dates: it locks twice, giving 1 + 2 = 3, and unlocks
// twice, back to 1. One release too few or too many would show in the last count.
TEST_F(Tempora, TheSameDateTwiceIsHeldTwiceAndGivesNothingToCount) {
    Ref object = host->newInstance("DateDifferenceVKZ");
    Ref d = date(2004, 2, 29, 12, 30, 15);
    EXPECT_EQ(calc(object, d, d), Value::boolean(true));
    EXPECT_EQ(host->refCount(d), 3);
    const DateDifferenceData state = read(object);
    EXPECT_EQ(state.Swap, 0);
    EXPECT_EQ(state.Year | state.Month | state.Day | state.Hour | state.Minute | state.Second, 0);
    EXPECT_EQ(state.StartDay, 29);
    host->unlock(object);
    EXPECT_EQ(host->refCount(d), 1);
}

TEST_F(Tempora, ANilDateLeavesTheObjectEmptyWithoutTakingAReference) {
    Ref object = host->newInstance("DateDifferenceVKZ");
    Ref s = date(2001, 1, 1), e = date(2000, 1, 1);
    ASSERT_EQ(calc(object, s, e), Value::boolean(true));
    const DateDifferenceData empty{};
    // The first pair meets the result of the Calc above, so it shows that a nil date also clears
    // an older state. The later pairs start from an object that is already empty.
    for (const auto& [first, second] : {std::pair<Ref, Ref>{nullptr, e}, {s, nullptr}, {nullptr, nullptr}}) {
        host->clearLog();
        EXPECT_EQ(calc(object, first, second), Value::boolean(false));
        EXPECT_TRUE(same(read(object), empty));
        // rfind with position 0 matches only at the start of the text, so npos means the line is
        // not a lock. Unlocks are allowed, because the first pair still has to release s and e.
        for (const std::string& c : host->serviceCalls()) EXPECT_EQ(c.rfind("REALLockObject", 0), std::string::npos) << c;
    }
    EXPECT_EQ(host->refCount(s), 1);
    EXPECT_EQ(host->refCount(e), 1);
    host->clearLog();
    host->unlock(object);  // nothing left to release
    EXPECT_TRUE(host->serviceCalls().empty());
}

// A new object is all zeros, and the destructor has to take that as holding no dates. The
// lifecycle line proves that the destructor did run, so the empty log is not just a destructor
// that was skipped.
TEST_F(Tempora, DestroyingAnObjectOnWhichCalcNeverRanCallsNothing) {
    Ref object = host->newInstance("DateDifferenceVKZ");
    host->clearLog();
    host->unlock(object);
    EXPECT_FALSE(host->alive(object));
    EXPECT_TRUE(host->log().empty());
    EXPECT_EQ(host->lifecycle().back(), "destruct " + host->label(object) + " as DateDifferenceVKZ");
}

// The instance data as raw bytes, as a host or a debugger sees it, against
// images built field by field from the layout's offsets alone.
struct Image {
    // The last reference starts at 80 and takes four bytes, which makes 84. All zeros is also the
    // image of an Empty object.
    std::uint8_t bytes[84] = {};

    // Writes the value lowest byte first, one byte at a time, so the image does not depend on the
    // struct it is meant to check. For example, word(4, 25) sets byte 4 to 0x19 and bytes 5 to 7
    // to 0. Returning the image lets calls be chained.
    Image& word(std::uint32_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
    // References occupy four bytes in this layout, so the cast keeps the whole pointer only in a
    // 32-bit build.
    Image& ref(std::uint32_t offset, Ref r) { return word(offset, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(r))); }
    // day, month, year, minute, second, hour at 28 (start) or 52 (end), given
    // as year, month, day, hour, minute, second.
    Image& moment(std::uint32_t group, const std::int32_t (&ymdhms)[6]) {
        // Maps the argument's order to the group's. With group 28 the year goes to 28 + 8 = 36,
        // the month to 32, the day to 28, the hour to 48, the minute to 40 and the second to 44.
        const std::uint32_t at[6] = {8, 4, 0, 20, 12, 16};
        for (int i = 0; i < 6; ++i) word(group + at[i], static_cast<std::uint32_t>(ymdhms[i]));
        return *this;
    }
};

// Prints 21 groups of four bytes, so that a failed comparison shows which field differs: group n,
// counted from 0, begins at offset 4n.
std::string hexOf(const std::uint8_t* bytes) {
    std::string text;
    // Room for two hex digits, the space after each fourth byte, and the terminating zero.
    char two[4];
    for (int i = 0; i < 84; ++i) {
        std::snprintf(two, sizeof two, "%02x%s", bytes[i], i % 4 == 3 ? " " : "");
        text += two;
    }
    return text;
}

TEST_F(Tempora, OnAHostWithBothLockServicesTheInstanceDataIsExactlyTheLayoutAfterEveryOperation) {
    HostConfig config;
    // The count runs over all property reads on this host. The first two Calcs use 24 of them, and
    // the eighth of the third, read 32, comes after the six start components and EndYear.
    config.failPropertyReadAt = 2 * 12 + 8;  // the third Calc fails at EndMonth
    start(config);
    Ref object = host->newInstance("DateDifferenceVKZ");
    // Points into the living object, so the one pointer shows the new state after each step. It
    // must not be used once the host has freed the object.
    const std::uint8_t* bytes = host->instanceData(object, *library->classes[0]);
    ASSERT_NE(bytes, nullptr);
    const auto expectImage = [&](const Image& want, const char* after) {
        EXPECT_EQ(hexOf(bytes), hexOf(want.bytes)) << "after " << after;
    };
    expectImage(Image{}, "creation");

    const std::int32_t may10[6] = {2001, 5, 10, 8, 0, 0}, march15[6] = {2001, 3, 15, 8, 0, 0};
    Ref later = date(2001, 5, 10, 8), earlier = date(2001, 3, 15, 8);
    EXPECT_EQ(calc(object, later, earlier), Value::boolean(true));
    Image swapped;
    swapped.bytes[0] = 1;
    // Offset 4 is Day and offset 8 is Month, 25 days and 1 month. The March date fills the start
    // group although it was passed second, and the references at 76 and 80 are exchanged to match.
    swapped.word(4, 25).word(8, 1).moment(28, march15).moment(52, may10).ref(76, earlier).ref(80, later);
    expectImage(swapped, "a Calc that exchanges the dates");

    const std::int32_t eve[6] = {1999, 12, 31, 23, 59, 59}, newYear[6] = {2000, 1, 1, 0, 0, 0};
    Ref s = date(1999, 12, 31, 23, 59, 59), e = date(2000, 1, 1);
    host->clearLog();
    EXPECT_EQ(calc(object, s, e), Value::boolean(true));
    const std::vector<std::string> calls = host->serviceCalls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{call("REALUnlockObject", earlier), call("REALUnlockObject", later),
                                        call("REALLockObject", s), call("REALLockObject", e)}));
    Image second;
    // Byte 0 is left at 0 on purpose: the Swap, Day and Month of the previous result must be gone,
    // and only Second, at offset 20, is set.
    second.word(20, 1).moment(28, eve).moment(52, newYear).ref(76, s).ref(80, e);
    expectImage(second, "a second Calc");

    Ref a = date(2003, 7, 9, 10, 11, 12), b = date(2001, 2, 3, 4, 5, 6);
    EXPECT_EQ(calc(object, a, b), Value::boolean(false));
    Image partial;
    // The later date stays in the start group, since ordering happens only after all twelve reads
    // succeed. Offset 60 is 52 + 8, EndYear, the single end component read before the failure.
    partial.moment(28, {2003, 7, 9, 10, 11, 12}).word(60, 2001).ref(76, a).ref(80, b);
    expectImage(partial, "a failed read");

    // The destructor as the host runs it at the last reference, on an object
    // kept alive so that its memory can still be read afterwards.
    host->clearLog();
    // Calls the registered function directly, without the host's release, so the reference count
    // of the object does not change and its bytes can be examined.
    reinterpret_cast<void (*)(Ref)>(library->classes[0]->destructor)(object);
    EXPECT_EQ(host->serviceCalls(), (std::vector<std::string>{call("REALUnlockObject", a), call("REALUnlockObject", b)}));
    // The destructor must leave zeros behind. The host runs it a second time below, and references
    // still in place would then be unlocked twice.
    expectImage(Image{}, "destruction");
    for (Ref d : {later, earlier, s, e, a, b}) EXPECT_EQ(host->refCount(d), 1) << host->label(d);
    host->clearLog();
    host->unlock(object);  // the destructor again, on an Empty object: nothing to call
    EXPECT_TRUE(host->serviceCalls().empty());
}

// The parameter is the number of the read that fails, counted from 1 to 12 across both dates.
class FailingRead : public Tempora, public testing::WithParamInterface<int> {};

// Dates given latest first: a Partial object is not ordered.
TEST_P(FailingRead, StopsThereLeavesThePartialStateAndReleasesAtDestruction) {
    const int failing = GetParam();
    HostConfig config;
    config.failPropertyReadAt = failing;
    start(config);
    const std::int32_t startFields[6] = {2003, 7, 9, 10, 11, 12}, endFields[6] = {2001, 2, 3, 4, 5, 6};
    Ref object = host->newInstance("DateDifferenceVKZ");
    Ref s = date(2003, 7, 9, 10, 11, 12), e = date(2001, 2, 3, 4, 5, 6);
    host->clearLog();
    EXPECT_EQ(calc(object, s, e), Value::boolean(false));

    std::vector<std::string> expected = {call("REALLockObject", s), call("REALLockObject", e)};
    std::vector<std::string> reads = readsOf(s);
    for (const std::string& r : readsOf(e)) reads.push_back(r);
    // The failing read reaches the host and is logged too, so the prefix includes it. With failing
    // = 8 it holds the six reads of the start date, then Year and Month of the end date.
    expected.insert(expected.end(), reads.begin(), reads.begin() + failing);
    EXPECT_EQ(host->serviceCalls(), expected);

    // Inputs read before the failing one, in the order year .. second; the
    // rest still 0.
    DateDifferenceData partial = differenceInput(startFields, endFields, s, e);
    const auto inputs = inputFields(partial);
    // Index failing - 1 is the failing read itself, which leaves its field at 0. With failing = 1
    // all twelve inputs are cleared, with failing = 12 only the last one.
    for (auto i = static_cast<std::size_t>(failing - 1); i < inputs.size(); ++i) *inputs[i] = 0;
    EXPECT_TRUE(same(read(object), partial));
    // A failed Calc keeps both dates, and they are let go when the object is destroyed or cleared.
    EXPECT_EQ(host->refCount(s), 2);
    EXPECT_EQ(host->refCount(e), 2);

    host->unlock(object);
    EXPECT_EQ(host->refCount(s), 1);
    EXPECT_EQ(host->refCount(e), 1);
}

// Range leaves out its upper bound, so 13 gives the values 1 to 12.
INSTANTIATE_TEST_SUITE_P(EachOfTheTwelveReads, FailingRead, testing::Range(1, 13));

// A Calc that stops early on an object that holds an exchanged result, every
// field and Swap set: at each of the twelve reads, at a nil date, and on a
// host whose lock never reaches it.  Whatever the previous Calc left, the
// object shows exactly what was read before the stop, byte for byte.
struct StoppedCalc {
    // Becomes the last part of the test's name, so it has to be unique among the rows and made of
    // letters and digits.
    const char* name;
    int failingRead;  // 1..12: that read of the second Calc fails; 0: none
    bool startNil, endNil;
    bool lockAbsent;  // "REALLockObject" missing: every date noted, none unlocked
};

class StoppedCalcs : public Tempora, public testing::WithParamInterface<StoppedCalc> {};

// Works out the expected calls and the expected 84 bytes from the row alone, then compares both
// with what the second Calc did.
TEST_P(StoppedCalcs, LeaveExactlyTheFieldsReadAfterExactlyTheHostCallsMade) {
    const StoppedCalc& row = GetParam();
    HostConfig config;
    // The first Calc must succeed and uses up 12 reads, so read 12 + n is the nth of the second.
    // Rows with 0 leave the setting alone, because their second Calc stops at a nil date before it
    // reads.
    if (row.failingRead != 0) config.failPropertyReadAt = 12 + row.failingRead;
    if (row.lockAbsent) config.absent = {"REALLockObject"};
    start(config);
    Ref object = host->newInstance("DateDifferenceVKZ");
    const std::uint8_t* bytes = host->instanceData(object, *library->classes[0]);
    ASSERT_NE(bytes, nullptr);
    Ref later = date(2003, 7, 9, 10, 11, 12), earlier = date(2001, 2, 3, 4, 5, 6);
    ASSERT_EQ(calc(object, later, earlier), Value::boolean(true));
    ASSERT_EQ(bytes[0], 1);  // 2 years 5 months 6 days 6:06:06, exchanged

    // Each component differs from the one the first Calc left in the same place, so a stale value
    // cannot pass for a new one.
    const std::int32_t startFields[6] = {1987, 11, 28, 21, 42, 53}, endFields[6] = {1994, 8, 17, 13, 24, 35};
    Ref s = row.startNil ? nullptr : date(1987, 11, 28, 21, 42, 53);
    Ref e = row.endNil ? nullptr : date(1994, 8, 17, 13, 24, 35);
    host->clearLog();
    EXPECT_EQ(calc(object, s, e), Value::boolean(false));

    std::vector<std::string> expected;
    // The earlier date comes first because the exchange made it the StartDate. Where no lock ever
    // arrived the object owes nothing, and must not unlock even though REALUnlockObject is there.
    if (!row.lockAbsent) expected = {call("REALUnlockObject", earlier), call("REALUnlockObject", later)};
    Image want;
    // With a nil date the work ends after the release above: no locks, no reads, and an image of
    // zeros in which the notes about untaken references are cleared too.
    if (s != nullptr && e != nullptr) {
        if (!row.lockAbsent) {
            expected.push_back(call("REALLockObject", s));
            expected.push_back(call("REALLockObject", e));
        }
        std::vector<std::string> reads = readsOf(s);
        for (const std::string& r : readsOf(e)) reads.push_back(r);
        expected.insert(expected.end(), reads.begin(), reads.begin() + row.failingRead);

        // Year, month, day, hour, minute, second at these offsets of a group.
        const std::uint32_t at[6] = {8, 4, 0, 20, 12, 16};
        // Only reads before the failing one leave a value. A failingRead of 8 fills i = 0 to 6,
        // which is the whole start group and EndYear at 52 + 8 = 60.
        for (int i = 0; i + 1 < row.failingRead; ++i)
            want.word(i < 6 ? 28 + at[i] : 52 + at[i - 6], static_cast<std::uint32_t>(i < 6 ? startFields[i] : endFields[i - 6]));
        want.ref(76, s).ref(80, e);
        // Bytes 1 and 2 note, one for each date, that no reference was taken. They are what keeps
        // a later clearing from unlocking a date the object does not hold.
        if (row.lockAbsent) want.bytes[1] = want.bytes[2] = 1;
    }
    EXPECT_EQ(host->serviceCalls(), expected);
    EXPECT_EQ(hexOf(bytes), hexOf(want.bytes));

    // The new dates are held only when both were given and locks arrive.
    std::vector<Ref> given;
    for (Ref d : {s, e})
        if (d != nullptr) given.push_back(d);
    // Either 1, the test's own reference alone, or 2 with the object's.
    const int held = row.lockAbsent || given.size() < 2 ? 1 : 2;
    for (Ref d : given) EXPECT_EQ(host->refCount(d), held) << host->label(d);
    for (Ref d : {later, earlier}) EXPECT_EQ(host->refCount(d), 1) << host->label(d);
    host->unlock(object);
    for (Ref d : given) EXPECT_EQ(host->refCount(d), 1) << host->label(d);
}

INSTANTIATE_TEST_SUITE_P(
    EachWayOut, StoppedCalcs,
    testing::Values(StoppedCalc{"StartYear", 1, false, false, false}, StoppedCalc{"StartMonth", 2, false, false, false},
                    StoppedCalc{"StartDay", 3, false, false, false}, StoppedCalc{"StartHour", 4, false, false, false},
                    StoppedCalc{"StartMinute", 5, false, false, false}, StoppedCalc{"StartSecond", 6, false, false, false},
                    StoppedCalc{"EndYear", 7, false, false, false}, StoppedCalc{"EndMonth", 8, false, false, false},
                    StoppedCalc{"EndDay", 9, false, false, false}, StoppedCalc{"EndHour", 10, false, false, false},
                    StoppedCalc{"EndMinute", 11, false, false, false}, StoppedCalc{"EndSecond", 12, false, false, false},
                    StoppedCalc{"NilStart", 0, true, false, false}, StoppedCalc{"NilEnd", 0, false, true, false},
                    StoppedCalc{"NilBoth", 0, true, true, false},
                    StoppedCalc{"LocklessStartYear", 1, false, false, true},
                    StoppedCalc{"LocklessEndYear", 7, false, false, true},
                    StoppedCalc{"LocklessEndSecond", 12, false, false, true},
                    StoppedCalc{"LocklessNilEnd", 0, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The receiver is passed as the start and the argument as the end, so an earlier argument leads to
// an exchange just as it does in Calc.
TEST_F(Tempora, DifferenceVKZWithAnEarlierArgumentAnswersTheOrderedDifference) {
    Ref receiver = date(2001, 5, 10, 1, 2, 3), argument = date(2001, 3, 15, 4, 5, 6);
    host->clearLog();
    const Value answer = host->call(receiver, "DifferenceVKZ", {Value::object(argument)});
    ASSERT_NE(answer.ref, nullptr);
    Ref object = answer.ref;
    EXPECT_EQ(host->classOf(object), library->classes[0]);
    EXPECT_EQ(host->refCount(object), 1);  // the caller's, and no other
    const std::vector<std::string> calls = host->serviceCalls();
    // One new instance, two locks and twelve reads. An extra lock or unlock of the new object
    // would raise the count.
    ASSERT_EQ(calls.size(), 15u);
    EXPECT_EQ(calls[0], "PluginNewInstance(DateDifferenceVKZ)");
    EXPECT_EQ(calls[1], call("REALLockObject", receiver));
    EXPECT_EQ(calls[2], call("REALLockObject", argument));

    EXPECT_TRUE(same(read(object), computed(receiver, {2001, 5, 10, 1, 2, 3}, argument, {2001, 3, 15, 4, 5, 6})));
    EXPECT_EQ(host->get(object, "Swap"), Value::boolean(true));
    EXPECT_EQ(host->get(object, "StartDate"), Value::object(argument));
    EXPECT_EQ(host->get(object, "EndDate"), Value::object(receiver));
    host->unlock(object);
    EXPECT_EQ(host->refCount(receiver), 1);
    EXPECT_EQ(host->refCount(argument), 1);
}

TEST_F(Tempora, DifferenceVKZThatCannotComputeReleasesItsObjectOnceAndAnswersNil) {
    Ref receiver = date(2001, 5, 10);
    host->clearLog();
    EXPECT_EQ(host->call(receiver, "DifferenceVKZ", {Value::nil()}), Value::nil());
    const std::vector<std::string> calls = host->serviceCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "PluginNewInstance(DateDifferenceVKZ)");
    // Only the start of the label is compared, as the object is already gone and its number is not
    // known to the test.
    EXPECT_EQ(calls[1].rfind("REALUnlockObject(DateDifferenceVKZ#", 0), 0u) << calls[1];
    EXPECT_EQ(host->liveObjects(), std::vector<Ref>{receiver});
    EXPECT_EQ(host->refCount(receiver), 1);

    // A read that fails: the object goes, and its destructor lets both dates go.
    HostConfig config;
    // The ninth read is EndDay, so at the failure both dates are locked and the new object must
    // release them as it goes.
    config.failPropertyReadAt = 9;
    start(config);
    Ref a = date(2001, 1, 1), b = date(2002, 2, 2);
    EXPECT_EQ(host->call(a, "DifferenceVKZ", {Value::object(b)}), Value::nil());
    EXPECT_EQ(host->liveObjects(), (std::vector<Ref>{a, b}));
    EXPECT_EQ(host->refCount(a), 1);
    EXPECT_EQ(host->refCount(b), 1);
}

// Without an object there is nowhere to keep the dates, so neither may be locked or read. The loop
// covers a service that cannot be found and one that is found but answers nil.
TEST_F(Tempora, DifferenceVKZWithoutANewInstanceAnswersNilAndTouchesNothing) {
    for (bool absent : {true, false}) {
        HostConfig config;
        if (absent)
            config.absent = {"PluginNewInstance"};
        else
            config.newInstanceAnswersNil = true;
        start(config);
        Ref a = date(2001, 1, 1), b = date(2002, 2, 2);
        host->clearLog();
        EXPECT_EQ(host->call(a, "DifferenceVKZ", {Value::object(b)}), Value::nil());
        // A service that is absent is never called and leaves no line, while one that answers nil
        // leaves exactly its own call.
        EXPECT_EQ(host->serviceCalls(), absent ? std::vector<std::string>{}
                                               : std::vector<std::string>{"PluginNewInstance(DateDifferenceVKZ)"});
        EXPECT_EQ(host->liveObjects(), (std::vector<Ref>{a, b}));
    }
}

TEST_F(Tempora, WithoutReferenceServicesEverythingElseIsUnchanged) {
    HostConfig config;
    config.absent = {"REALLockObject", "REALUnlockObject"};
    start(config);
    Ref s = date(2000, 2, 20, 8), e = date(2000, 3, 10, 8);
    Ref object = host->newInstance("DateDifferenceVKZ");
    EXPECT_EQ(calc(object, s, e), Value::boolean(true));
    EXPECT_TRUE(same(read(object), computed(s, {2000, 2, 20, 8, 0, 0}, e, {2000, 3, 10, 8, 0, 0})));
    // 2000 is a leap year, so 20 February to 29 February is 9 days and 10 more lead to 10 March,
    // 19 in all.
    EXPECT_EQ(host->get(object, "Day"), Value::of(19));
    EXPECT_EQ(calc(object, e, s), Value::boolean(true));  // clearing has nothing to call either
    EXPECT_EQ(host->refCount(s), 1);
    EXPECT_EQ(host->refCount(e), 1);

    Ref made = host->call(s, "DifferenceVKZ", {Value::object(e)}).ref;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(host->get(made, "Day"), Value::of(19));
    for (const std::string& c : host->serviceCalls())
        EXPECT_TRUE(c.rfind("REALLockObject", 0) == std::string::npos && c.rfind("REALUnlockObject", 0) == std::string::npos) << c;
    host->unlock(made);
    host->unlock(object);
}

// Hosts on which a lock does not reach the host: "REALLockObject" absent,
// null at its first request only (so the first date's lock fails and the
// second's succeeds), or neither reference service.  Both locks are tried in
// order every time; the object drops only the references it took, so every
// date the program holds keeps its own reference and is never freed under it.
struct LocklessHost {
    const char* name;
    std::set<std::string> absent;
    // How many of the first requests for REALLockObject are answered with null. With 0 the setting
    // is not used.
    int lockNullFirst;
};

class Lockless : public Tempora, public testing::WithParamInterface<LocklessHost> {
protected:
    // Each date's count against the program's own reference, and alive.
    void expectOnlyTheProgramsReferences(const std::vector<Ref>& dates, const std::string& step) {
        for (Ref d : dates) {
            EXPECT_TRUE(host->alive(d)) << host->label(d) << " freed " << step;
            EXPECT_EQ(host->refCount(d), 1) << host->label(d) << " " << step;
        }
    }
};

// Follows one object through four Calcs and its destruction, then an object made by DifferenceVKZ,
// checking after each step that the program's own references are intact.
TEST_P(Lockless, ObjectsDropOnlyTheReferencesTheyTookAndEveryDateSurvives) {
    const LocklessHost& lockless = GetParam();
    HostConfig config;
    config.absent = lockless.absent;
    if (lockless.lockNullFirst != 0) config.nullFirst["REALLockObject"] = lockless.lockNullFirst;
    // Three full Calcs take 36 reads, so this is read 44. It fails once only, and the
    // DifferenceVKZ call further down reads without trouble.
    config.failPropertyReadAt = 12 * 3 + 8;  // the fourth Calc fails at EndMonth
    start(config);
    const bool canUnlock = lockless.absent.count("REALUnlockObject") == 0;
    const bool lockArrives = lockless.absent.count("REALLockObject") == 0;  // after its null answers

    // The local named same hides the fixture's comparison function of that name for the rest of
    // this test.
    Ref later = date(2001, 5, 10, 8), earlier = date(2001, 3, 15, 8), same = date(2004, 2, 29, 12);
    const std::vector<Ref> dates = {later, earlier, same};
    Ref object = host->newInstance("DateDifferenceVKZ");

    // First Calc, latest date first: the dates are exchanged on ordering.
    host->clearLog();
    EXPECT_EQ(calc(object, later, earlier), Value::boolean(true));
    std::vector<std::string> locks;
    for (const std::string& c : host->serviceCalls())
        if (c.rfind("REALLockObject", 0) == 0) locks.push_back(c);
    // On the host with one null answer, the lock of later is lost and the lock of earlier arrives.
    // After the exchange the date that is really held is therefore the StartDate.
    const bool secondLockTaken = lockArrives;  // a single null answer spoils the first lock only
    EXPECT_EQ(locks, secondLockTaken ? std::vector<std::string>{call("REALLockObject", earlier)} : std::vector<std::string>{});
    EXPECT_EQ(host->refCount(later), 1);
    EXPECT_EQ(host->refCount(earlier), secondLockTaken ? 2 : 1);
    EXPECT_EQ(host->get(object, "StartDate"), Value::object(earlier));
    EXPECT_EQ(host->get(object, "Day"), Value::of(25));

    // Clearing unlocks only the date whose lock arrived, now the StartDate:
    // its note of having no reference went with the other date.
    host->clearLog();
    EXPECT_EQ(calc(object, same, same), Value::boolean(true));
    std::vector<std::string> unlocks, sameLocks;
    for (const std::string& c : host->serviceCalls()) {
        if (c.rfind("REALUnlockObject", 0) == 0) unlocks.push_back(c);
        if (c.rfind("REALLockObject", 0) == 0) sameLocks.push_back(c);
    }
    EXPECT_EQ(unlocks, secondLockTaken && canUnlock ? std::vector<std::string>{call("REALUnlockObject", earlier)}
                                                    : std::vector<std::string>{});
    expectOnlyTheProgramsReferences({later, earlier}, "after the second Calc");
    // The single null answer was used up by the first Calc, so here both locks arrive and the
    // count goes from 1 to 3.
    EXPECT_EQ(sameLocks.size(), lockArrives ? 2u : 0u);
    EXPECT_EQ(host->refCount(same), lockArrives ? 3 : 1);

    EXPECT_EQ(calc(object, earlier, later), Value::boolean(true));
    expectOnlyTheProgramsReferences({same}, "after the third Calc");
    EXPECT_EQ(calc(object, later, same), Value::boolean(false));  // the failing read
    expectOnlyTheProgramsReferences({earlier}, "after the failed Calc");
    EXPECT_EQ(host->get(object, "StartDate"), Value::object(later));  // Partial: as given

    // Through DifferenceVKZ and its object's destruction.
    Ref made = host->call(earlier, "DifferenceVKZ", {Value::object(later)}).ref;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(host->get(made, "Month"), Value::of(1));
    host->unlock(made);
    EXPECT_FALSE(host->alive(made));

    host->unlock(object);
    EXPECT_FALSE(host->alive(object));
    expectOnlyTheProgramsReferences(dates, "after destruction");
    EXPECT_TRUE(host->faults().empty());
    // Gives back the test's own references. If an object had kept one, its date would still be
    // alive below, and if one had dropped too many, the date would have been freed before this
    // point.
    for (Ref d : dates) host->unlock(d);
    EXPECT_TRUE(host->liveObjects().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, Lockless,
    testing::Values(LocklessHost{"LockAbsent", {"REALLockObject"}, 0},
                    LocklessHost{"LockNullForTheFirstDateOnly", {}, 1},
                    LocklessHost{"NeitherReferenceService", {"REALLockObject", "REALUnlockObject"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The locks succeed and the first read cannot be made, so the object is left with both references
// and no components.
TEST_F(Tempora, WithoutPropertyReadsCalcFailsHoldingBothDates) {
    HostConfig config;
    config.absent = {"REALGetPropValueInt"};
    start(config);
    Ref s = date(2000, 2, 20), e = date(2000, 3, 10);
    Ref object = host->newInstance("DateDifferenceVKZ");
    EXPECT_EQ(calc(object, s, e), Value::boolean(false));
    DateDifferenceData partial{};
    partial.StartDate = s;
    partial.EndDate = e;
    EXPECT_TRUE(same(read(object), partial));
    EXPECT_EQ(host->call(s, "DifferenceVKZ", {Value::object(e)}), Value::nil());
    host->unlock(object);
    EXPECT_EQ(host->refCount(s), 1);
    EXPECT_EQ(host->refCount(e), 1);
    EXPECT_EQ(host->liveObjects(), (std::vector<Ref>{s, e}));
}

TEST_F(Tempora, IsLeapYearIsSharedAndFollowsTheCalendarRule) {
    // INT32_MIN is -2147483648, divisible by 4 but not by 100, hence a leap year. It also has no
    // positive counterpart in 32 bits, so a rule that negated the year first would go wrong there.
    const std::pair<std::int32_t, bool> years[] = {{2000, true}, {1900, false}, {2004, true}, {2001, false}, {-400, true}, {-100, false}, {INT32_MIN, true}};
    for (const auto& [year, leap] : years)
        EXPECT_EQ(host->callShared("DateDifferenceVKZ", "isLeapYear", {Value::of(year)}), Value::boolean(leap)) << year;
    host->clearLog();
    host->callShared("DateDifferenceVKZ", "isLeapYear", {Value::of(2000)});
    // The answer comes from the year alone, with no call to the host.
    EXPECT_TRUE(host->log().empty());
}

// A host older than 5.9 reads the method tables as 12-byte records; the
// members behave the same through them.
TEST_F(Tempora, AnOldHostReadsTwelveByteMethodRecordsAndGetsTheSameAnswers) {
    HostConfig config;
    config.version = 5.0;
    start(config);
    ASSERT_EQ(library->classes.size(), 2u);
    EXPECT_TRUE(library->classes[0]->legacyMethods);
    EXPECT_TRUE(library->classes[1]->legacyMethods);
    Ref s = date(2001, 3, 15), e = date(2001, 5, 10);
    Ref made = host->call(s, "DifferenceVKZ", {Value::object(e)}).ref;
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(same(read(made), computed(s, {2001, 3, 15, 0, 0, 0}, e, {2001, 5, 10, 0, 0, 0})));
    // Runs Calc on an object that DifferenceVKZ made and that already holds a result, with the
    // dates reversed. This reaches an instance method through the short records as well as the
    // extension and shared methods.
    EXPECT_EQ(calc(made, e, s), Value::boolean(true));
    EXPECT_EQ(host->get(made, "Swap"), Value::boolean(true));
    EXPECT_EQ(host->callShared("DateDifferenceVKZ", "isLeapYear", {Value::of(1900)}), Value::boolean(false));
    host->unlock(made);
    EXPECT_EQ(host->liveObjects(), (std::vector<Ref>{s, e}));
}

}  // namespace
