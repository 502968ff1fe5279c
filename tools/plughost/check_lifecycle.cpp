// plughost check, groups lifecycle and random: objects over time, on the
// host with every service.  lifecycle: the library started twice, each time
// afresh, and many objects of each class made and destroyed in an order
// drawn from --seed, as a program's objects come and go; and registered
// again on a host that places the instance data elsewhere.  random: sequences
// drawn from --seed that mix making, destroying and calling members.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#include "native_call.h"

#include "check_groups.h"
#include "host_scenarios.h"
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

// Every object the host made from the `from`-th on that is still alive,
// taken back; and every dead one whose data was written after it died, as
// findings of `test`.
void checkObjectsSince(GroupRun& run, Test test, simhost::Host& host, const Place& where, const std::string& context,
                       std::size_t from) {
    std::size_t alive = 0, written = 0;
    std::string named;
    for (const simhost::ObjectMemory& m : host.objectMemory(from)) {
        if (m.dead) {
            if (m.bytes == nullptr) continue;  // its pages gone: a write there faulted
            bool intact = true;
            for (std::size_t i = m.dataStart; i < m.size && intact; ++i) intact = m.bytes[i] == 0xDD;
            if (!intact && ++written <= 3) named += (named.empty() ? "" : ", ") + host.label(m.ref);
            continue;
        }
        ++alive;
        Ref o = m.ref;
        while (host.alive(o)) host.unlock(o);
    }
    if (written > 0)
        run.find(test, where, std::nullopt,
                 "the data of " + std::to_string(written) + (written == 1 ? " object" : " objects") + " (" + named +
                     (written > 3 ? ", ..." : "") +
                     ") was written after it died: the library kept an object its destructor had let go" + context);
    if (alive > 0)
        run.find(test, where, std::nullopt,
                 std::to_string(alive) + (alive == 1 ? " object" : " objects") +
                     " the library made stayed alive once every object of the class was gone" + context);
}

// Objects of `cls` made and destroyed in an order drawn from `random`.
void manyObjects(GroupRun& run, simhost::Host& host, const simhost::Class& cls, std::mt19937& random) {
    const std::size_t firstObject = host.objectMemory().size();
    const std::size_t faultsBefore = host.faults().size();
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
    for (std::size_t i = faultsBefore; i < host.faults().size(); ++i)
        run.find(Test::LifecycleObjects, classPlace(cls), std::nullopt,
                 "made and destroyed in random order: " + host.faults()[i].what);
    checkObjectsSince(run, Test::LifecycleObjects, host, classPlace(cls), {}, firstObject);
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
        for (const simhost::Member& m : cls->methods) {
            Ref o = fresh();
            if (o == nullptr) break;
            std::vector<Value> args;
            for (const simhost::Parameter& p : m.declaration.parameters) args.push_back(neutralArgument(p));
            const Place where{PlaceKind::Method, cls->name, m.index, m.declaration.text};
            try {
                answers.emplace_back(where, answerText(host, host.invoke(o, m, args)));
            } catch (const std::invalid_argument&) {
                // A member the host cannot call: members-return says so.
            }
            judgeWrites(o, where);
            host.unlock(o);
        }
        for (const simhost::Property& p : cls->properties) {
            if (p.getter == nullptr && !p.directGetter()) continue;
            Ref o = fresh();
            if (o == nullptr) break;
            const Place where{PlaceKind::Property, cls->name, p.index, p.name};
            try {
                answers.emplace_back(where, answerText(host, host.get(o, p.name)));
            } catch (const std::invalid_argument&) {
            }
            judgeWrites(o, where);
            host.unlock(o);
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
            library = &host.load(run.path());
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
// with arguments drawn from its declared types; every native call audited
// for the convention, every host fault found with the step that made it.
class Sequence : public simhost::NativeCallAudit {
public:
    Sequence(GroupRun& run, simhost::Host& host, const simhost::Library& library, std::uint32_t seed)
        : run_(run), host_(host), random_(seed), seed_(seed) {
        for (const simhost::Class* c : library.classes) {
            if (c->refused || c->extension) continue;
            classes_.push_back(c);
            for (const simhost::Member& m : c->methods)
                callables_.push_back({c, &m, false, {PlaceKind::Method, c->name, m.index, m.declaration.text}});
            for (const simhost::Member& m : c->sharedMethods)
                callables_.push_back({c, &m, true, {PlaceKind::SharedMethod, c->name, m.index, m.declaration.text}});
        }
        simhost::setNativeCallAudit(this);
    }
    ~Sequence() override { simhost::setNativeCallAudit(nullptr); }
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    void run() {
        if (classes_.empty()) return;
        const std::size_t firstObject = host_.objectMemory().size();
        for (step_ = 1; step_ <= kSequenceSteps; ++step_) {
            const std::size_t faultsBefore = host_.faults().size();
            where_ = {};
            const std::uint32_t choice = random_() % 4;
            if (choice == 0 && alive_.size() < kSequenceObjects)
                make(*classes_[random_() % classes_.size()]);
            else if (choice == 1 && !alive_.empty())
                destroy(random_() % alive_.size());
            else if (!callables_.empty())
                call(callables_[random_() % callables_.size()]);
            for (std::size_t i = faultsBefore; i < host_.faults().size(); ++i)
                run_.find(Test::RandomSequences, where_, std::nullopt, host_.faults()[i].what + " (" + at() + ")");
        }
        where_ = {};
        while (!alive_.empty()) destroy(alive_.size() - 1);
        checkObjectsSince(run_, Test::RandomSequences, host_, {}, " (--seed " + std::to_string(seed_) + ")", firstObject);
    }

    void called(const simhost::NativeCallEffects& effects) override {
        if (effects.stackKept() && effects.registersKept() && effects.x87Kept()) return;
        std::string breach = effects.stackBreach();
        for (const std::string& b : {effects.registerBreach(), effects.x87Breach()})
            if (!b.empty()) breach.append(breach.empty() ? "" : "; ").append(b);
        run_.find(Test::RandomSequences, where_, std::nullopt, breach + " (" + at() + ")");
    }

private:
    std::string at() const { return "--seed " + std::to_string(seed_) + ", step " + std::to_string(step_); }

    Ref make(const simhost::Class& cls) {
        where_ = Place{PlaceKind::Constructor, cls.name, 0, {}};
        Ref o = host_.newInstance(cls.name);
        if (o != nullptr) alive_.push_back(o);
        return o;
    }

    void destroy(std::size_t i) {
        const simhost::Class* cls = host_.classOf(alive_[i]);
        where_ = cls != nullptr ? Place{PlaceKind::Destructor, cls->name, 0, {}} : Place{};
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
        where_ = c.where;
        try {
            const Value answer = host_.invoke(self, *c.member, args);
            if (answer.kind == Kind::Reference && answer.ref != nullptr && host_.alive(answer.ref)) host_.unlock(answer.ref);
        } catch (const std::invalid_argument&) {
            // A member the host cannot call: members-return says so.
        }
        for (Ref o : owned)
            if (host_.alive(o)) host_.unlock(o);
    }

    GroupRun& run_;
    simhost::Host& host_;
    std::mt19937 random_;
    std::uint32_t seed_;
    int step_ = 0;
    Place where_;
    std::vector<const simhost::Class*> classes_;
    std::vector<Callable> callables_;
    std::vector<Ref> alive_;  // one reference each, the sequence's own
};

// The library started on `host`, the one with every service; when it does
// not start there, every test of the group is skipped and the answer is null.
const simhost::Library* startOrSkip(GroupRun& run, simhost::Host& host) {
    try {
        return &host.load(run.path());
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

void runRandomGroup(GroupRun& run, std::size_t) {
    const simhost::HostScenario scenario = simhost::hostScenarios().front();
    for (int r = 0; r < run.options().repeat; ++r) {
        simhost::Host host(scenario.config);
        const simhost::Library* library = startOrSkip(run, host);
        if (library == nullptr) return;
        Sequence(run, host, *library, run.options().seed + static_cast<std::uint32_t>(r)).run();
    }
}

void runLifecycleGroup(GroupRun& run, std::size_t part) {
    const simhost::HostScenario scenario = simhost::hostScenarios().front();
    if (part == 1) {
        if (!run.wants(Test::LifecycleRestart)) return;
        simhost::Host host(scenario.config);
        try {
            run.data = simhost::apiListing(host.load(run.path()));
        } catch (const simhost::LoadError& e) {
            run.notTried(Test::LifecycleRestart, std::string("the start-up in a fresh process: ") + e.what());
        }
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
