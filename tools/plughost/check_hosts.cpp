// plughost check, group hosts: start-up on every host of the shared table
// (host_scenarios.h), each judged against start-up on the host with every
// service: no fault, what that host allows registered in the form it reads,
// and interface version 9 announced.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "check_groups.h"
#include "codec.h"
#include "dry_heap.h"
#include "host_scenarios.h"
#include "plughost.h"
#include "records.h"

namespace plughost::check {

namespace {

using simhost::HostScenario;
using simhost::Rule;

// ---- a start-up, as the host read it --------------------------------------------

// What a function slot of a record holds, which is what the host does with
// it: where the code lies differs from one load to the next.
std::uint64_t slotOf(const void* function) {
    if (function == nullptr) return 0;
    return function == reinterpret_cast<const void*>(DIRECT_ACCESS) ? 1 : 2;
}

// Every word of a record by its field table: numbers as they are, a
// function by what its slot holds, a table pointer by whether there is one;
// its strings come with what the host read of them.
template <class Record>
void encodeWords(Encoder& out, const Record& words) {
    for (const RecordField& field : recordFields<Record>()) {
        const std::uint32_t word = recordWord(words, field);
        switch (field.kind) {
        case FieldKind::Function: out.number(slotOf(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(word)))); break;
        case FieldKind::Pointer: out.flag(word != 0); break;
        case FieldKind::String: break;
        case FieldKind::Word:
        case FieldKind::Flags:
        case FieldKind::Count:
        case FieldKind::Reserved: out.number(word); break;
        }
    }
}

void encodeString(Encoder& out, const simhost::PluginString& s) {
    out.number(static_cast<std::uint64_t>(s.state));
    out.text(s.text);
}

// One class as the host read it at registration: its records, each as the
// bytes of its words, compared as they are; the method records' flags
// apart, since a host below 5.9 reads 12-byte records without them (and
// says so by `legacy`); and why the host refused it, if it did.
struct ClassRead {
    bool extension = false;
    std::string name;  // as the host named it
    simhost::RefusalCause refusal = simhost::RefusalCause::None;
    bool legacy = false;
    std::vector<std::string> records;  // the class's own, then each of its tables' in order
    std::vector<std::uint64_t> methodFlags;

    std::string title() const { return (extension ? "extension " : "class ") + name; }
};

ClassRead readOf(const simhost::Class& c) {
    const simhost::DefinitionRead& read = c.definition;
    ClassRead out;
    out.extension = c.extension;
    out.name = c.name;
    out.refusal = c.refusalCause;
    out.legacy = c.legacyMethods;
    const auto record = [&](auto&& fill) {
        Encoder e;
        fill(e);
        out.records.push_back(e.take());
    };
    record([&](Encoder& e) {
        encodeWords(e, read.words);
        encodeString(e, read.className);
        encodeString(e, read.superclassName);
    });
    for (const simhost::PropertyRead& p : read.properties)
        record([&](Encoder& e) {
            encodeWords(e, p.words);
            encodeString(e, p.name);
            encodeString(e, p.type);
        });
    for (const std::vector<simhost::MethodRead>* table : {&read.methods, &read.sharedMethods})
        for (const simhost::MethodRead& m : *table) {
            record([&](Encoder& e) {
                e.number(table == &read.methods ? 0 : 1);
                e.number(slotOf(reinterpret_cast<const void*>(m.words.function)));
                e.number(slotOf(reinterpret_cast<const void*>(m.words.setter)));
                encodeString(e, m.declaration);
                if (table == &read.sharedMethods) e.number(m.words.flags);  // read whole by every host
            });
            if (table == &read.methods && !c.legacyMethods) out.methodFlags.push_back(m.words.flags);
        }
    for (const simhost::EventRead& ev : read.events)
        record([&](Encoder& e) {
            encodeWords(e, ev.words);
            encodeString(e, ev.declaration);
        });
    for (std::size_t i = 0; i < read.constants.size(); ++i)
        record([&](Encoder& e) {
            encodeWords(e, read.constants[i].words);
            encodeString(e, read.constants[i].declaration);
            e.number(i < c.constants.size() ? static_cast<std::uint64_t>(c.constants[i].value) : 0);
        });
    return out;
}

// A class as one of 5.9 or later reads it would read on a host below 5.9.
ClassRead asOldHostReads(ClassRead c) {
    c.legacy = true;
    c.methodFlags.clear();
    return c;
}

bool sameRecords(const ClassRead& a, const ClassRead& b) {
    return a.legacy == b.legacy && a.records == b.records && a.methodFlags == b.methodFlags;
}

// A finding of the validator or a fault of the host, as data to compare.
struct Said {
    Check check;
    simhost::Place place;
    std::string what;
    std::string same;  // what two of them are compared by, when not `what`
    bool operator==(const Said& o) const {
        return check == o.check && place.kind == o.place.kind && place.className == o.place.className &&
               place.index == o.place.index && place.member == o.place.member &&
               (same.empty() ? what : same) == (o.same.empty() ? o.what : o.same);
    }
};

// What start-up on one host gave.
struct Startup {
    std::string failed;  // why it did not start; empty when it did
    std::int32_t announced = 0;
    std::vector<ClassRead> classes;
    std::vector<Said> violations, faults, refusals;
    // On a host whose heap runs dry: the library imports no allocator the
    // host can reach, or an allocation failed while it started.
    bool outOfReach = false, allocationFailed = false;
};

Startup startOn(const GroupRun& run, const HostScenario& scenario) {
    Startup s;
    simhost::Host host(scenario.config);
    const simhost::Library* library = nullptr;
    try {
        library = &run.load(host);
    } catch (const simhost::LoadError& e) {
        s.failed = e.what();
        return s;
    }
    s.announced = library->announcedVersion;
    s.outOfReach = scenario.config.heapFailure.any() && library->allocatorImports.empty();
    s.allocationFailed = simhost::lastDryHeapFailure().failures > 0;
    // A host that answers the first request for PluginRegisterClass with null
    // loses the class that request was for, and a library whose allocation
    // failed may hand over no record it could not build; when that is a
    // superclass, the host itself refuses the subclasses after it, as it
    // must.  Those refusals are the host's, not the library's.
    const bool losesOne = !scenario.answersAtOnce("PluginRegisterClass") || s.allocationFailed;
    const auto lost = [&](const simhost::Class& c) {
        return losesOne && c.refused && !c.extension && c.refusalCause == simhost::RefusalCause::SuperclassMissing;
    };
    for (const simhost::Class* c : library->classes) {
        ClassRead read = readOf(*c);
        if (lost(*c)) read.refusal = simhost::RefusalCause::None;
        s.classes.push_back(std::move(read));
        if (c->refused && !lost(*c)) s.refusals.push_back({Rule::RegistrationRefused, {simhost::PlaceKind::Class, c->name, 0, {}}, c->refusal, {}});
    }
    for (const simhost::Finding& f : simhost::validate(*library)) {
        bool refusedAsLost = false;
        for (const simhost::Class* c : library->classes) refusedAsLost = refusedAsLost || (c->name == f.place.className && lost(*c));
        if (f.rule == Rule::RegistrationRefused && refusedAsLost) continue;
        s.violations.push_back({f.rule, f.place, f.reason, {}});
    }
    // A fault of one object is the same fault on each host, wherever the
    // object lay: an unknown object goes by its address, which differs from
    // one load to the next.
    for (const simhost::Fault& f : host.faults()) {
        std::string same;
        if (f.object != nullptr && host.classOf(f.object) == nullptr) {
            const std::string label = host.label(f.object);
            if (const std::size_t at = f.what.rfind(label); at != std::string::npos)
                same = std::string(f.what).replace(at, label.size(), "?");
        }
        s.faults.push_back({Rule::HostProtocol, f.place, f.what, same});
    }
    return s;
}

void encodeSaid(Encoder& out, const std::vector<Said>& list) {
    out.number(list.size());
    for (const Said& said : list) {
        out.number(said.check.code());
        out.place(said.place);
        out.text(said.what);
        out.text(said.same);
    }
}

std::vector<Said> decodeSaid(Decoder& in) {
    std::vector<Said> out;
    for (std::uint64_t i = 0, n = in.number(); i < n; ++i) {
        const Check check = in.check();
        simhost::Place place = in.place();
        std::string what = in.text();
        out.push_back({check, std::move(place), std::move(what), in.text()});
    }
    return out;
}

std::string encoded(const Startup& s) {
    Encoder out;
    out.text(s.failed);
    out.number(static_cast<std::uint32_t>(s.announced));
    out.number(s.classes.size());
    for (const ClassRead& c : s.classes) {
        out.flag(c.extension);
        out.text(c.name);
        out.number(static_cast<std::uint64_t>(c.refusal));
        out.flag(c.legacy);
        out.texts(c.records);
        out.number(c.methodFlags.size());
        for (const std::uint64_t f : c.methodFlags) out.number(f);
    }
    encodeSaid(out, s.violations);
    encodeSaid(out, s.faults);
    encodeSaid(out, s.refusals);
    out.flag(s.outOfReach);
    out.flag(s.allocationFailed);
    return out.take();
}

Startup decoded(const std::string& data) {
    Decoder in(data);
    Startup s;
    s.failed = in.text();
    s.announced = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.below(std::uint64_t{1} << 32)));
    for (std::uint64_t i = 0, n = in.number(); i < n; ++i) {
        ClassRead c;
        c.extension = in.flag();
        c.name = in.text();
        c.refusal = static_cast<simhost::RefusalCause>(in.below(static_cast<std::uint64_t>(simhost::RefusalCause::NotWritable) + 1));
        c.legacy = in.flag();
        c.records = in.texts();
        for (std::uint64_t j = 0, m = in.number(); j < m; ++j) c.methodFlags.push_back(in.number());
        s.classes.push_back(std::move(c));
    }
    s.violations = decodeSaid(in);
    s.faults = decodeSaid(in);
    s.refusals = decodeSaid(in);
    s.outOfReach = in.flag();
    s.allocationFailed = in.flag();
    return s;
}

enum class Form {
    Old,     // 12-byte method records
    Recent,  // 16-byte ones
    Either,  // the library may have asked again after a null answer
};

Form formOf(const HostScenario& scenario) {
    const auto& c = scenario.config;
    if (!scenario.answersEver("REALGetRBVersion")) return Form::Old;
    if (*c.version < kFirstHostWithMethodFlags) return Form::Old;  // NaN is not below
    return scenario.answersAtOnce("REALGetRBVersion") ? Form::Recent : Form::Either;
}

void judge(GroupRun& run, std::uint16_t host, const HostScenario& scenario, const Startup& reference, const Startup& s) {
    const auto find = [&](Test test, const std::string& reason) { run.find(test, {}, host, reason); };
    if (s.outOfReach) return noteOutOfReach(run);
    if (!s.failed.empty()) return find(Test::HostsStart, "did not start: " + s.failed);
    // What start-up does wrong on the host with every service is lint's to
    // report; here what a host that lacks something brings on.
    const auto fresh = [](const std::vector<Said>& now, const std::vector<Said>& before) {
        std::vector<const Said*> out;
        for (const Said& x : now)
            if (std::find(before.begin(), before.end(), x) == before.end()) out.push_back(&x);
        return out;
    };
    for (const Said* f : fresh(s.faults, reference.faults))
        find(Test::HostsStart, "start-up made a host fault: " + f->what);
    for (const Said* r : fresh(s.refusals, reference.refusals)) find(Test::HostsStart, "the host refused a class: " + r->what);

    const bool announceHeard = scenario.answersAtOnce("RegisterPluginVersion");
    if (s.announced != 0 && s.announced != static_cast<std::int32_t>(kPluginInterfaceVersion))
        find(Test::HostsVersion, "announced interface version " + std::to_string(s.announced) + ", not " +
                                     std::to_string(kPluginInterfaceVersion));
    else if (announceHeard && s.announced == 0)
        find(Test::HostsVersion, "announced no interface version, though the host answered RegisterPluginVersion");

    const Form form = formOf(scenario);
    const auto sameClass = [](const ClassRead& a, const ClassRead& b) { return a.extension == b.extension && a.name == b.name; };
    for (const ClassRead& c : s.classes) {
        const auto ref = std::find_if(reference.classes.begin(), reference.classes.end(),
                                      [&](const ClassRead& r) { return sameClass(r, c); });
        if (ref == reference.classes.end()) {
            find(Test::HostsRegistration, "registered " + c.title() + ", which it does not register on a host with every service");
            continue;
        }
        const bool asRecent = sameRecords(c, *ref), asOld = sameRecords(c, asOldHostReads(*ref));
        if (form == Form::Old && !asOld)
            find(Test::HostsRegistration, c.title() + (asRecent ? ": registered 16-byte method records, which this host reads as 12-byte ones"
                                                                : ": registered otherwise than on the host with every service"));
        else if (form == Form::Recent && !asRecent)
            find(Test::HostsRegistration, c.title() + (asOld ? ": read as 12-byte method records by a host of 5.9 or later: the library registered "
                                                               "without asking REALGetRBVersion since its last registration"
                                                             : ": registered otherwise than on the host with every service"));
        else if (form == Form::Either && !asRecent && !asOld)
            find(Test::HostsRegistration, c.title() + ": registered otherwise than on the host with every service");
    }
    for (const ClassRead& r : reference.classes) {
        const char* entry = r.extension ? "PluginRegisterClassExtension" : "PluginRegisterClass";
        if (!scenario.answersAtOnce(entry)) continue;  // a library that asked once may give up
        if (s.allocationFailed) continue;              // or one whose heap gave it nothing to build the record with
        const bool present = std::any_of(s.classes.begin(), s.classes.end(), [&](const ClassRead& c) { return sameClass(c, r); });
        if (!present) find(Test::HostsRegistration, "did not register " + r.title() + ", which this host allows");
    }
    for (const Said* v : fresh(s.violations, reference.violations)) {
        // A library told no version by the host announces none, and its records say so.
        if (!announceHeard && s.announced == 0 && v->check == Rule::RecordFormatVersion) continue;
        Finding f;
        f.check = Test::HostsRegistration;
        f.place = v->place;
        f.hosts.push_back(host);
        f.reason = v->what + " [" + v->check.id() + "]";
        run.find(std::move(f));
    }
}

}  // namespace

void noteOutOfReach(GroupRun& run) {
    const std::string hosts = std::to_string(std::size(simhost::kDryHeaps));
    for (TestResult* t : run.tests())
        run.notTried(t->test->check, "the " + hosts +
                                         " hosts whose heap runs dry: the library imports no allocator that the host "
                                         "can make fail (it brings its own, linked in)");
}

bool outOfDryHeapsReach(GroupRun& run, const HostScenario& host, const simhost::Library& library) {
    if (!host.config.heapFailure.any() || !library.allocatorImports.empty()) return false;
    noteOutOfReach(run);
    return true;
}

void runHostGroup(GroupRun& run, std::size_t host) {
    const HostScenario scenario = hostOf(run, host);
    run.data = encoded(startOn(run, scenario));
}

void judgeHosts(GroupRun& run, const std::vector<std::string>& startups) {
    const std::vector<HostScenario> scenarios = simhost::hostScenarios();
    if (startups.empty() || startups.front().empty()) return;  // the first part did not finish: its test says why
    const Startup reference = decoded(startups.front());
    if (!reference.failed.empty()) {
        run.skipAll("the library does not start on the host with every service: " + reference.failed);
        return;
    }
    for (std::size_t i = 0; i < startups.size() && i < scenarios.size(); ++i)
        if (!startups[i].empty())
            judge(run, static_cast<std::uint16_t>(i), scenarios[i], reference, decoded(startups[i]));
}

}  // namespace plughost::check
