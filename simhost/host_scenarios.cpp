// The hosts a plug-in is tried on (see host_scenarios.h).
#include "host_scenarios.h"

#include "resolver_rules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace simhost {

namespace {

// The shortest decimal that reads back as `v`: "5.9", "5.8999999999999995".
std::string shortest(double v) {
    // Enough for the longest result: 17 digits with sign, point and exponent take fewer than 30
    // characters.
    char text[64];
    // Tries ever more digits until the text reads back equal. Seventeen digits are enough for a
    // finite double; a NaN equals nothing, so its loop runs to the end and keeps the last text.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

}  // namespace

std::string HostScenario::describe() const {
    // A heap scenario is described by its budget alone and returns here; the version in this text
    // must match the one hostScenarios gives such hosts.
    if (heapBudget >= 0)
        return "a host of version 5.0 whose heap runs dry after " + std::to_string(heapBudget) +
               (heapBudget == 1 ? " method table" : " method tables");
    std::string out;
    const auto add = [&](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
    for (const std::string& entry : config.absent) add(entry + " absent");
    for (const auto& [entry, times] : config.nullFirst)
        add(entry + " answered null " + (times == 1 ? "once" : std::to_string(times) + " times") + " first");
    // The default configuration serves as the yardstick: a version equal to its version is left
    // out of the description.
    const HostConfig standard;
    if (!config.version)
        add("no version (REALGetRBVersion absent)");
    else if (std::isnan(*config.version) || *config.version != *standard.version)
        add("version " + shortest(*config.version));
    if (config.newInstanceAnswersNil) add("PluginNewInstance answering nil");
    if (config.failPropertyReadAt > 0)
        add("property read " + std::to_string(config.failPropertyReadAt) + " failing");
    // Nothing differs from the default, so the full host is named, with its version cut to a whole
    // number.
    return out.empty() ? "every service, version " + std::to_string(static_cast<int>(*standard.version)) : out;
}

bool HostScenario::answersAtOnce(std::string_view entry) const {
    // A fresh ResolverAnswers has counted no earlier requests, so this asks about the first one,
    // where an entry listed in nullFirst still gets its null.
    return ResolverAnswers{}.answers(std::string(entry), ResolverRules{config.absent, config.nullFirst, config.version.has_value()});
}

bool HostScenario::answersEver(std::string_view entry) const {
    // nullFirst plays no part, since those nulls are used up after some requests. The version
    // entry needs config.version as well as not being absent.
    return !config.absent.contains(std::string(entry)) && (entry != "REALGetRBVersion" || config.version.has_value());
}

// Builds 25 hosts plus two for each service: one full, seven versions, one nil instance, twelve
// failing reads and four heap budgets.
std::vector<HostScenario> hostScenarios() {
    std::vector<HostScenario> out;
    out.push_back({"every_entry", {}});
    for (const char* entry : kHostServices) {
        HostScenario absent{std::string("absent_") + entry, {}};
        absent.config.absent.insert(entry);
        out.push_back(absent);
        HostScenario late{std::string("null_first_") + entry, {}};
        late.config.nullFirst[entry] = 1;
        out.push_back(late);
    }
    // nextafter gives the largest double below the threshold, so the two first rows sit on either
    // side of the boundary with nothing between them.
    const std::pair<const char*, std::optional<double>> versions[] = {
        {"version_first_with_flags", kFirstHostWithMethodFlags},
        {"version_just_below_flags", std::nextafter(kFirstHostWithMethodFlags, 0.0)},
        {"version_0", 0.0},
        {"version_negative", -3.5},
        {"version_nan", std::numeric_limits<double>::quiet_NaN()},
        {"version_infinity", std::numeric_limits<double>::infinity()},
        {"version_absent", std::nullopt},
    };
    for (const auto& [name, version] : versions) {
        HostScenario s{name, {}};
        s.config.version = version;
        out.push_back(s);
    }
    HostScenario nil{"new_instance_nil", {}};
    nil.config.newInstanceAnswersNil = true;
    out.push_back(nil);
    // Counting starts at 1 because describe() takes 0 as no failing read.
    for (int read = 1; read <= kFailingPropertyReads; ++read) {
        // Appended, not concatenated: GCC 12 warns falsely of overlapping
        // copies in the inlined "literal" + std::string.
        std::string name = "property_read_";
        name += std::to_string(read);
        name += "_fails";
        HostScenario s{name, {}};
        s.config.failPropertyReadAt = read;
        out.push_back(s);
    }
    for (const int budget : kHeapBudgets) {
        std::string name = "heap_runs_dry_after_";
        name += std::to_string(budget);
        HostScenario s{name, {}};
        // Version 5.0 is also written out in describe(), so change both together.
        s.config.version = 5.0;
        s.heapBudget = budget;
        out.push_back(s);
    }
    return out;
}

}  // namespace simhost
