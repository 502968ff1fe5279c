// plughost check, group members: every method, shared method, extension
// method, property accessor, constructor and destructor called on each host
// of the shared table, with argument variants drawn from the declared types,
// on instance data zero-filled and pattern-filled.  Every call is checked
// for what it left of the caller's state (the native call thunk's audit),
// what it wrote of the host's memory, the host faults it made and the
// reference counts once its objects are gone.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "check_groups.h"
#include "guarded_memory.h"
#include "host_scenarios.h"
#include "judge.h"
#include "plughost.h"
#include "printer.h"

namespace plughost::check {

namespace {

using simhost::Class;
using simhost::HostScenario;
using simhost::Kind;
using simhost::Member;
using simhost::Ref;
using simhost::Value;

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One argument value to try, and how to make it afresh for each call.
struct Variant {
    enum class Make {
        Plain,    // `value` as it is
        String,   // a live host string holding `text`
        Date,     // a live host date
        Object,   // a live object of the class `className`
        Dead,     // an object that has died
        Unknown,  // an address that is no host object
    };
    std::string shown;  // "-1", "NaN", "an empty string", "a dead object"
    Make make = Make::Plain;
    Value value;
    std::string text, className;
};

const std::string kNoVariant = "its neutral value";

// Memory that is no host object, for the "unknown object" variant: readable
// and zero, so that a member that follows it reads zeros; in guarded memory
// when the host guards its objects, so that one that runs off it faults
// there rather than in plughost's own data.  One for the process, never
// given back.
void* unknownObject(simhost::Host& host) {
    alignas(16) static std::uint8_t unguarded[4096];
    if (host.config().memoryGuard == simhost::MemoryGuard::Off) return unguarded;
    static const simhost::GuardedBlock guarded =
        simhost::allocateGuarded(simhost::GuardPlace::After, 0, sizeof unguarded, 0, "an address that is no host object");
    return guarded.start != nullptr ? guarded.start : unguarded;
}

// The variants of a parameter's declared type, the usual value first.  Empty
// `cannotMake` unless a live object of the type cannot be made.
std::vector<Variant> variantsOf(const simhost::Host& host, const simhost::Parameter& p, std::string& cannotMake) {
    using M = Variant::Make;
    const Kind kind = p.isArray ? Kind::Reference : simhost::kindOfType(p.type);
    std::vector<Variant> out;
    switch (kind) {
    case Kind::Integer:
        for (const std::int32_t v : {0, -1, 1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()})
            out.push_back({std::to_string(v), M::Plain, Value::of(v), {}, {}});
        return out;
    case Kind::Boolean:
        out.push_back({"false", M::Plain, Value::boolean(false), {}, {}});
        out.push_back({"true", M::Plain, Value::boolean(true), {}, {}});
        return out;
    case Kind::Double: {
        const std::pair<const char*, double> values[] = {
            {"0.0", 0.0}, {"-1.0", -1.0}, {"the largest double", DBL_MAX}, {"minus the largest double", -DBL_MAX}, {"the smallest denormal", std::numeric_limits<double>::denorm_min()}, {"NaN", std::numeric_limits<double>::quiet_NaN()}, {"infinity", HUGE_VAL}, {"minus infinity", -HUGE_VAL}};
        for (const auto& [shown, v] : values) out.push_back({shown, M::Plain, Value::real64(v), {}, {}});
        return out;
    }
    case Kind::Single: {
        const std::pair<const char*, float> values[] = {
            {"0.0", 0.0F}, {"-1.0", -1.0F}, {"the largest single", FLT_MAX}, {"minus the largest single", -FLT_MAX}, {"NaN", std::numeric_limits<float>::quiet_NaN()}, {"infinity", HUGE_VALF}, {"minus infinity", -HUGE_VALF}};
        for (const auto& [shown, v] : values) out.push_back({shown, M::Plain, Value::real32(v), {}, {}});
        return out;
    }
    case Kind::Reference: break;
    case Kind::None: return out;
    }
    const std::string type = lowered(p.type);
    if (p.isArray)
        cannotMake = "array of " + p.type;
    else if (type == "string") {
        out.push_back({"a string", M::String, Value::nil(), "text", {}});
        out.push_back({"an empty string", M::String, Value::nil(), "", {}});
    } else if (type == "date")
        out.push_back({"a date", M::Date, Value::nil(), {}, {}});
    else if (const Class* c = host.findClass(p.type); c != nullptr && c->library != nullptr && !c->refused)
        out.push_back({"a " + p.type, M::Object, Value::nil(), {}, c->name});
    else
        cannotMake = p.type;
    out.push_back({"nil", M::Plain, Value::nil(), {}, {}});
    out.push_back({"a dead object", M::Dead, Value::nil(), {}, {}});
    out.push_back({"an unknown object", M::Unknown, Value::nil(), {}, {}});
    return out;
}

// What one call is made on and with.
struct CallPlan {
    enum class Kind {
        Method,  // a method or an extension method, on `self`
        Shared,
        Getter,  // a property's function getter
        Setter,  // a property's function setter, with the value in args[0]
    };
    Kind kind = Kind::Method;
    const Class* cls = nullptr;
    const Member* member = nullptr;
    const simhost::Property* property = nullptr;
    simhost::Place where;    // the member, or its property's accessor ("Name getter")
    std::string resultType;  // declared result; empty for none
    std::vector<simhost::Parameter> parameters;
};

constexpr Fill kFills[] = {Fill::Zero, Fill::Pattern};

class MemberSweep {
public:
    MemberSweep(GroupRun& run, std::uint16_t hostIndex, simhost::Host& host, const simhost::Library& library)
        : run_(run), host_(host), library_(library), judge_(host, hostIndex, [&run](Finding f) { run.find(std::move(f)); }) {}

    void everyMember() {
        for (const Class* cls : library_.classes) {
            if (cls->refused) continue;
            for (const CallPlan& plan : plansOf(*cls)) sweep(plan);
        }
        judge_.checkDeadObjects();
    }

private:
    static std::vector<CallPlan> plansOf(const Class& cls) {
        std::vector<CallPlan> plans;
        using simhost::PlaceKind;
        const std::string& name = cls.name;
        for (const Member& m : cls.methods)
            plans.push_back({CallPlan::Kind::Method, &cls, &m, nullptr, {PlaceKind::Method, name, m.index, m.declaration.text}, m.declaration.resultType, m.declaration.parameters});
        for (const Member& m : cls.sharedMethods)
            plans.push_back({CallPlan::Kind::Shared, &cls, &m, nullptr, {PlaceKind::SharedMethod, name, m.index, m.declaration.text}, m.declaration.resultType, m.declaration.parameters});
        if (cls.extension) return plans;
        for (const simhost::Property& p : cls.properties) {
            if (!p.directGetter() && p.getter != nullptr)
                plans.push_back({CallPlan::Kind::Getter, &cls, nullptr, &p, {PlaceKind::Property, name, p.index, p.name + " getter"}, p.type, {}});
            if (p.setter != nullptr && !p.directSetter())
                plans.push_back({CallPlan::Kind::Setter, &cls, nullptr, &p, {PlaceKind::Property, name, p.index, p.name + " setter"}, {}, {simhost::Parameter{"value", p.type}}});
        }
        // Classes with neither members nor accessors still construct and
        // destroy: one plain life of an object tries those.
        if (plans.empty() && (cls.constructor != nullptr || cls.destructor != nullptr))
            plans.push_back({CallPlan::Kind::Method, &cls, nullptr, nullptr, {PlaceKind::Class, name, 0, {}}, {}, {}});
        return plans;
    }

    // The receiver of a method of `cls`: an object of the class, or for an
    // extension one of the class it extends; null with `why` when the host
    // cannot make one.
    Ref receiverOf(const Class& cls, std::string& why) {
        if (!cls.extension) {
            Ref self = host_.newInstance(cls.name);
            if (self == nullptr) why = "the host made no " + cls.name;
            return self;
        }
        const std::string extended = lowered(cls.name);
        if (extended == "date") return host_.newDate(2001, 2, 3, 4, 5, 6);
        if (extended == "string") return host_.newString("text");
        if (const Class* c = host_.findClass(cls.name); c != nullptr && c->library != nullptr) return host_.newInstance(c->name);
        why = "no " + cls.name +
              " to call the extension on (the simulated host makes dates, strings and the classes "
              "libraries register)";
        return nullptr;
    }

    // The argument `v` stands for, made afresh: a live one the judge's to
    // give back, a dead or unknown one whose faults are the check's own.
    Ref make(const Variant& v) {
        Ref o = nullptr;
        switch (v.make) {
        case Variant::Make::Plain: return v.value.ref;
        case Variant::Make::String: o = host_.newString(v.text); break;
        case Variant::Make::Date: o = host_.newDate(1999, 12, 31, 23, 59, 59); break;
        case Variant::Make::Object: o = host_.newInstance(v.className); break;
        case Variant::Make::Dead:
            o = host_.newDate(2000, 1, 1);
            host_.unlock(o);
            judge_.excuse(o);
            return o;
        case Variant::Make::Unknown: {
            Ref unknown = unknownObject(host_);
            judge_.excuse(unknown);
            return unknown;
        }
        }
        judge_.own(o);
        return o;
    }

    void sweep(const CallPlan& plan) {
        if (const GroupRun::Hung* h = run_.hungBefore(*plan.cls, plan.member, plan.property)) {
            run_.notTried(Test::MembersReturn, findingPlace(plan.where) + ": not called again after " +
                                                   simhost::PluginCall{{}, h->call.kind, h->call.className, h->call.member}.describe() +
                                                   " did not return on " + simhost::hostScenarios()[h->host].describe());
            return;
        }
        std::vector<std::vector<Variant>> variants;
        for (const simhost::Parameter& p : plan.parameters) {
            std::string cannotMake;
            variants.push_back(variantsOf(host_, p, cannotMake));
            if (!cannotMake.empty())
                run_.notTried(Test::MembersReturn, findingPlace(plan.where) + ": parameter " + p.name + " with a live value (no " +
                                                       cannotMake +
                                                       " the simulated host can make); nil, dead and unknown objects tried");
        }
        // The usual arguments, then each parameter through its variants.
        std::vector<std::size_t> usual(variants.size(), 0);
        std::vector<std::vector<std::size_t>> calls = {usual};
        for (std::size_t p = 0; p < variants.size(); ++p)
            for (std::size_t v = 1; v < variants[p].size(); ++v) {
                std::vector<std::size_t> c = usual;
                c[p] = v;
                calls.push_back(c);
            }
        const bool onInstance = plan.kind != CallPlan::Kind::Shared && !plan.cls->extension;
        for (const Fill& fill : kFills) {
            if (fill == Fill::Pattern && !onInstance) continue;
            for (const std::vector<std::size_t>& chosen : calls) {
                std::vector<const Variant*> args;
                for (std::size_t p = 0; p < chosen.size(); ++p)
                    args.push_back(variants[p].empty() ? nullptr : &variants[p][chosen[p]]);
                callOnce(plan, fill, args);
            }
        }
    }

    // Fills every direct-access field of a value type with 0xA5 bytes, as a
    // program's assignments or the library's own code may have left it;
    // references stay nil, since the host cannot know what they mean.
    void patternFill(Ref self, const Class& cls) {
        for (const Class* c = &cls; c != nullptr; c = c->superclass)
            for (const simhost::Property& p : c->properties) {
                if (!p.directGetter() && !p.directSetter()) continue;
                if (simhost::kindOfType(p.type) == Kind::Reference) continue;
                std::uint8_t* data = host_.instanceData(self, *c);
                const std::uint64_t end = std::uint64_t{p.param} + simhost::fieldWidth(p.type);
                if (data != nullptr && end <= c->dataSize) std::memset(data + p.param, 0xA5, simhost::fieldWidth(p.type));
            }
    }

    void callOnce(const CallPlan& plan, Fill fill, const std::vector<const Variant*>& chosen) {
        with_.fill = fill;
        with_.arguments.clear();
        judge_.begin(plan.where, with_);
        std::vector<Value> args;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const Variant* v = chosen[i];
            const Kind kind = plan.parameters[i].isArray ? Kind::Reference : simhost::kindOfType(plan.parameters[i].type);
            Value value = v == nullptr ? simhost::neutralValue(kind) : v->value;
            if (kind == Kind::Reference) value = Value::object(v == nullptr ? nullptr : make(*v));
            args.push_back(value);
            with_.arguments.push_back(v == nullptr ? &kNoVariant : &v->shown);
        }

        Ref self = nullptr;
        if (plan.kind != CallPlan::Kind::Shared) {
            std::string why;
            self = receiverOf(*plan.cls, why);
            if (self == nullptr) {
                run_.notTried(Test::MembersReturn, findingPlace(plan.where) + ": " + why);
                judge_.end();
                return;
            }
            // The receiver of an extension method is the check's own object, like an argument.
            if (plan.cls->extension) judge_.own(self);
            if (fill == Fill::Pattern) patternFill(self, *plan.cls);
        }
        try {
            const Value answer = judge_.call(self, [&] { return invoke(plan, self, args); });
            if (plan.member != nullptr || plan.property != nullptr) checkAnswer(plan, answer);
            if (answer.kind == Kind::Reference && answer.ref != nullptr && host_.alive(answer.ref)) host_.unlock(answer.ref);
        } catch (const std::invalid_argument& e) {
            run_.notTried(Test::MembersReturn, findingPlace(plan.where) + ": the host could not call it (" + e.what() + ")");
        }
        if (self != nullptr && !plan.cls->extension && host_.alive(self)) host_.unlock(self);
        judge_.end();
    }

    Value invoke(const CallPlan& plan, Ref self, const std::vector<Value>& args) {
        switch (plan.kind) {
        case CallPlan::Kind::Method:
            if (plan.member == nullptr) return Value::none();  // a life alone: constructor and destructor
            return host_.invoke(self, *plan.member, args);
        case CallPlan::Kind::Shared: return host_.invoke(nullptr, *plan.member, args);
        case CallPlan::Kind::Getter: return host_.get(self, plan.property->name);
        case CallPlan::Kind::Setter: host_.set(self, plan.property->name, args.at(0)); return Value::none();
        }
        return Value::none();
    }

    void checkAnswer(const CallPlan& plan, const Value& answer) {
        const Options& o = run_.options();
        if (!o.expectNeutral) return;
        if (!o.neutralClasses.empty() && !o.neutralClasses.contains(plan.cls->name)) return;
        const Value neutral = simhost::neutralValue(plan.resultType);
        if (answer.kind != neutral.kind || !answer.isNeutral())
            judge_.find(Test::MembersNeutral,
                        "answered " + simhost::toString(answer) + ", not " + simhost::neutralAnswer(plan.resultType));
    }

    GroupRun& run_;
    simhost::Host& host_;
    const simhost::Library& library_;
    CallMadeWith with_;  // the call under way, for its findings
    Judge judge_;
};

}  // namespace

void runMemberGroup(GroupRun& run, std::size_t host) {
    const HostScenario scenario = hostOf(run, host);
    simhost::Host hostState(scenario.config);
    const simhost::Library* library = nullptr;
    try {
        library = &run.load(hostState);
    } catch (const simhost::LoadError&) {
        // hosts-start says why; the members of a library that did not start cannot be called.
        for (TestResult* t : run.tests())
            run.notTried(t->test->check, "the members on the host " + scenario.name + ": the library did not start there");
        return;
    }
    if (outOfDryHeapsReach(run, scenario, *library)) return;
    MemberSweep(run, static_cast<std::uint16_t>(host), hostState, *library).everyMember();
}

}  // namespace plughost::check
