// Rolodeck as the host sees it: the registration order and chains, which
// records share a native function (and that no others do), the Handle of
// every class, members inherited by subclasses, constants and the picker's
// flags.  The generic inert checks of every member run in inert_catalogue.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_baseline.h"
#include "simhost.h"

namespace {

using simhost::Class;
using simhost::Host;
using simhost::Kind;
using simhost::Member;
using simhost::Property;
using simhost::Ref;
using simhost::Value;

// The classes in the order the library registers them, as api/Rolodeck.api
// pins it for a current host.
std::vector<std::string> registrationOrder() {
    std::vector<std::string> names;
    for (const BaselineClass& c : apiBaselineClasses("Rolodeck")) names.push_back(c.name);
    return names;
}

// How many native-function slots the baseline's records fill: every
// function, setter, getter, constructor and destructor that names one.
std::size_t baselineFunctionSlots() {
    std::size_t slots = 0;
    for (const std::string& line : linesOf(apiBaselineText("Rolodeck")))
        for (std::size_t at = line.find("=f"); at != std::string::npos; at = line.find("=f", at + 2))
            if (at + 2 < line.size() && line[at + 2] >= '0' && line[at + 2] <= '9') ++slots;
    return slots;
}

std::string methodLabel(const Class& c, const Member& m) { return c.name + " " + m.declaration.text; }

// Old hosts read the method tables as 12-byte records; the functions in them
// must be the same either way.
class Rolodeck : public testing::TestWithParam<double> {
protected:
    void SetUp() override {
        simhost::HostConfig config;
        config.version = GetParam();
        host = std::make_unique<Host>(config);
        library = &host->load(simhost::pluginPath("Rolodeck"));
    }
    void TearDown() override {
        for (const simhost::Fault& f : host->faults()) ADD_FAILURE() << "fault: " << f.what;
    }

    const Class& cls(const char* name) {
        const Class* c = host->findClass(name);
        EXPECT_NE(c, nullptr) << name << " is not registered";
        return c != nullptr ? *c : *library->classes.front();
    }

    // Every native-function slot of every record, by what it serves.
    std::map<NativeFunction, std::set<std::string>> functionsByAddress() const {
        std::map<NativeFunction, std::set<std::string>> out;
        const auto note = [&](NativeFunction f, const std::string& what) {
            if (f != nullptr && f != DIRECT_ACCESS) out[f].insert(what);
        };
        for (const Class* c : library->classes) {
            note(c->constructor, c->name + " constructor");
            note(c->destructor, c->name + " destructor");
            for (const Property& p : c->properties) {
                note(p.getter, c->name + " " + p.name + " getter");
                note(p.setter, c->name + " " + p.name + " setter");
            }
            for (const Member& m : c->methods) {
                note(m.function, methodLabel(*c, m));
                note(m.setter, methodLabel(*c, m) + " setter");
            }
        }
        return out;
    }

    std::unique_ptr<Host> host;
    simhost::Library* library = nullptr;
};

// The order and the chains are the baseline's; what it cannot show is that
// the host found each superclass among the classes registered before it.
TEST_P(Rolodeck, RegistersInTheBaselinesOrderSuperclassFirstAndValidatesClean) {
    std::vector<std::string> names;
    for (const Class* c : library->classes) names.push_back(c->name);
    EXPECT_EQ(names, registrationOrder());
    std::set<std::string> registeredBefore;
    std::size_t subclasses = 0;
    for (const BaselineClass& b : apiBaselineClasses("Rolodeck")) {
        const Class& c = cls(b.name.c_str());
        if (b.superclass.empty()) {
            EXPECT_EQ(c.superclass, nullptr) << b.name;
        } else {
            ++subclasses;
            EXPECT_EQ(c.superclass, &cls(b.superclass.c_str())) << b.name;
            EXPECT_EQ(registeredBefore.count(b.superclass), 1u) << b.name << " comes before " << b.superclass;
        }
        registeredBefore.insert(b.name);
    }
    EXPECT_NE(subclasses, 0u);
    for (const simhost::Finding& v : simhost::validate(*library)) ADD_FAILURE() << v.toString();
    for (const std::string& r : host->refusals()) ADD_FAILURE() << "refused: " << r;
}

// Exactly these records share a function; every other slot has its own, so
// no two members are one function by accident (or by identical-code folding).
TEST_P(Rolodeck, NativeFunctionsAreSharedExactlyWhereTheyAnswerAsTwins) {
    const std::string searchByProperty =
        "(PropertyName as string, Label as string, Key as string, value as variant, comparison as integer) as "
        "ABSearchElementVKZ";
    const std::string conjunction =
        "searchElementForConjunction(conjunction as integer, children() as ABSearchElementVKZ) as ABSearchElementVKZ";
    const std::set<std::set<std::string>> expectedShared = {
        {"ABSearchElementVKZ " + conjunction, "ABAddressBookVKZ " + conjunction},
        {"ABPersonVKZ searchElementForProperty" + searchByProperty,
         "ABAddressBookVKZ searchElementForPersonProperty" + searchByProperty},
        {"ABGroupVKZ searchElementForProperty" + searchByProperty,
         "ABAddressBookVKZ searchElementForGroupProperty" + searchByProperty},
        {"ABPersonVKZ setImageData(data as String) as boolean", "ABPersonVKZ imageData as String setter"},
    };
    std::set<std::set<std::string>> shared;
    std::size_t slots = 0;
    for (const auto& [address, users] : functionsByAddress()) {
        slots += users.size();
        if (users.size() > 1) shared.insert(users);
    }
    EXPECT_EQ(shared, expectedShared);
    // Every slot that the records fill was looked at.
    EXPECT_EQ(slots, baselineFunctionSlots());
}

// Each class answers to Handle, a subclass through its superclass's record:
// the value lands in that class's data at offset 0 and reads back unchanged.
TEST_P(Rolodeck, HandleReadsBackOnAnInstanceOfEveryClass) {
    for (const std::string& name : registrationOrder()) {
        // The class whose own record declares Handle: the class or the
        // nearest superclass that does.
        const Class* owner = &cls(name.c_str());
        const auto declaresHandle = [](const Class* c) {
            for (const Property& p : c->properties)
                if (p.name == "Handle") return true;
            return false;
        };
        while (owner->superclass != nullptr && !declaresHandle(owner)) owner = owner->superclass;
        ASSERT_TRUE(declaresHandle(owner)) << name << " has no Handle in its chain";
        for (std::int32_t assigned : {INT32_MIN, -1, 0x2468ACE0}) {
            const Ref object = host->newInstance(name);
            ASSERT_NE(object, nullptr) << name;
            EXPECT_EQ(host->get(object, "Handle"), Value::of(0)) << name << " starts at 0";
            host->set(object, "Handle", Value::of(assigned));
            EXPECT_EQ(host->get(object, "Handle"), Value::of(assigned)) << name;
            std::int32_t stored = 0;
            std::memcpy(&stored, host->instanceData(object, *owner), sizeof stored);
            EXPECT_EQ(stored, assigned) << name << ": Handle is not at offset 0 of " << owner->name;
            host->unlock(object);
        }
    }
}

// Every subclass of the baseline answers each method of its superclass,
// found through the chain and run by the superclass's record.
TEST_P(Rolodeck, SubclassesAnswerTheMembersOfTheirSuperclass) {
    for (const BaselineClass& b : apiBaselineClasses("Rolodeck")) {
        if (b.superclass.empty()) continue;
        const Class& base = cls(b.superclass.c_str());
        ASSERT_FALSE(base.methods.empty()) << b.superclass;
        const Ref object = host->newInstance(b.name);
        host->set(object, "Handle", Value::of(77));
        for (const Member& m : base.methods) {
            const std::string where = b.name + ": " + m.declaration.text;
            const Member* found = host->findMember(*host->classOf(object), m.declaration.text, {});
            ASSERT_NE(found, nullptr) << where;
            EXPECT_EQ(found->owner, &base) << where;
            std::vector<Value> typed;
            for (const simhost::Parameter& p : m.declaration.parameters)
                typed.push_back(simhost::kindOfType(p.type) == Kind::Integer ? Value::of(1) : Value::nil());
            const Value answer = host->call(object, m.declaration.text, typed);
            EXPECT_TRUE(answer.isNeutral()) << where << " answered " << simhost::toString(answer);
            EXPECT_EQ(answer.kind, simhost::kindOfType(m.declaration.resultType)) << where;
        }
        EXPECT_EQ(host->get(object, "Handle"), Value::of(77)) << b.name;
        host->unlock(object);
    }
}

// How many constants there are is pinned by api/Rolodeck.api; the values of the
// ones below are worked out here, apart from the host's reading of the lines.
TEST_P(Rolodeck, ConstantsReadBackWithTheirValues) {
    const std::map<std::string, std::int64_t> expected = {
        {"kABShowAsMask", 7},
        {"kABShowAsCompany", 1},
        {"kABNameOrderingMask", 112},
        {"kABDefaultNameOrdering", 0},
        {"kABFirstNameFirst", 64},
        {"kABLastNameFirst", 32},
        {"kABPrefixMatchCaseInsensitive", 10},
        {"kABNotWithinIntervalFromTodayYearless", 24},
    };
    std::map<std::string, std::int64_t> book;
    for (const simhost::Declaration& d : cls("ABAddressBookVKZ").constants) book[d.name] = d.value;
    std::size_t baselineConstants = 0;
    for (const BaselineClass& c : apiBaselineClasses("Rolodeck"))
        if (c.name == "ABAddressBookVKZ")
            for (const std::string& line : c.lines) baselineConstants += line.rfind("  constant ", 0) == 0;
    EXPECT_EQ(book.size(), baselineConstants);
    EXPECT_NE(baselineConstants, 0u);
    for (const auto& [name, value] : expected) EXPECT_EQ(book[name], value) << name;
    std::map<std::string, std::int64_t> search;
    for (const simhost::Declaration& d : cls("ABSearchElementVKZ").constants) search[d.name] = d.value;
    EXPECT_EQ(search, (std::map<std::string, std::int64_t>{{"kABSearchAnd", 0}, {"kABSearchOr", 1}}));
}

// The picker alone carries no flags, on its class, properties and methods;
// everything else carries 4 (6 on the plain Handle fields).
TEST_P(Rolodeck, PickerFlagsAreZeroAndEveryOtherRecordCarriesFour) {
    for (const Class* c : library->classes) {
        const bool picker = c->name == "ABPickerVKZ";
        EXPECT_EQ(c->record->classFlags, picker ? 0u : 4u) << c->name;
        for (const Property& p : c->properties) {
            const bool expected = picker ? p.flags == 0 : p.flags == 4 || p.flags == 6;
            EXPECT_TRUE(expected) << c->name << " " << p.name << " carries " << p.flags;
        }
        const MethodDefinition* methods = static_cast<const MethodDefinition*>(c->record->methods);
        // On an old host the table was rewritten; the 16-byte records are read here.
        if (c->legacyMethods) continue;
        for (std::uint32_t i = 0; i < c->record->methodCount; ++i)
            EXPECT_EQ(methods[i].flags, picker ? 0u : 4u) << c->name << " " << methods[i].declaration;
    }
}

// A Boolean getter's answer is its low byte, a Single getter's the floating-
// point register; the picker's answer false and 0.0 even after assignment.
TEST_P(Rolodeck, PickerPropertiesStayNeutralAfterAssignment) {
    const Ref picker = host->newInstance("ABPickerVKZ");
    const Ref text = host->newString("Last Name");
    for (const Property& p : cls("ABPickerVKZ").properties) {
        if (p.name == "Handle") continue;
        const Kind kind = simhost::kindOfType(p.type);
        const Value assigned = kind == Kind::Single    ? Value::real32(12.5f)
                               : kind == Kind::Boolean ? Value::boolean(true)
                                                       : Value::object(text);
        EXPECT_EQ(p.setter == nullptr, p.name == "Available") << p.name;
        if (p.setter != nullptr) host->set(picker, p.name, assigned);
        const Value answer = host->get(picker, p.name);
        EXPECT_EQ(answer.kind, kind) << p.name;
        EXPECT_TRUE(answer.isNeutral()) << p.name << " answered " << simhost::toString(answer);
    }
    const std::string columnTitle = "ColumnTitle(columntitle as String) as String";
    host->assign(picker, columnTitle, {Value::object(text)}, Value::object(text));
    EXPECT_EQ(host->call(picker, columnTitle, {Value::object(text)}), Value::nil());
}

INSTANTIATE_TEST_SUITE_P(HostVersions, Rolodeck, testing::Values(2019.0, 5.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return info.param >= 5.9 ? std::string("CurrentHost") : std::string("HostBelow5_9");
                         });

}  // namespace
