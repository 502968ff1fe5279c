// Every library against every way the host side can let it down: each entry
// absent, each answered null before an address, every kind of host version,
// no new instances, each of Calc's twelve property reads failing, and heaps
// that run dry, the library's own allocator imports redirected: after so
// many old-host method tables, for one or a stretch of them, and once its
// start-up has returned.  A heap that runs dry after so many tables is also
// met by a build of each library with a heap of its own (TightHeap).  In every case the
// library must load, register what the failing host still lets it register,
// answer from its members what a library on such a host should, cause no
// fault in the host and leave every reference count where it belongs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_baseline.h"
#include "deliverables.h"
#include "host_scenarios.h"
#include "simhost.h"
#include "tempora_model.h"

namespace {

using reliability::ModelledServices;
using reliability::TemporaModel;
using simhost::Host;
using simhost::HostConfig;
using simhost::Kind;
using simhost::Ref;
using simhost::Value;

using simhost::HostScenario;

struct Case {
    std::string library;
    HostScenario scenario;
    int tightHeap = -1;  // >= 0: the build with a heap of its own, granting that many tables
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.library << (c.tightHeap >= 0 ? "TightHeap " : " ") << c.scenario.name;
}

// ClassDefinitions a library registers, the extension included: the blocks
// of its baseline.
int registeredRecords(const std::string& library);

// Every deliverable of the build (deliverables.h) on every host of the
// shared table; a heap that runs dry after so many tables only while it
// still has tables to refuse, and then also in the build with a heap of its
// own, on the same host but for its heap.
std::vector<Case> cases() {
    std::vector<Case> out;
    for (const char* library : kDeliverables) {
        const int records = registeredRecords(library);
        for (HostScenario s : simhost::hostScenarios()) {
            const int budget = simhost::heapBudget(s.config);
            if (budget >= records) continue;
            // Every object in guarded memory: a run off its data, or a use
            // once it died, ends the test at the instruction.
            s.config.memoryGuard = simhost::MemoryGuard::After;
            out.push_back({library, s});
            if (budget < 0) continue;
            Case tight{library, s, budget};
            tight.scenario.config.heapFailure = {};
            out.push_back(tight);
        }
    }
    return out;
}

// ---- the registration a failing host still gets -------------------------------

int registeredRecords(const std::string& library) { return static_cast<int>(apiBaselineClasses(library).size()); }

// A record as the failing host takes it: read as an old host's, and
// refused when the record of its superclass never reached the host.
struct Registered {
    const BaselineClass* block;
    bool legacy;
    std::string refused;  // the host's reason, or empty
};

// The listing of the blocks as a host of that age reads them: an old host
// sees 12-byte method records, which carry no flags.
std::string listingOf(const std::string& library, const std::vector<Registered>& registered) {
    std::string out = "library " + library + "\n";
    for (const auto& [block, legacy, refused] : registered) {
        std::string header = block->header;
        const std::size_t age = header.find(" legacy=no");
        if (legacy && age != std::string::npos) header.replace(age, 10, " legacy=yes");
        if (!refused.empty()) header += " refused=\"" + refused + "\"";
        out += header + "\n";
        for (std::string line : block->lines) {
            const std::size_t flags = line.find(" flags=");
            if (legacy && line.rfind("  method ", 0) == 0 && flags != std::string::npos)
                line.replace(flags + 7, line.find(' ', flags + 1) - flags - 7, "-");
            out += line + "\n";
        }
    }
    return out;
}

// Native functions are numbered by first use, so a listing with records
// missing numbers them differently: compare what they are, not their numbers.
std::string withoutFunctionNumbers(const std::string& listing) {
    std::string out;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        out += listing[i];
        if (listing[i] == 'f' && i > 0 && listing[i - 1] == '=')
            while (i + 1 < listing.size() && listing[i + 1] >= '0' && listing[i + 1] <= '9') ++i;
    }
    return out;
}

// ---- the test ----------------------------------------------------------------------

class FaultMatrix : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const HostScenario& s = GetParam().scenario;
        const int tightHeap = GetParam().tightHeap;
        const std::string budget = tightHeap >= 0 ? std::to_string(tightHeap) : "";
#if defined(_WIN32)
        _putenv_s("TIGHT_HEAP_BUDGET", budget.c_str());
#else
        setenv("TIGHT_HEAP_BUDGET", budget.c_str(), 1);
#endif
        host = std::make_unique<Host>(s.config);
        services = std::make_unique<ModelledServices>(host->config());
        model = std::make_unique<TemporaModel>(host->config(), *services);
    }
    void TearDown() override {
        host.reset();
    }

    simhost::Library& load() {
        const Case& c = GetParam();
        const std::string path = c.tightHeap >= 0 ? simhost::testPluginPath(c.library + "TightHeap")
                                                  : simhost::pluginPath(c.library);
        simhost::Library& library = host->load(path);
        // The deliverables take their heap from the system alone.
        if (c.scenario.config.heapFailure.any()) {
#if defined(_WIN32)
            EXPECT_EQ(library.allocatorImports, std::vector<std::string>{"KERNEL32.dll!HeapAlloc"});
#else
            EXPECT_EQ(library.allocatorImports, std::vector<std::string>{"malloc"});
#endif
        }
        return library;
    }

    // Which records reach the host, and whether as old-host tables, as the
    // binding rules give it for this host.
    std::vector<Registered> expectedRegistration(const std::vector<BaselineClass>& blocks) {
        const HostScenario& s = GetParam().scenario;
        // The allocations that fail in start-up, counted from 1: one method
        // table each.
        simhost::HeapFailure failure = s.config.heapFailure;
        if (GetParam().tightHeap >= 0) failure = {static_cast<std::uint32_t>(GetParam().tightHeap) + 1, 0, false};
        std::vector<Registered> out;
        std::set<std::string> taken;  // the classes the host registered
        std::uint32_t tables = 0;
        for (const BaselineClass& b : blocks) {
            const bool entry = services->reaches(b.extension ? "PluginRegisterClassExtension" : "PluginRegisterClass");
            const double version = services->reaches("REALGetRBVersion") ? *s.config.version : 0.0;
            const bool legacy = version < kFirstHostWithMethodFlags;
            if (legacy && !failure.afterStartUp && failure.fails(++tables)) continue;  // no table: not handed over
            if (!entry) continue;
            const bool lostSuperclass = !b.superclass.empty() && !taken.contains(b.superclass);
            out.push_back({&b, legacy, lostSuperclass ? b.name + ": superclass " + b.superclass + " is not registered" : ""});
            if (!lostSuperclass && !b.extension) taken.insert(b.name);
        }
        return out;
    }

    // The counts the model predicts, and, apart from the model, the test's
    // own reference on each date (the first two watched objects) still there.
    void expectReferencesAsModelled(const std::vector<Ref>& objects, const std::string& step) {
        for (Ref o : objects)
            EXPECT_EQ(host->refCount(o), model->references(o)) << host->label(o) << " after " << step;
        for (std::size_t i = 0; i < 2 && i < objects.size(); ++i)
            EXPECT_GE(host->refCount(objects[i]), 1) << host->label(objects[i]) << " lost a reference after " << step;
    }

    void checkTempora(bool classRegistered, bool extensionRegistered);
    void checkInert(const simhost::Library& library);

    // Releases whatever is still alive (leaks that the host's failures make
    // unavoidable) so that the host ends empty, objects before dates.
    void releaseEverything() {
        for (int pass = 0; pass < 2; ++pass)
            for (Ref o : host->liveObjects()) {
                const simhost::Class* cls = host->classOf(o);
                const bool date = cls == nullptr || cls->library == nullptr;
                if (date != (pass == 1)) continue;
                while (host->alive(o)) host->unlock(o);
            }
    }

    std::unique_ptr<Host> host;
    std::unique_ptr<ModelledServices> services;
    std::unique_ptr<TemporaModel> model;
};

void FaultMatrix::checkTempora(bool classRegistered, bool extensionRegistered) {
    const simhost::Class* cls = host->findClass("DateDifferenceVKZ");
    ASSERT_EQ(cls != nullptr, classRegistered);
    Ref later = host->newDate(2001, 5, 10, 1, 2, 3);
    Ref earlier = host->newDate(1999, 12, 31, 23, 59, 59);
    model->noteDate(later, 2001, 5, 10, 1, 2, 3);
    model->noteDate(earlier, 1999, 12, 31, 23, 59, 59);
    // The test's own reference on each date: whatever the host lacks, the
    // plug-in never drops a reference it did not take, so the dates live on.
    for (Ref d : {later, earlier}) model->hold(d);
    std::vector<Ref> watched = {later, earlier};

    if (classRegistered) {
        Ref self = host->newInstance("DateDifferenceVKZ");
        ASSERT_NE(self, nullptr);
        model->newObject(self);
        watched.push_back(self);
        const struct {
            const char* step;
            Ref start, end;
        } calcs[] = {
            {"Calc(later, earlier)", later, earlier},
            {"Calc(earlier, later)", earlier, later},
            {"Calc(nil, earlier)", nullptr, earlier},
            {"Calc(earlier, nil)", earlier, nullptr},
            {"Calc(earlier, earlier)", earlier, earlier},
            {"Calc(later, earlier) again", later, earlier},
        };
        for (const auto& c : calcs) {
            const bool want = model->calc(self, c.start, c.end);
            EXPECT_EQ(host->call(self, "Calc", {Value::object(c.start), Value::object(c.end)}), Value::boolean(want))
                << c.step;
            const auto* data = reinterpret_cast<const DateDifferenceData*>(host->instanceData(self, *cls));
            EXPECT_EQ(reliability::compareDifference(*data, *model->object(self)), "") << c.step;
            expectReferencesAsModelled(watched, c.step);
        }
        EXPECT_EQ(host->callShared("DateDifferenceVKZ", "isLeapYear", {Value::of(2000)}), Value::boolean(true));
        EXPECT_EQ(host->callShared("DateDifferenceVKZ", "isLeapYear", {Value::of(1900)}), Value::boolean(false));
        model->release(self);
        host->unlock(self);
        expectReferencesAsModelled(watched, "destroying the object");
    }

    if (extensionRegistered) {
        const struct {
            const char* step;
            Ref receiver, end;
        } differences[] = {
            {"later.DifferenceVKZ(earlier)", later, earlier},
            {"earlier.DifferenceVKZ(nil)", earlier, nullptr},
        };
        for (const auto& d : differences) {
            const std::vector<Ref> before = host->liveObjects();
            const Value got = host->call(d.receiver, "DifferenceVKZ", {Value::object(d.end)});
            // The object the host made for the call, if any: the answer, or
            // one left alive where the host cannot take it back.
            Ref made = got.ref;
            for (Ref o : host->liveObjects())
                if (made == nullptr && std::find(before.begin(), before.end(), o) == before.end()) made = o;
            static int madeAndGone;
            Ref key = made != nullptr ? made : static_cast<Ref>(&madeAndGone);
            const bool hostMakesOne = classRegistered;
            const Ref want = model->difference(d.receiver, d.end, hostMakesOne ? key : nullptr);
            EXPECT_EQ(got.ref, want == key ? made : nullptr) << d.step;
            if (got.ref != nullptr) {
                const auto* data = reinterpret_cast<const DateDifferenceData*>(host->instanceData(got.ref, *cls));
                EXPECT_EQ(reliability::compareDifference(*data, *model->object(got.ref)), "") << d.step;
                EXPECT_EQ(host->refCount(got.ref), 1) << "the answer carries one reference, the caller's";
                model->release(got.ref);
                host->unlock(got.ref);
            }
            expectReferencesAsModelled(watched, d.step);
        }
    }

    // What is still alive is exactly what the model says a host with these
    // failures leaks; nothing else.
    for (Ref o : host->liveObjects()) {
        if (o == later || o == earlier) continue;
        EXPECT_GT(model->references(o), 0) << host->label(o) << " alive, but the model has it gone";
    }
}

void FaultMatrix::checkInert(const simhost::Library& library) {
    host->clearLog();
    for (const simhost::Class* c : library.classes) {
        if (c->extension || c->refused) continue;
        Ref self = host->newInstance(c->name);
        ASSERT_NE(self, nullptr) << c->name;
        for (const auto* table : {&c->methods, &c->sharedMethods}) {
            for (const simhost::Member& m : *table) {
                std::vector<Value> args;
                for (const simhost::Parameter& p : m.declaration.parameters) args.push_back(simhost::neutralValue(p.type));
                const Value got = host->invoke(m.shared ? nullptr : self, m, args);
                EXPECT_TRUE(got.isNeutral()) << c->name << " " << m.declaration.text << " answered " << simhost::toString(got);
                EXPECT_EQ(got.kind, m.declaration.resultType.empty() ? Kind::None : simhost::kindOfType(m.declaration.resultType))
                    << c->name << " " << m.declaration.text;
            }
        }
        host->unlock(self);
        EXPECT_FALSE(host->alive(self));
    }
    EXPECT_EQ(host->serviceCalls(), std::vector<std::string>{}) << "inert members call nothing of the host";
}

TEST_P(FaultMatrix, LibraryStartsRegistersAndAnswersWithoutFault) {
    const Case& c = GetParam();
    const std::vector<BaselineClass> blocks = apiBaselineClasses(c.library);
    ASSERT_FALSE(blocks.empty()) << "no API baseline " << apiBaselinePath(c.library);
    const auto expected = expectedRegistration(blocks);

    simhost::Library& library = load();

    // A host without a version, or whose resolver lacks the entry, never
    // served it: the library asked and was answered null.  (One that
    // answers null first may never get to serve a library of one class.)
    const HostConfig& hostOf = c.scenario.config;
    if (!hostOf.nullFirst.contains("REALGetRBVersion")) {
        const std::vector<std::string> started = host->serviceCalls();
        const bool versionServed = hostOf.version.has_value() && !hostOf.absent.contains("REALGetRBVersion");
        EXPECT_EQ(std::count(started.begin(), started.end(), "REALGetRBVersion()") != 0, versionServed);
    }

    // The library announces its version once, at start-up: when the first
    // request for the entry is answered.
    const HostConfig& config = c.scenario.config;
    const bool announces = simhost::ResolverAnswers{}.answers(
        "RegisterPluginVersion", simhost::ResolverRules{config.absent, config.nullFirst, config.version.has_value()});
    EXPECT_EQ(library.announcedVersion, announces ? static_cast<std::int32_t>(kPluginInterfaceVersion) : 0);
    // The host refuses only what lost its superclass to the failing heap.
    std::vector<std::string> refusals;
    for (const Registered& r : expected)
        if (!r.refused.empty()) refusals.push_back(library.name + ": " + r.refused);
    EXPECT_EQ(host->refusals(), refusals);
    // A host that takes no announcement leaves every record's format
    // version unmatched; nothing else may be amiss.
    std::string violations;
    for (const simhost::Finding& v : simhost::validate(library)) {
        const bool refusedAsExpected = v.rule == simhost::Rule::RegistrationRefused &&
                                       std::any_of(refusals.begin(), refusals.end(), [&](const std::string& r) {
                                           return r.find(v.reason.substr(v.reason.find(' ') + 1)) != std::string::npos;
                                       });
        if (refusedAsExpected) continue;
        if (announces || v.reason.find("announced no version") == std::string::npos) violations += v.toString() + "\n";
    }
    EXPECT_EQ(violations, "");

    std::string listing = simhost::apiListing(library);
    listing.replace(0, listing.find('\n'), "library " + c.library);  // the tight-heap build's file name
    std::string want = listingOf(c.library, expected);
    if (expected.size() != blocks.size()) {
        listing = withoutFunctionNumbers(listing);
        want = withoutFunctionNumbers(want);
    }
    EXPECT_EQ(listing, want);

    if (c.library == "Tempora") {
        bool classRegistered = false, extensionRegistered = false;
        for (const Registered& r : expected) (r.block->extension ? extensionRegistered : classRegistered) = true;
        checkTempora(classRegistered, extensionRegistered);
    } else {
        checkInert(library);
    }

    releaseEverything();
    EXPECT_EQ(host->liveObjects().size(), 0u);
    std::string faults;
    for (const simhost::Fault& f : host->faults()) faults += f.what + "\n";
    EXPECT_EQ(faults, "");
}

INSTANTIATE_TEST_SUITE_P(AllLibraries, FaultMatrix, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return info.param.library + (info.param.tightHeap >= 0 ? "TightHeap_" : "_") +
                                    info.param.scenario.name;
                         });

}  // namespace
