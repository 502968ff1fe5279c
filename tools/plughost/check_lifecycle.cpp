// plughost check, group lifecycle: on the host with every service, the
// library started twice, each time afresh, and many objects of each class
// made and destroyed in an order drawn from --seed, as a program's objects
// come and go.
#include <random>
#include <sstream>

#include "check_groups.h"
#include "host_scenarios.h"
#include "plughost.h"

namespace plughost::check {

namespace {

using simhost::Ref;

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
// taken back; and every dead one whose data was written after it died.
void checkObjectsSince(GroupRun& run, simhost::Host& host, const std::string& where, std::size_t from) {
    std::size_t alive = 0, written = 0;
    std::string named;
    for (const simhost::ObjectMemory& m : host.objectMemory(from)) {
        if (m.dead) {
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
        run.find("lifecycle-objects", where, {},
                 "the data of " + std::to_string(written) + (written == 1 ? " object" : " objects") + " (" + named +
                     (written > 3 ? ", ..." : "") +
                     ") was written after it died: the library kept an object its destructor had let go");
    if (alive > 0)
        run.find("lifecycle-objects", where, {},
                 std::to_string(alive) + (alive == 1 ? " object" : " objects") +
                     " the library made stayed alive once every object of the class was gone");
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
                run.notTried("lifecycle-objects", cls.name + ": the host made no " + cls.name);
                break;
            }
            alive.push_back(o);
        } else {
            destroyOne();
        }
    }
    while (!alive.empty()) destroyOne();
    for (std::size_t i = faultsBefore; i < host.faults().size(); ++i)
        run.find("lifecycle-objects", cls.name, {}, "made and destroyed in random order: " + host.faults()[i].what);
    checkObjectsSince(run, host, cls.name, firstObject);
}

}  // namespace

void runLifecycleGroup(GroupRun& run, std::size_t) {
    const simhost::HostScenario scenario = simhost::hostScenarios().front();
    std::string first;
    for (int start = 0; start < 2; ++start) {
        simhost::Host host(scenario.config);
        const simhost::Library* library = nullptr;
        try {
            library = &host.load(run.path());
        } catch (const simhost::LoadError& e) {
            run.skipAll(std::string("the library does not start on the host with every service: ") + e.what());
            return;
        }
        const std::string listing = simhost::apiListing(*library);
        if (start == 0) {
            first = listing;
            continue;
        }
        if (listing != first)
            run.find("lifecycle-restart", {}, {},
                     "the second start-up registered otherwise than the first (" + firstDifference(first, listing) +
                         "): its records depend on something that outlives the library (the process's "
                         "environment, a file, the time)");
        std::mt19937 random(run.options().seed);
        for (const simhost::Class* cls : library->classes)
            if (!cls->refused && !cls->extension) manyObjects(run, host, *cls, random);
    }
}

}  // namespace plughost::check
