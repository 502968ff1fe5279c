// An inert catalogue, called the way programs call it: every member, getter
// and setter of every class that the library registers answers the neutral
// value of its declared result, whatever its arguments, and does nothing else:
// no instance data changes, no host service is called, no object is made.
//
//     inert_catalogue LIBRARY      (e.g. "inert_catalogue Pictora")
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library_under_test.h"
#include "simhost.h"

namespace {

using simhost::Class;
using simhost::Host;
using simhost::Kind;
using simhost::Member;
using simhost::Property;
using simhost::Ref;
using simhost::Value;

// What a row passes where a parameter is a reference.
enum class Reference {
    Nil,
    HostString,
    RealObject,
    Instance
};

struct ArgumentRow {
    const char* name;
    std::int32_t integer;
    bool boolean;
    double real;
    float single;
    Reference reference;
    bool omitDefaults;  // leave out the parameters that default to nil
};

const ArgumentRow kArgumentRows[] = {
    {"zeros and nil", 0, false, 0.0, 0.0f, Reference::Nil, false},
    {"defaults left out", 0, false, 0.0, 0.0f, Reference::Nil, true},
    {"minus one and host strings", -1, true, -1.0, -1.0f, Reference::HostString, false},
    {"largest values and real objects", std::numeric_limits<std::int32_t>::max(), true, 1e308, 3e38f,
     Reference::RealObject, false},
    {"most negative values and the instance itself", std::numeric_limits<std::int32_t>::min(), true,
     -std::numeric_limits<double>::infinity(), std::numeric_limits<float>::quiet_NaN(), Reference::Instance, false},
};

Kind resultKind(const Member& m) { return simhost::kindOfType(m.declaration.resultType); }

// The class and its superclasses, most derived first.
std::vector<const Class*> chainOf(const Class& cls) {
    std::vector<const Class*> chain;
    for (const Class* c = &cls; c != nullptr; c = c->superclass) chain.push_back(c);
    return chain;
}

// Run against a current host and one old enough to read 12-byte method records.
class InertCatalogue : public testing::TestWithParam<double> {
protected:
    void SetUp() override {
        simhost::HostConfig config;
        config.version = GetParam();
        host = std::make_unique<Host>(config);
        library = &loadLibraryUnderTest(*host);
        hostString = host->newString("a real string");
    }

    std::vector<const Class*> classes() const {
        std::vector<const Class*> out;
        for (const Class* c : library->classes)
            if (!c->extension) out.push_back(c);
        return out;
    }

    // An object of the declared type: an instance where the type is a
    // registered class, a host date or string otherwise.
    Ref realObject(const std::string& type) {
        Ref& object = realObjects[type];
        if (object == nullptr) {
            if (host->findClass(type) != nullptr)
                object = host->newInstance(type);
            else if (type == "date" || type == "Date")
                object = host->newDate(2001, 2, 3, 4, 5, 6);
            else
                object = host->newString("a real " + type);
        }
        return object;
    }

    Value argument(const ArgumentRow& row, Kind kind, const std::string& type, Ref self) {
        switch (kind) {
        case Kind::Integer: return Value::of(row.integer);
        case Kind::Boolean: return Value::boolean(row.boolean);
        case Kind::Double: return Value::real64(row.real);
        case Kind::Single: return Value::real32(row.single);
        default: break;
        }
        switch (row.reference) {
        case Reference::Nil: return Value::nil();
        case Reference::HostString: return Value::object(hostString);
        case Reference::RealObject: return Value::object(realObject(type));
        case Reference::Instance: return Value::object(self);
        }
        return Value::nil();
    }

    std::vector<Value> arguments(const Member& m, const ArgumentRow& row, Ref self) {
        std::vector<Value> args;
        for (const simhost::Parameter& p : m.declaration.parameters) {
            if (row.omitDefaults && p.defaultsToNil) break;
            args.push_back(argument(row, p.isArray ? Kind::Reference : simhost::kindOfType(p.type), p.type, self));
        }
        return args;
    }

    // The instance data of every class of the object's chain, end to end.
    std::vector<std::uint8_t> dataOf(Ref object) const {
        std::vector<std::uint8_t> bytes;
        for (const Class* c : chainOf(*host->classOf(object))) {
            const std::uint8_t* data = host->instanceData(object, *c);
            bytes.insert(bytes.end(), data, data + c->dataSize);
        }
        return bytes;
    }

    // A pattern, so that a member that writes zeros shows as well.
    void fillData(Ref object) {
        std::uint8_t next = 0xA1;
        for (const Class* c : chainOf(*host->classOf(object)))
            for (std::uint32_t i = 0; i < c->dataSize; ++i) host->instanceData(object, *c)[i] = next++;
    }

    // Runs one call into the library and checks that it left no trace: the
    // object's data, the host's log, its objects and its faults as they were.
    testing::AssertionResult leavesNoTrace(Ref object, const std::function<void()>& call) {
        const std::vector<std::uint8_t> dataBefore = dataOf(object);
        const std::vector<Ref> objectsBefore = host->liveObjects();
        const std::size_t faultsBefore = host->faults().size();
        host->clearLog();
        try {
            call();
        } catch (const std::exception& e) {
            return testing::AssertionFailure() << "the host could not make the call: " << e.what();
        }
        std::string problems;
        if (dataOf(object) != dataBefore) problems += "instance data changed; ";
        for (const std::string& line : host->serviceCalls()) problems += "called " + line + "; ";
        if (host->liveObjects() != objectsBefore) problems += "objects were made or dropped; ";
        for (std::size_t i = faultsBefore; i < host->faults().size(); ++i)
            problems += "fault: " + host->faults()[i].what + "; ";
        if (problems.empty()) return testing::AssertionSuccess();
        return testing::AssertionFailure() << problems;
    }

    void expectNeutral(const Value& answer, Kind kind, const std::string& where) {
        EXPECT_TRUE(answer == simhost::neutralValue(kind)) << where << " answered " << simhost::toString(answer);
    }

    // Calls every member of the object's chain, every function getter and
    // setter, and every method setter, with one row of arguments.  Direct-
    // access setters are left alone: those are the host's own writes.
    void exercise(Ref object, const ArgumentRow& row) {
        const Class& cls = *host->classOf(object);
        for (const Class* c : chainOf(cls)) {
            for (const Member& m : c->methods) {
                const std::string where = cls.name + ": " + m.declaration.text + " [" + row.name + "]";
                const std::vector<Value> args = arguments(m, row, object);
                Value answer;
                EXPECT_TRUE(leavesNoTrace(object, [&] { answer = host->invoke(object, m, args); })) << where;
                expectNeutral(answer, resultKind(m), where);
                if (m.setter == nullptr) continue;
                const Kind assigned = resultKind(m) == Kind::None ? Kind::Integer : resultKind(m);
                const Value value = argument(row, assigned, m.declaration.resultType, object);
                EXPECT_TRUE(leavesNoTrace(object, [&] { host->assign(object, m.declaration.text, args, value); }))
                    << where << " (assigned)";
            }
            for (const Property& p : c->properties) {
                const std::string where = cls.name + ": property " + p.name + " [" + row.name + "]";
                const Kind kind = simhost::kindOfType(p.type);
                if (p.setter != nullptr && !p.directSetter()) {
                    const Value value = argument(row, kind, p.type, object);
                    EXPECT_TRUE(leavesNoTrace(object, [&] { host->set(object, p.name, value); })) << where << " set";
                }
                if (!p.directGetter()) {
                    Value answer;
                    EXPECT_TRUE(leavesNoTrace(object, [&] { answer = host->get(object, p.name); })) << where;
                    expectNeutral(answer, kind, where);
                }
            }
        }
    }

    std::unique_ptr<Host> host;
    simhost::Library* library = nullptr;
    Ref hostString = nullptr;
    std::map<std::string, Ref> realObjects;
};

TEST_P(InertCatalogue, RegistersCleanlyAndAsksForNothingElse) {
    EXPECT_EQ(library->announcedVersion, 9);
    // However many classes: the announcement, then the registration service
    // and the version that gates it, each asked for once.
    EXPECT_EQ(library->resolved,
              (std::vector<std::string>{"RegisterPluginVersion", "PluginRegisterClass", "REALGetRBVersion"}));
    ASSERT_FALSE(classes().empty());
    for (const Class* c : library->classes) EXPECT_FALSE(c->extension) << c->name;
    for (const simhost::Finding& v : simhost::validate(*library)) ADD_FAILURE() << v.toString();
    for (const std::string& r : host->refusals()) ADD_FAILURE() << "refused: " << r;
    for (const simhost::Fault& f : host->faults()) ADD_FAILURE() << "fault: " << f.what;
}

TEST_P(InertCatalogue, EveryMemberGetterAndSetterAnswersNeutrally) {
    for (const Class* c : classes()) {
        const Ref object = host->newInstance(c->name);
        ASSERT_NE(object, nullptr) << c->name;
        fillData(object);
        for (const ArgumentRow& row : kArgumentRows) exercise(object, row);
    }
}

TEST_P(InertCatalogue, ConstructionAndDestructionCallNoService) {
    for (const Class* c : classes()) {
        const std::size_t faultsBefore = host->faults().size();
        host->clearLog();
        const Ref object = host->newInstance(c->name);
        ASSERT_NE(object, nullptr) << c->name;
        host->unlock(object);
        EXPECT_FALSE(host->alive(object)) << c->name;
        EXPECT_TRUE(host->serviceCalls().empty()) << c->name << " called " << host->serviceCalls().front();
        EXPECT_EQ(host->faults().size(), faultsBefore) << c->name << ": " << host->faults().back().what;
    }
}

// A constructor-style member bears its class's name and declares no result;
// here it runs whatever it runs on a fresh instance, whose data must stay zero.
TEST_P(InertCatalogue, ConstructorStyleMembersLeaveAFreshInstanceZero) {
    int constructorStyleMembers = 0;
    for (const Class* c : classes()) {
        for (const Class* k : chainOf(*c)) {
            for (const Member& m : k->methods) {
                if (!simhost::isConstructorStyle(*k, m)) continue;
                ++constructorStyleMembers;
                for (const ArgumentRow& row : kArgumentRows) {
                    const std::string where = c->name + ": " + m.declaration.text + " [" + row.name + "]";
                    const Ref object = host->newInstance(c->name);
                    const std::vector<std::uint8_t> zeros(dataOf(object).size(), 0);
                    ASSERT_EQ(dataOf(object), zeros) << c->name << " does not start zero-filled";
                    const std::vector<Value> args = arguments(m, row, object);
                    EXPECT_TRUE(leavesNoTrace(object, [&] { host->invoke(object, m, args); })) << where;
                    for (const Class* owner : chainOf(*c))
                        for (const Property& p : owner->properties)
                            if (p.directGetter()) expectNeutral(host->get(object, p.name), simhost::kindOfType(p.type), where + ", then " + p.name);
                    host->unlock(object);
                }
            }
        }
    }
    if (constructorStyleMembers == 0) GTEST_SKIP() << libraryUnderTest() << " has no constructor-style member";
}

// The host alone writes direct-access fields such as "Handle": what a program
// assigns reads back unchanged whatever the library is asked in between.
TEST_P(InertCatalogue, AssignedFieldsReadBackWhateverIsCalled) {
    const std::int32_t assignedValues[] = {-1, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max(), 0x13572468};
    int fields = 0;
    for (const Class* c : classes()) {
        std::vector<const Property*> direct;
        for (const Class* owner : chainOf(*c))
            for (const Property& p : owner->properties)
                if (p.directGetter() && p.directSetter() && simhost::kindOfType(p.type) == Kind::Integer)
                    direct.push_back(&p);
        fields += static_cast<int>(direct.size());
        for (std::int32_t assigned : assignedValues) {
            if (direct.empty()) break;
            const Ref object = host->newInstance(c->name);
            for (const Property* p : direct) host->set(object, p->name, Value::of(assigned));
            for (const ArgumentRow& row : kArgumentRows) exercise(object, row);
            for (const Property* p : direct)
                EXPECT_TRUE(host->get(object, p->name) == Value::of(assigned))
                    << c->name << "." << p->name << " assigned " << assigned << " reads "
                    << simhost::toString(host->get(object, p->name));
        }
    }
    if (fields == 0) GTEST_SKIP() << libraryUnderTest() << " has no field that programs assign";
}

INSTANTIATE_TEST_SUITE_P(HostVersions, InertCatalogue, testing::Values(2019.0, 5.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return info.param >= 5.9 ? std::string("CurrentHost") : std::string("HostBelow5_9");
                         });

}  // namespace
