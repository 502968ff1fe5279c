// plughost check, group hosts: start-up on every host of the shared table
// (host_scenarios.h), each judged against start-up on the host with every
// service: no fault, what that host allows registered in the form it reads,
// and interface version 9 announced.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "check_groups.h"
#include "dry_heap.h"
#include "host_scenarios.h"
#include "plughost.h"

namespace plughost::check {

namespace {

using simhost::HostScenario;

// One record of the listing: its header line and its member lines.
struct Block {
    std::string name;  // "class NSImageVKZ", "extension Date"
    std::string text;  // every line, function numbers left out
};

// What start-up on one host gave.
struct Startup {
    std::string failed;  // why it did not start; empty when it did
    std::int32_t announced = 0;
    std::vector<Block> blocks;
    std::set<std::string> violations;
    std::vector<std::string> faults, refusals;
    // On a host whose heap runs dry: the library imports no allocator the
    // host can reach, or an allocation failed while it started.
    bool outOfReach = false, allocationFailed = false;
};

// Native functions are numbered by first use, so a listing with records
// missing numbers them differently: what they are is compared, not their
// numbers.
std::string withoutFunctionNumbers(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        out += line[i];
        if (line[i] == 'f' && i > 0 && line[i - 1] == '=')
            while (i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') ++i;
    }
    return out;
}

std::vector<Block> blocksOf(const std::string& listing) {
    std::vector<Block> blocks;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("class ", 0) == 0 || line.rfind("extension ", 0) == 0) {
            const auto second = line.find(' ', line.find(' ') + 1);
            blocks.push_back({line.substr(0, second), {}});
        }
        if (!blocks.empty()) blocks.back().text += withoutFunctionNumbers(line) + "\n";
    }
    return blocks;
}

// The block without its header line's refusal, when that is one of `refusals`.
std::string withoutRefusal(const std::string& text, const std::set<std::string>& refusals) {
    const std::size_t end = text.find('\n');
    const std::size_t at = text.rfind(" refused=\"", end);
    if (at == std::string::npos || end == std::string::npos) return text;
    const std::string refusal = text.substr(at + 10, end - at - 11);
    return refusals.contains(refusal) ? text.substr(0, at) + text.substr(end) : text;
}

// The block as a host below 5.9 reads it: 12-byte method records, without flags.
std::string asOldHostReads(const std::string& block) {
    std::istringstream in(block);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::size_t age = line.find(" legacy=no");
        if (age != std::string::npos && line.rfind("  ", 0) != 0) line.replace(age, 10, " legacy=yes");
        const std::size_t flags = line.find(" flags=");
        if (line.rfind("  method ", 0) == 0 && flags != std::string::npos)
            line.replace(flags + 7, line.find(' ', flags + 1) - flags - 7, "-");
        out += line + "\n";
    }
    return out;
}

Startup startOn(const std::string& path, const HostScenario& scenario) {
    Startup s;
    simhost::Host host(scenario.config);
    const simhost::Library* library = nullptr;
    try {
        library = &host.load(path);
    } catch (const simhost::LoadError& e) {
        s.failed = e.what();
        return s;
    }
    s.announced = library->announcedVersion;
    s.blocks = blocksOf(simhost::apiListing(*library));
    s.outOfReach = scenario.config.heapFailure.any() && library->allocatorImports.empty();
    s.allocationFailed = simhost::lastDryHeapFailure().failures > 0;
    // A host that answers the first request for PluginRegisterClass with null
    // loses the class that request was for, and a library whose allocation
    // failed may hand over no record it could not build; when that is a
    // superclass, the host itself refuses the subclasses after it, as it
    // must.  Those refusals are the host's, not the library's.
    std::set<std::string> lost;
    if (!scenario.answersAtOnce("PluginRegisterClass") || s.allocationFailed)
        for (const simhost::Class* c : library->classes)
            if (c->refused && !c->extension && !c->superclassName.empty() &&
                c->refusal == c->name + ": superclass " + c->superclassName + " is not registered")
                lost.insert(c->refusal);
    for (Block& b : s.blocks) b.text = withoutRefusal(b.text, lost);
    for (const simhost::Finding& f : simhost::validate(*library))
        if (f.rule != simhost::Rule::RegistrationRefused || !lost.contains(f.reason.substr(f.reason.find(' ') + 1)))
            s.violations.insert(f.toString());
    for (const simhost::Fault& f : host.faults()) s.faults.push_back(f.what);
    for (const std::string& r : host.refusals())
        if (!lost.contains(r.substr(std::min(r.size(), library->name.size() + 2)))) s.refusals.push_back(r);
    return s;
}

nlohmann::json toJson(const Startup& s) {
    nlohmann::json blocks = nlohmann::json::array();
    for (const Block& b : s.blocks) blocks.push_back({b.name, b.text});
    return {{"failed", s.failed}, {"announced", s.announced}, {"blocks", blocks}, {"violations", s.violations}, {"faults", s.faults}, {"refusals", s.refusals}, {"outOfReach", s.outOfReach}, {"allocationFailed", s.allocationFailed}};
}

Startup fromJson(const nlohmann::json& j) {
    Startup s;
    s.failed = j["failed"];
    s.announced = j["announced"];
    for (const nlohmann::json& b : j["blocks"]) s.blocks.push_back({b[0], b[1]});
    s.violations = j["violations"].get<std::set<std::string>>();
    s.faults = j["faults"].get<std::vector<std::string>>();
    s.refusals = j["refusals"].get<std::vector<std::string>>();
    s.outOfReach = j["outOfReach"];
    s.allocationFailed = j["allocationFailed"];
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
    const auto fresh = [](const std::vector<std::string>& now, const std::vector<std::string>& before) {
        std::vector<std::string> out;
        for (const std::string& x : now)
            if (std::find(before.begin(), before.end(), x) == before.end()) out.push_back(x);
        return out;
    };
    for (const std::string& f : fresh(s.faults, reference.faults))
        find(Test::HostsStart, "start-up made a host fault: " + f);
    for (const std::string& r : fresh(s.refusals, reference.refusals))
        find(Test::HostsStart, "the host refused a class: " + r);

    const bool announceHeard = scenario.answersAtOnce("RegisterPluginVersion");
    if (s.announced != 0 && s.announced != static_cast<std::int32_t>(kPluginInterfaceVersion))
        find(Test::HostsVersion, "announced interface version " + std::to_string(s.announced) + ", not " +
                                     std::to_string(kPluginInterfaceVersion));
    else if (announceHeard && s.announced == 0)
        find(Test::HostsVersion, "announced no interface version, though the host answered RegisterPluginVersion");

    const Form form = formOf(scenario);
    for (const Block& b : s.blocks) {
        const auto ref = std::find_if(reference.blocks.begin(), reference.blocks.end(),
                                      [&](const Block& r) { return r.name == b.name; });
        if (ref == reference.blocks.end()) {
            find(Test::HostsRegistration, "registered " + b.name + ", which it does not register on a host with every service");
            continue;
        }
        const bool asRecent = b.text == ref->text, asOld = b.text == asOldHostReads(ref->text);
        if (form == Form::Old && !asOld)
            find(Test::HostsRegistration, b.name + (asRecent ? ": registered 16-byte method records, which this host reads as 12-byte ones"
                                                             : ": registered otherwise than on the host with every service"));
        else if (form == Form::Recent && !asRecent)
            find(Test::HostsRegistration, b.name + (asOld ? ": read as 12-byte method records by a host of 5.9 or later: the library registered "
                                                            "without asking REALGetRBVersion since its last registration"
                                                          : ": registered otherwise than on the host with every service"));
        else if (form == Form::Either && !asRecent && !asOld)
            find(Test::HostsRegistration, b.name + ": registered otherwise than on the host with every service");
    }
    for (const Block& r : reference.blocks) {
        const bool extension = r.name.rfind("extension ", 0) == 0;
        const char* entry = extension ? "PluginRegisterClassExtension" : "PluginRegisterClass";
        if (!scenario.answersAtOnce(entry)) continue;  // a library that asked once may give up
        if (s.allocationFailed) continue;              // or one whose heap gave it nothing to build the record with
        const bool present = std::any_of(s.blocks.begin(), s.blocks.end(), [&](const Block& b) { return b.name == r.name; });
        if (!present) find(Test::HostsRegistration, "did not register " + r.name + ", which this host allows");
    }
    for (const std::string& v : s.violations) {
        if (reference.violations.contains(v)) continue;
        if (!announceHeard && v.find("announced no version") != std::string::npos) continue;
        find(Test::HostsRegistration, v);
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
    run.data = toJson(startOn(run.path(), scenario)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void judgeHosts(GroupRun& run, const std::vector<std::string>& startups) {
    const std::vector<HostScenario> scenarios = simhost::hostScenarios();
    if (startups.empty() || startups.front().empty()) return;  // the first part did not finish: its test says why
    const Startup reference = fromJson(nlohmann::json::parse(startups.front()));
    if (!reference.failed.empty()) {
        run.skipAll("the library does not start on the host with every service: " + reference.failed);
        return;
    }
    for (std::size_t i = 0; i < startups.size() && i < scenarios.size(); ++i)
        if (!startups[i].empty())
            judge(run, static_cast<std::uint16_t>(i), scenarios[i], reference, fromJson(nlohmann::json::parse(startups[i])));
}

}  // namespace plughost::check
