// The hosts a plug-in is tried on (see host_scenarios.h).
#include "host_scenarios.h"

#include "dry_heap.h"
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
    char text[64];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

}  // namespace

int heapBudget(const HostConfig& config) {
    const HeapFailure& f = config.heapFailure;
    return f.any() && f.last == 0 && !f.afterStartUp ? static_cast<int>(f.first) - 1 : -1;
}

std::string heapFailureText(const HeapFailure& f) {
    if (f.afterStartUp && f.first == 1 && f.last == 0) return "runs dry once start-up has returned";
    const std::string after = f.afterStartUp ? " after start-up" : "";
    if (f.last == 0) {
        const std::uint32_t granted = f.first - 1;
        return "runs dry" + after + " after " + std::to_string(granted) + (granted == 1 ? " allocation" : " allocations");
    }
    if (f.first == f.last) return "fails the " + ordinal(f.first) + " allocation" + after;
    return "fails allocations " + std::to_string(f.first) + " to " + std::to_string(f.last) + after;
}

std::string HostScenario::describe() const {
    const HostConfig standard;
    if (config.heapFailure.any()) {
        const bool today = config.version && *config.version == *standard.version;
        std::string version = shortest(config.version.value_or(0.0));
        if (version.find_first_not_of("-0123456789") == std::string::npos) version += ".0";
        return std::string(today ? "a host" : "a host of version " + version) +
               " whose heap " + heapFailureText(config.heapFailure);
    }
    std::string out;
    const auto add = [&](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
    for (const std::string& entry : config.absent) add(entry + " absent");
    for (const auto& [entry, times] : config.nullFirst)
        add(entry + " answered null " + (times == 1 ? "once" : std::to_string(times) + " times") + " first");
    if (!config.version)
        add("no version (REALGetRBVersion absent)");
    else if (std::isnan(*config.version) || *config.version != *standard.version)
        add("version " + shortest(*config.version));
    if (config.newInstanceAnswersNil) add("PluginNewInstance answering nil");
    if (config.failPropertyReadAt > 0)
        add("property read " + std::to_string(config.failPropertyReadAt) + " failing");
    return out.empty() ? "every service, version " + std::to_string(static_cast<int>(*standard.version)) : out;
}

bool HostScenario::answersAtOnce(std::string_view entry) const {
    return ResolverAnswers{}.answers(std::string(entry), ResolverRules{config.absent, config.nullFirst, config.version.has_value()});
}

bool HostScenario::answersEver(std::string_view entry) const {
    return !config.absent.contains(std::string(entry)) && (entry != "REALGetRBVersion" || config.version.has_value());
}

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
    for (const DryHeap& dry : kDryHeaps) {
        HostScenario s{dry.name, {}};
        s.config.version = dry.version;
        s.config.heapFailure = dry.failure;
        out.push_back(s);
    }
    return out;
}

}  // namespace simhost
