// plughost check, groups lifecycle and random: objects over time, on the
// host with every service.  lifecycle: the library started twice, each time
// afresh, and many objects of each class made and destroyed in an order
// drawn from --seed, as a program's objects come and go; and registered
// again on a host that places the instance data elsewhere.  random: sequences
// drawn from --seed that mix making, destroying and calling members.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#include "native_call.h"

#include "check_groups.h"
#include "host_scenarios.h"
#include "judge.h"
#include "plughost.h"

namespace plughost::check {

namespace {

using simhost::Kind;
using simhost::Place;
using simhost::PlaceKind;
using simhost::Ref;
using simhost::Value;

Place classPlace(const simhost::Class& cls) { return {PlaceKind::Class, cls.name, 0, {}}; }

// The most objects of one class alive at once, and the steps of a class's
// run: enough that most orders are far from newest-first.
constexpr std::size_t kMostAlive = 16;
constexpr int kSteps = 64;

// The first line in which two listings differ, as "A, then B".
std::string firstDifference(const std::string& before, const std::string& after) {
    std::istringstream a(before), b(after);
    std::string x, y;
    for (;;) {
        const bool moreA = static_cast<bool>(std::getline(a, x)), moreB = static_cast<bool>(std::getline(b, y));
        if (!moreA) x = "nothing";
        if (!moreB) y = "nothing";
        if (x != y || (!moreA && !moreB)) return x.append(", then ").append(y);
    }
}

// A judge of calls whose findings are `test`'s, each with `context()`
// after its reason: what the group was doing when it came.
// `repeat`, when given, is the line that repeats the finding alone.
Judge::Sink filedUnder(GroupRun& run, Test test, std::function<std::string()> context, std::string repeat = {}) {
    return [&run, test, context = std::move(context), repeat = std::move(repeat)](Finding f) {
        f.check = test;
        const std::string when = context ? context() : std::string();
        if (!when.empty()) f.reason += " (" + when + ")";
        f.repeat = repeat;
        run.find(std::move(f));
    };
}

// Objects of `cls` made and destroyed in an order drawn from `random`, in
// one life that the judge watches: every constructor and destructor, the
// faults of their making and taking back, and what stays alive or is
// written after it died once they are gone.
void manyObjects(GroupRun& run, simhost::Host& host, const simhost::Class& cls, std::mt19937& random) {
    const Place where = classPlace(cls);
    const CallMadeWith none;
    Judge judge(host, std::nullopt, filedUnder(run, Test::LifecycleObjects, [] { return "made and destroyed in random order"; }));
    judge.begin(where, none);
    std::vector<Ref> alive;
    const auto destroyOne = [&] {
        const std::size_t i = random() % alive.size();
        host.unlock(alive[i]);
        alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (int step = 0; step < kSteps; ++step) {
        if (alive.empty() || (alive.size() < kMostAlive && random() % 3 != 0)) {
            Ref o = host.newInstance(cls.name);
            if (o == nullptr) {
                run.notTried(Test::LifecycleObjects, cls.name + ": the host made no " + cls.name);
                break;
            }
            alive.push_back(o);
        } else {
            destroyOne();
        }
    }
    while (!alive.empty()) destroyOne();
    judge.end();
}

// ---- the data moved ------------------------------------------------------------

// How far the second registration's host moves every class's data.
constexpr std::uint32_t kDataMovedBy = 16;

// What a member answered, as text; a reference answered is let go.
std::string answerText(simhost::Host& host, const Value& answer) {
    if (answer.kind != Kind::Reference) return simhost::toString(answer);
    if (answer.ref == nullptr) return "nil";
    const simhost::Class* cls = host.classOf(answer.ref);
    std::string text = cls == nullptr ? std::string("an object") : cls->name == "String" ? "\"" + host.stringText(answer.ref) + "\""
                                                                                         : "a " + cls->name;
    if (host.alive(answer.ref)) host.unlock(answer.ref);
    return text;
}

// The neutral argument of a declared parameter: 0, false, 0.0 or nil.
Value neutralArgument(const simhost::Parameter& p) {
    switch (p.isArray ? Kind::Reference : simhost::kindOfType(p.type)) {
    case Kind::Integer: return Value::of(0);
    case Kind::Boolean: return Value::boolean(false);
    case Kind::Double: return Value::real64(0.0);
    case Kind::Single: return Value::real32(0.0F);
    case Kind::None: return Value::none();
    case Kind::Reference: break;
    }
    return Value::nil();
}

// Each method and property of each class, by "Cls.member", with what it
// answered on a fresh object given neutral arguments.  On a host that moved
// the data, a member that wrote into the moved bytes (or a constructor that
// did) is a finding at once.
std::vector<std::pair<Place, std::string>> answersOf(GroupRun& run, simhost::Host& host, const simhost::Library& library) {
    std::vector<std::pair<Place, std::string>> answers;
    const std::uint32_t moved = host.config().dataMovedBy;
    // Each call judged as the members tests judge one, its findings this test's.
    const std::string registration = moved == 0 ? "at the first registration"
                                                : "where the host placed the data " + std::to_string(moved) + " bytes further on";
    Judge judge(host, std::nullopt,
                filedUnder(run, Test::LifecycleDataMoved, [&registration]() -> const std::string& { return registration; }));
    const CallMadeWith neutral;
    for (const simhost::Class* cls : library.classes) {
        if (cls->refused || cls->extension) continue;
        const auto movedBytesWritten = [&](Ref o) {
            for (const simhost::ObjectMemory& m : host.objectMemory())
                if (m.ref == o && !m.dead)
                    for (std::uint32_t i = 0; i < moved; ++i)
                        if (m.bytes[m.dataStart - moved + i] != simhost::kMovedFill) return true;
            return false;
        };
        const auto judgeWrites = [&](Ref o, const Place& where) {
            if (moved == 0 || !movedBytesWritten(o)) return;
            run.find(Test::LifecycleDataMoved, where, std::nullopt,
                     "wrote into the " + std::to_string(moved) + " bytes the host keeps before " + cls->name +
                         "'s data, on a host that placed the data there: it writes at the offset of an earlier "
                         "registration rather than at the dataOffset written at this one");
        };
        const auto fresh = [&]() -> Ref {
            Ref o = host.newInstance(cls->name);
            if (o != nullptr) judgeWrites(o, Place{PlaceKind::Constructor, cls->name, 0, {}});
            return o;
        };
        // One fresh object, one call: its answer, unless the host cannot make it.
        const auto answerOf = [&](const Place& where, const auto& call) {
            judge.begin(where, neutral);
            Ref o = fresh();
            if (o != nullptr) {
                try {
                    answers.emplace_back(where, answerText(host, judge.call(o, [&] { return call(o); })));
                } catch (const std::invalid_argument&) {
                    // A member the host cannot call: members-return says so.
                }
                judgeWrites(o, where);
                host.unlock(o);
            }
            judge.end();
            return o != nullptr;
        };
        for (const simhost::Member& m : cls->methods) {
            std::vector<Value> args;
            for (const simhost::Parameter& p : m.declaration.parameters) args.push_back(neutralArgument(p));
            const Place where{PlaceKind::Method, cls->name, m.index, m.declaration.text};
            if (!answerOf(where, [&](Ref o) { return host.invoke(o, m, args); })) break;
        }
        for (const simhost::Property& p : cls->properties) {
            if (p.getter == nullptr && !p.directGetter()) continue;
            const Place where{PlaceKind::Property, cls->name, p.index, p.name};
            if (!answerOf(where, [&](Ref o) { return host.get(o, p.name); })) break;
        }
    }
    return answers;
}

// The same library registered twice, the second time on a host that moved
// every class's data: each answer must be the first registration's.
void dataMoved(GroupRun& run, const simhost::HostScenario& scenario) {
    std::vector<std::pair<Place, std::string>> first;
    for (const std::uint32_t moved : {0u, kDataMovedBy}) {
        simhost::HostConfig config = scenario.config;
        config.dataMovedBy = moved;
        simhost::Host host(config);
        const simhost::Library* library = nullptr;
        try {
            library = &run.load(host);
        } catch (const simhost::LoadError& e) {
            run.notTried(Test::LifecycleDataMoved, std::string("a start-up: ") + e.what());
            return;
        }
        std::vector<std::pair<Place, std::string>> answers = answersOf(run, host, *library);
        if (moved == 0) {
            first = std::move(answers);
            continue;
        }
        for (const auto& [where, answer] : answers)
            for (const auto& [whereFirst, answerFirst] : first)
                if (where.kind == whereFirst.kind && where.index == whereFirst.index &&
                    where.className == whereFirst.className && answer != answerFirst)
                    run.find(Test::LifecycleDataMoved, where, std::nullopt,
                             std::string("answered ")
                                 .append(answer)
                                 .append(" where the host placed the data ")
                                 .append(std::to_string(moved))
                                 .append(" bytes further on, ")
                                 .append(answerFirst)
                                 .append(" where it did not: it reaches its data at the offset of an earlier "
                                         "registration rather than at the dataOffset written at this one"));
    }
}

// ---- many calls ------------------------------------------------------------------

// How often a member is called on one object, and on how many objects at once.
constexpr int kRepeatedCalls = 256;
constexpr std::size_t kObjectsAtOnce = 16;

// A member of a class, as lifecycle-calls calls it: by the host's own call
// with neutral arguments.
struct Repeatable {
    Place where;
    std::function<Value(Ref self)> call;
    bool shared;
};

std::vector<Repeatable> repeatablesOf(simhost::Host& host, const simhost::Class& cls) {
    std::vector<Repeatable> out;
    const auto neutralArguments = [](const simhost::Member& m) {
        std::vector<Value> args;
        for (const simhost::Parameter& p : m.declaration.parameters) args.push_back(neutralArgument(p));
        return args;
    };
    for (const std::vector<simhost::Member>* table : {&cls.methods, &cls.sharedMethods})
        for (const simhost::Member& m : *table)
            out.push_back({{m.shared ? PlaceKind::SharedMethod : PlaceKind::Method, cls.name, m.index, m.declaration.text},
                           [&host, &m, args = neutralArguments(m)](Ref self) { return host.invoke(self, m, args); },
                           m.shared});
    for (const simhost::Property& p : cls.properties) {
        if (p.getter != nullptr && !p.directGetter())
            out.push_back({{PlaceKind::Property, cls.name, p.index, p.name + " getter"},
                           [&host, &p](Ref self) { return host.get(self, p.name); },
                           false});
        if (p.setter != nullptr && !p.directSetter())
            out.push_back({{PlaceKind::Property, cls.name, p.index, p.name + " setter"},
                           [&host, &p](Ref self) {
                               host.set(self, p.name, simhost::neutralValue(p.type));
                               return Value::none();
                           },
                           false});
    }
    return out;
}

// Each member of each class called many times on one object, then once on
// each of many objects alive at once: what fails only from a member's Nth
// call on, or only beside other objects, fails here.
void manyCalls(GroupRun& run, simhost::Host& host, const simhost::Library& library) {
    std::string when;
    Judge judge(host, std::nullopt, filedUnder(run, Test::LifecycleCalls, [&when] { return when; }));
    const CallMadeWith neutral;
    const auto callOn = [&](const Repeatable& r, Ref self) {
        try {
            const Value answer = judge.call(self, [&] { return r.call(self); });
            if (answer.kind == Kind::Reference && answer.ref != nullptr && host.alive(answer.ref)) host.unlock(answer.ref);
            return true;
        } catch (const std::invalid_argument&) {
            return false;  // a member the host cannot call: members-return says so
        }
    };
    for (const simhost::Class* cls : library.classes) {
        if (cls->refused || cls->extension) continue;
        for (const Repeatable& r : repeatablesOf(host, *cls)) {
            judge.begin(r.where, neutral);
            Ref self = r.shared ? nullptr : host.newInstance(cls->name);
            if (!r.shared && self == nullptr) {
                run.notTried(Test::LifecycleCalls, cls->name + ": the host made no " + cls->name);
                judge.end();
                return;
            }
            for (int call = 1; call <= kRepeatedCalls; ++call) {
                when = "call " + std::to_string(call) + " of " + std::to_string(kRepeatedCalls) + " on one object";
                if (!callOn(r, self)) break;
            }
            if (self != nullptr) host.unlock(self);
            when = "after " + std::to_string(kRepeatedCalls) + " calls on one object";
            judge.end();
            if (r.shared) continue;
            judge.begin(r.where, neutral);
            std::vector<Ref> objects;
            for (std::size_t i = 0; i < kObjectsAtOnce; ++i)
                if (Ref o = host.newInstance(cls->name); o != nullptr) objects.push_back(o);
            for (std::size_t i = 0; i < objects.size(); ++i) {
                when = "on object " + std::to_string(i + 1) + " of " + std::to_string(objects.size()) + " alive at once";
                if (!callOn(r, objects[i])) break;
            }
            for (Ref o : objects) host.unlock(o);
            when = "after calls on " + std::to_string(objects.size()) + " objects alive at once";
            judge.end();
        }
    }
}

// ---- random ------------------------------------------------------------------

// The steps of one sequence, and the most objects alive at once in it.
constexpr int kSequenceSteps = 256;
constexpr std::size_t kSequenceObjects = 32;

// A member a sequence may call.
struct Callable {
    const simhost::Class* cls;
    const simhost::Member* member;
    bool shared;
    Place where;
};

// One sequence: each step makes an object, destroys one or calls a member
// with arguments drawn from its declared types, in one life that the judge
// watches: every call judged, every host fault found with the step that
// made it, and once the objects are gone, what stays alive or was written
// after it died.
class Sequence {
public:
    Sequence(GroupRun& run, simhost::Host& host, const simhost::Library& library, std::uint32_t seed)
        : host_(host), random_(seed), seed_(seed), judge_(host, std::nullopt, sink(run, seed)) {
        for (const simhost::Class* c : library.classes) {
            if (c->refused || c->extension) continue;
            classes_.push_back(c);
            for (const simhost::Member& m : c->methods)
                callables_.push_back({c, &m, false, {PlaceKind::Method, c->name, m.index, m.declaration.text}});
            for (const simhost::Member& m : c->sharedMethods)
                callables_.push_back({c, &m, true, {PlaceKind::SharedMethod, c->name, m.index, m.declaration.text}});
        }
    }

    void run() {
        if (classes_.empty()) return;
        const Place sequence;
        const CallMadeWith drawn;
        judge_.begin(sequence, drawn);
        for (step_ = 1; step_ <= kSequenceSteps; ++step_) {
            const std::uint32_t choice = random_() % 4;
            if (choice == 0 && alive_.size() < kSequenceObjects)
                make(*classes_[random_() % classes_.size()]);
            else if (choice == 1 && !alive_.empty())
                destroy(random_() % alive_.size());
            else if (!callables_.empty())
                call(callables_[random_() % callables_.size()]);
            judge_.judgeFaults();
        }
        step_ = 0;
        while (!alive_.empty()) destroy(alive_.size() - 1);
        judge_.end();
    }

private:
    // The judge's findings are the random test's, each with the step that
    // made it and the line that repeats this sequence alone.
    Judge::Sink sink(GroupRun& run, std::uint32_t seed) {
        return filedUnder(
            run, Test::RandomSequences, [this] { return at(); },
            repeatLine(*testOf(Test::RandomSequences), run.path(), run.options(), seed));
    }

    std::string at() const {
        return "--seed " + std::to_string(seed_) + (step_ > 0 ? ", step " + std::to_string(step_) : std::string());
    }

    Ref make(const simhost::Class& cls) {
        Ref o = host_.newInstance(cls.name);
        if (o != nullptr) alive_.push_back(o);
        return o;
    }

    void destroy(std::size_t i) {
        host_.unlock(alive_[i]);
        alive_.erase(alive_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // A live object of `cls` or of a class below it, made when there is none.
    Ref objectOf(const simhost::Class& cls) {
        std::vector<Ref> fitting;
        for (Ref o : alive_)
            for (const simhost::Class* c = host_.classOf(o); c != nullptr; c = c->superclass)
                if (c == &cls) {
                    fitting.push_back(o);
                    break;
                }
        if (!fitting.empty()) return fitting[random_() % fitting.size()];
        return alive_.size() < kSequenceObjects ? make(cls) : nullptr;
    }

    Value argument(const simhost::Parameter& p, std::vector<Ref>& owned) {
        const Kind kind = p.isArray ? Kind::Reference : simhost::kindOfType(p.type);
        switch (kind) {
        case Kind::Integer: {
            const std::int32_t values[] = {0, -1, 1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
            return Value::of(values[random_() % 5]);
        }
        case Kind::Boolean: return Value::boolean(random_() % 2 != 0);
        case Kind::Double: {
            const double values[] = {0.0, -1.0, DBL_MAX, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL};
            return Value::real64(values[random_() % 5]);
        }
        case Kind::Single: {
            const float values[] = {0.0F, -1.0F, FLT_MAX, std::numeric_limits<float>::quiet_NaN(), HUGE_VALF};
            return Value::real32(values[random_() % 5]);
        }
        case Kind::None: return Value::none();
        case Kind::Reference: break;
        }
        if (p.isArray || random_() % 4 == 0) return Value::nil();
        std::string type = p.type;
        for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (type == "string")
            owned.push_back(host_.newString(random_() % 2 != 0 ? "text" : ""));
        else if (type == "date")
            owned.push_back(host_.newDate(1999, 12, 31, 23, 59, 59));
        else if (const simhost::Class* c = host_.findClass(p.type); c != nullptr && c->library != nullptr && !c->refused)
            return Value::object(objectOf(*c));
        else
            return Value::nil();
        return Value::object(owned.back());
    }

    void call(const Callable& c) {
        Ref self = nullptr;
        if (!c.shared && (self = objectOf(*c.cls)) == nullptr) return;
        std::vector<Ref> owned;
        std::vector<Value> args;
        for (const simhost::Parameter& p : c.member->declaration.parameters) args.push_back(argument(p, owned));
        for (const Value& a : args)
            if (a.kind == Kind::Reference && a.ref != nullptr) judge_.passes(a.ref);
        try {
            const Value answer = judge_.call(c.where, self, [&] { return host_.invoke(self, *c.member, args); });
            if (answer.kind == Kind::Reference && answer.ref != nullptr && host_.alive(answer.ref)) host_.unlock(answer.ref);
        } catch (const std::invalid_argument&) {
            // A member the host cannot call: members-return says so.
        }
        for (Ref o : owned)
            if (host_.alive(o)) host_.unlock(o);
    }

    simhost::Host& host_;
    std::mt19937 random_;
    std::uint32_t seed_;
    int step_ = 0;
    Judge judge_;
    std::vector<const simhost::Class*> classes_;
    std::vector<Callable> callables_;
    std::vector<Ref> alive_;  // one reference each, the sequence's own
};

// The library started on `host`, the one with every service; when it does
// not start there, every test of the group is skipped and the answer is null.
const simhost::Library* startOrSkip(GroupRun& run, simhost::Host& host) {
    try {
        return &run.load(host);
    } catch (const simhost::LoadError& e) {
        run.skipAll(std::string("the library does not start on the host with every service: ") + e.what());
        return nullptr;
    }
}

}  // namespace

void judgeRestarts(GroupRun& run, const std::vector<std::string>& startups) {
    if (startups.size() < 2 || startups[0].empty() || startups[1].empty() || startups[0] == startups[1]) return;
    run.find(Test::LifecycleRestart, {}, std::nullopt,
             "the start-up in a fresh process registered otherwise than the first (" +
                 firstDifference(startups[0], startups[1]) +
                 "): its records depend on something of the process (its id, where things lie in it, the time)");
}

void runRandomGroup(GroupRun& run, std::size_t part) {
    simhost::Host host(hostOf(run, 0).config);
    const simhost::Library* library = startOrSkip(run, host);
    if (library == nullptr) return;
    Sequence(run, host, *library, sequenceSeed(run.options(), part)).run();
}

void runLifecycleGroup(GroupRun& run, std::size_t part) {
    const simhost::HostScenario scenario = hostOf(run, 0);
    if (part == 1) {
        if (!run.wants(Test::LifecycleRestart)) return;
        simhost::Host host(scenario.config);
        try {
            run.data = simhost::apiListing(run.load(host));
        } catch (const simhost::LoadError& e) {
            run.notTried(Test::LifecycleRestart, std::string("the start-up in a fresh process: ") + e.what());
        }
        return;
    }
    if (part == 2) {
        if (!run.wants(Test::LifecycleCalls)) return;
        simhost::Host host(scenario.config);
        if (const simhost::Library* library = startOrSkip(run, host)) manyCalls(run, host, *library);
        return;
    }
    if (run.wants(Test::LifecycleDataMoved)) dataMoved(run, scenario);
    std::string first;
    for (int start = 0; start < 2; ++start) {
        simhost::Host host(scenario.config);
        const simhost::Library* library = startOrSkip(run, host);
        if (library == nullptr) return;
        const std::string listing = simhost::apiListing(*library);
        if (start == 0) {
            first = listing;
            run.data = listing;
            continue;
        }
        if (listing != first)
            run.find(Test::LifecycleRestart, {}, std::nullopt,
                     "the second start-up registered otherwise than the first (" + firstDifference(first, listing) +
                         "): its records depend on something that outlives the library (the process's "
                         "environment, a file, the time)");
        std::mt19937 random(run.options().seed);
        for (const simhost::Class* cls : library->classes)
            if (!cls->refused && !cls->extension) manyObjects(run, host, *cls, random);
    }
}

}  // namespace plughost::check
