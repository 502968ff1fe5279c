// The hosts a plug-in is tried on (see host_scenarios.h).
#include "host_scenarios.h"

#include "dry_heap.h"
#include "resolver_rules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>

namespace simhost {

// Builds the table of simulated hosts a plug-in is tried on, and puts one host or a set of them
// into words. hostScenarios() starts from default configurations and changes what sets a host
// apart; describe() words a single host by comparing it with a default HostConfig. describeHosts()
// takes table indices, tries the short phrases for whole classes first, and otherwise passes the
// set to groupsOf(), which sorts hosts by apartOf() and leaves the version group to
// versionWords(). The wording leans on the table's order and on the shape hostScenarios() gives
// it, so change the two together.
std::string shortestDecimal(double v) {
    char text[64];
    // Precision grows until the text reads back as the same double; 17 significant digits are
    // enough for any finite one. 5.9 fails as "6" and stops at two digits. NaN equals nothing, so
    // it runs through to 17 and keeps the text "nan".
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

// A budget can express just one kind of failure: dry from start-up on, with no end (last is 0). As
// first numbers the first failing allocation from 1, {3, 0, false} grants 2 and {1, 0, false}
// grants 0, while {1, 1, false} recovers and gives -1.
int heapBudget(const HostConfig& config) {
    const HeapFailure& f = config.heapFailure;
    return f.any() && f.last == 0 && !f.afterStartUp ? static_cast<int>(f.first) - 1 : -1;
}

std::string heapFailureText(const HeapFailure& f) {
    // Taken out first because the general wording would say "runs dry after start-up after 0
    // allocations".
    if (f.afterStartUp && f.first == 1 && f.last == 0) return "runs dry once start-up has returned";
    const std::string after = f.afterStartUp ? " after start-up" : "";
    // A last of 0 means the failure has no end, so this must be settled before first and last are
    // compared as a range.
    if (f.last == 0) {
        const std::uint32_t granted = f.first - 1;
        return "runs dry" + after + " after " + std::to_string(granted) + (granted == 1 ? " allocation" : " allocations");
    }
    if (f.first == f.last) return "fails the " + ordinal(f.first) + " allocation" + after;
    return "fails allocations " + std::to_string(f.first) + " to " + std::to_string(f.last) + after;
}

std::string HostScenario::describe() const {
    // The yardstick is a default HostConfig. Its version is dereferenced below, so the default
    // must carry one.
    const HostConfig standard;
    if (config.heapFailure.any()) {
        const bool today = config.version && *config.version == *standard.version;
        std::string version = shortestDecimal(config.version.value_or(0.0));
        // A whole number gets ".0" so that it reads as a version: 5 becomes "5.0", while "5.9",
        // "nan" and "inf" hold other characters and stay as they are.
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
        add("version " + shortestDecimal(*config.version));
    if (config.newInstanceAnswersNil) add("PluginNewInstance answering nil");
    if (config.failPropertyReadAt > 0)
        add("property read " + std::to_string(config.failPropertyReadAt) + " failing");
    // Nothing was added, so the host matches the standard one in what is compared here. The cast
    // prints the default version as a whole number.
    return out.empty() ? "every service, version " + std::to_string(static_cast<int>(*standard.version)) : out;
}

bool HostScenario::readsRecordsWithoutFlags() const {
    // As the host decides at registration: without a version told at once
    // (a library that does not ask again), or below the first version with
    // flags; NaN is not below it.
    return !answersAtOnce("REALGetRBVersion") || *config.version < kFirstHostWithMethodFlags;
}

namespace {

// What sets a host of the table apart, one thing each: what the words for
// several of them are made of.  A host that tells no version at once
// (REALGetRBVersion absent, or answered null first) is one of the versions.
enum class Apart {
    // The order of these values is the order in which groups are worded, because groupsOf() keys a
    // std::map by them.
    Nothing,
    Absent,
    NullFirst,
    Version,
    NoInstances,
    PropertyRead,
    Heap,
    // More than one difference, or a kind the group phrases do not cover; groupsOf() falls back to
    // each such host's own describe().
    Other
};

constexpr const char* kVersionEntry = "REALGetRBVersion";

// True when the sole difference concerns the version, in one of two ways: the version entry is the
// one entry absent or answered null first, or the number differs while both entry lists are empty.
bool versionOnly(const HostConfig& c) {
    const HostConfig standard;
    const bool versionEntry = (c.absent.size() == 1 && c.absent.contains(kVersionEntry) && c.nullFirst.empty()) ||
                              (c.absent.empty() && c.nullFirst.size() == 1 && c.nullFirst.contains(kVersionEntry));
    const bool versionApart = !c.version || std::isnan(*c.version) || *c.version != *standard.version;
    const bool rest = c.failPropertyReadAt == 0 && !c.newInstanceAnswersNil && !c.heapFailure.any();
    // With the version entry affected, the number must still be the standard one; a host with both
    // would have two differences and belongs under Apart::Other.
    return rest && (versionEntry ? !versionApart : versionApart && c.absent.empty() && c.nullFirst.empty());
}

Apart apartOf(const HostConfig& c) {
    // Asked first, since a host lacking just REALGetRBVersion would otherwise be taken for
    // Apart::Absent further down.
    if (versionOnly(c)) return Apart::Version;
    const HostConfig standard;
    const bool versionApart = !c.version || std::isnan(*c.version) || *c.version != *standard.version;
    // The version is left out of this count, because a heap host may carry a version of its own
    // and still be a heap host.
    const int kinds = (c.absent.empty() ? 0 : 1) + (c.nullFirst.empty() ? 0 : 1) + (c.failPropertyReadAt > 0 ? 1 : 0) +
                      (c.newInstanceAnswersNil ? 1 : 0);
    // Must come before the version is counted: "heap_runs_dry_after_0" has version 5.0, and adding
    // that difference to another kind is not what sets it apart.
    if (c.heapFailure.any()) return kinds == 0 ? Apart::Heap : Apart::Other;
    if (kinds + (versionApart ? 1 : 0) > 1) return Apart::Other;
    if (c.absent.size() == 1) return Apart::Absent;
    // Just a single null fits the phrase "null once first"; an entry answered null twice drops
    // through to Apart::Other, as does a host with two entries absent.
    if (c.nullFirst.size() == 1 && c.nullFirst.begin()->second == 1) return Apart::NullFirst;
    if (c.failPropertyReadAt > 0) return Apart::PropertyRead;
    if (c.newInstanceAnswersNil) return Apart::NoInstances;
    return kinds == 0 && !versionApart ? Apart::Nothing : Apart::Other;
}

// "A", "A or B", "A, B or C".
std::string either(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 == words.size() ? " or "
                                                    : ", ") +
               words[i];
    return out;
}

std::string joined(const std::vector<std::string>& words, const char* between) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
    return out;
}

// "1 to 3, 5": numbers in order, runs of them as ranges.
std::string ranges(const std::vector<int>& numbers) {
    std::string out;
    // Each round takes the longest run of consecutive numbers from i and resumes after it: 1, 2,
    // 3, 5 gives j = 2 and "1 to 3", then "5". The input must ascend, which the table's order of
    // property reads provides.
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        out += (out.empty() ? "" : ", ") + std::to_string(numbers[i]) + (j > i ? " to " + std::to_string(numbers[j]) : "");
        i = j + 1;
    }
    return out;
}

// The hosts of the version group: those of a number ("below 5.9 (5.8,
// 0)", "of version 5.9 or nan") and those that tell none ("of no version
// (REALGetRBVersion absent, ...)").
std::string versionWords(const std::vector<HostScenario>& table, const std::vector<std::size_t>& members,
                         const std::vector<std::size_t>& all) {
    // Asks the resolver's rules rather than the number, so a host whose version entry is absent or
    // null at first counts as telling none even though its config holds a version.
    const auto told = [&](std::size_t i) { return table[i].answersAtOnce(kVersionEntry); };
    std::vector<std::string> numbers, none;
    bool allOld = true;
    for (const std::size_t i : members) {
        const HostConfig& c = table[i].config;
        if (!told(i))
            none.emplace_back(c.absent.contains(kVersionEntry) ? "REALGetRBVersion absent"
                              : c.version                      ? "answering it null once first"
                                                               : "version absent");
        else
            numbers.push_back(shortestDecimal(*c.version));
        // Hosts that tell no version also read records without flags, so they are passed over
        // here; otherwise this says whether the numbered ones are old.
        allOld = allOld && (!told(i) || table[i].readsRecordsWithoutFlags());
    }
    std::size_t olds = 0;
    // Counts the old numbered hosts of the whole version group, chosen or not, to tell a complete
    // set from a partial one. Old hosts with a dry heap stand in another group and do not count.
    for (const std::size_t i : all) olds += told(i) && table[i].readsRecordsWithoutFlags() ? 1 : 0;
    const std::string below = shortestDecimal(kFirstHostWithMethodFlags);
    std::vector<std::string> parts;
    if (!numbers.empty()) {
        // "Below" claims the complete set, so the chosen numbers must be exactly the group's old
        // ones, and more than one. With a limit of 5.9, choosing the three old rows gives "below
        // 5.9 (5.8999999999999995, 0, -3.5)"; choosing two of them gives "of versions ... or ...".
        if (allOld && numbers.size() == olds && olds > 1)
            parts.push_back("below " + below + " (" + joined(numbers, ", ") + ")");
        else
            parts.push_back(std::string(numbers.size() == 1 ? "of version " : "of versions ") + either(numbers));
    }
    if (!none.empty()) parts.push_back("of no version (" + joined(none, ", ") + ")");
    return joined(parts, "; ");
}

// The words for `chosen` of the table, one group for each thing that sets
// them apart, in the table's order, joined by "; ".
std::string groupsOf(const std::vector<HostScenario>& table, const std::vector<bool>& chosen) {
    // groups holds the chosen hosts and all holds the table's, under the same keys, so that a
    // group chosen in full can get a shorter phrase. chosen must be as long as table.
    std::map<Apart, std::vector<std::size_t>> groups, all;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Apart apart = apartOf(table[i].config);
        all[apart].push_back(i);
        if (chosen[i]) groups[apart].push_back(i);
    }
    std::vector<std::string> parts;
    for (const auto& [apart, members] : groups) {
        // A group with a single host is not called whole, since "any one" of one host would say
        // less than its name.
        const bool whole = members.size() == all[apart].size() && members.size() > 1;
        const std::string count = std::to_string(members.size());
        std::vector<std::string> words;
        switch (apart) {
        case Apart::Nothing: parts.emplace_back("the host with every service"); break;
        case Apart::Absent:
            // apartOf() gives Apart::Absent only to a host with exactly one absent entry, so
            // begin() is that entry. The null-first case below rests on the same promise.
            for (const std::size_t i : members) words.push_back(*table[i].config.absent.begin());
            parts.push_back(whole ? "without any one service (" + count + ")" : "without " + either(words));
            break;
        case Apart::NullFirst:
            for (const std::size_t i : members) words.push_back(table[i].config.nullFirst.begin()->first);
            parts.push_back(whole ? "answering any one service null once first (" + count + ")"
                                  : "answering " + either(words) + " null once first");
            break;
        case Apart::Version: parts.push_back(versionWords(table, members, all[apart])); break;
        case Apart::NoInstances: parts.emplace_back("making no new instances (PluginNewInstance answering nil)"); break;
        case Apart::PropertyRead: {
            std::vector<int> reads;
            // "The first 12 property reads" is true of a whole group because hostScenarios()
            // numbers the failing reads from 1 without gaps.
            for (const std::size_t i : members) reads.push_back(table[i].config.failPropertyReadAt);
            parts.push_back(whole ? "failing any one of the first " + count + " property reads"
                                  : "failing property read " + ranges(reads));
            break;
        }
        case Apart::Heap:
            for (const std::size_t i : members) words.push_back(heapFailureText(table[i].config.heapFailure));
            parts.push_back(whole ? "whose heap runs dry (" + count + ")" : "whose heap " + either(words));
            break;
        case Apart::Other:
            for (const std::size_t i : members) parts.push_back(table[i].describe());
            break;
        }
    }
    return joined(parts, "; ");
}

}  // namespace

// Indices may repeat and come in any order: a repeated one counts once, and the words follow the
// table's order. An index past the table is listed by number after the known hosts, as often as it
// is given.
std::string describeHosts(const std::vector<HostScenario>& table, const std::vector<std::uint16_t>& hosts) {
    std::vector<bool> chosen(table.size(), false);
    std::vector<std::string> unknown;
    std::size_t count = 0;
    for (const std::uint16_t h : hosts) {
        if (h >= table.size()) {
            unknown.push_back("host " + std::to_string(h));
        } else if (!chosen[h]) {
            chosen[h] = true;
            ++count;
        }
    }
    std::string known;
    if (count == 1) {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (chosen[i]) known = table[i].describe();
    } else if (count > 1) {
        // The one line that parts the table for an author: whether a host
        // reads method records with flags, which its version decides.
        std::size_t old = 0, oldChosen = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const bool o = table[i].readsRecordsWithoutFlags();
            old += o ? 1 : 0;
            oldChosen += o && chosen[i] ? 1 : 0;
        }
        const std::string n = std::to_string(count), flags = shortestDecimal(kFirstHostWithMethodFlags);
        // The cases run from the shortest claim to the longest. Both class phrases need an exact
        // match: as many hosts chosen as the class has, and none from outside it.
        if (count == table.size())
            known = "every host (" + n + ")";
        else if (oldChosen == old && count == old)
            known = "the " + n + " hosts below " + flags + " or of no version, which read method records without flags";
        else if (oldChosen == 0 && count == table.size() - old)
            known = "the " + n + " hosts that read method records with flags";
        else if (2 * count > table.size()) {
            // With more than half chosen, naming the rest is shorter: 37 of 40 becomes "37 hosts,
            // all but these 3: ...". Exactly half is still listed directly.
            std::vector<bool> others(table.size());
            for (std::size_t i = 0; i < table.size(); ++i) others[i] = !chosen[i];
            known = n + " hosts, all but these " + std::to_string(table.size() - count) + ": " + groupsOf(table, others);
        } else {
            known = n + " hosts: " + groupsOf(table, chosen);
        }
    }
    for (const std::string& u : unknown) known += (known.empty() ? "" : "; ") + u;
    return known;
}

bool HostScenario::answersAtOnce(std::string_view entry) const {
    // A new ResolverAnswers for each question stands for a host that has not been asked yet, so
    // asking here uses up none of the nulls of nullFirst.
    return ResolverAnswers{}.answers(std::string(entry), ResolverRules{config.absent, config.nullFirst, config.version.has_value()});
}

bool HostScenario::answersEver(std::string_view entry) const {
    // nullFirst plays no part, because such an entry gets its address on a later request. The
    // version entry also needs a version to tell.
    return !config.absent.contains(std::string(entry)) && (entry != "REALGetRBVersion" || config.version.has_value());
}

std::vector<HostScenario> hostScenarios() {
    std::vector<HostScenario> out;
    out.push_back({"every_entry", {}});
    // Two hosts a service, side by side: the service in row k, counted from 0, takes indices 1 +
    // 2k and 2 + 2k. Callers name hosts by index, so a new row shifts those behind it.
    for (const char* entry : kHostServices) {
        HostScenario absent{std::string("absent_") + entry, {}};
        absent.config.absent.insert(entry);
        out.push_back(absent);
        HostScenario late{std::string("null_first_") + entry, {}};
        late.config.nullFirst[entry] = 1;
        out.push_back(late);
    }
    // The first two rows stand on both sides of the limit: the limit itself reads flags, and the
    // nearest double below it does not. The others try numbers that a careless comparison gets
    // wrong.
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
        // The version comes from the row too, because whether method tables are needed from the
        // heap depends on the host's age.
        s.config.version = dry.version;
        s.config.heapFailure = dry.failure;
        out.push_back(s);
    }
    return out;
}

}  // namespace simhost
