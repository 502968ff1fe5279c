// The rules by which the simulated host's resolver answers an entry that it
// offers: null when the entry is made absent, null for its first N requests
// when it is to be answered null first, null for "REALGetRBVersion" when the
// host has no version, and the service otherwise.  The simulated host, the
// test fake host and the models of the tests all answer by these rules, so
// that they cannot drift apart.  Header-only, for the fake host's sake.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace simhost {

// What a configuration says of the resolver's answers.
struct ResolverRules {
    const std::set<std::string>& absent;          // entries always answered null
    const std::map<std::string, int>& nullFirst;  // entry -> answered null this many times first
    bool hasVersion;                              // false: "REALGetRBVersion" is answered null
};

// The answers given so far, so that "null first" runs out.
class ResolverAnswers {
public:
    // Whether a request for `entry`, one the host offers, is answered now;
    // counts a null answer given for "null first".
    bool answers(const std::string& entry, const ResolverRules& rules) {
        if (rules.absent.contains(entry)) return false;
        if (entry == "REALGetRBVersion" && !rules.hasVersion) return false;
        const auto nulls = rules.nullFirst.find(entry);
        if (nulls != rules.nullFirst.end() && nullsServed_[entry] < nulls->second) {
            ++nullsServed_[entry];
            return false;
        }
        return true;
    }

private:
    std::map<std::string, int> nullsServed_;
};

}  // namespace simhost
