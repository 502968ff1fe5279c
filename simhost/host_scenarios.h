// Every host a plug-in is tried on: each service absent in turn, each
// answering null before an address, every kind of host version, no new
// instances, each of the first property reads failing, and a heap that runs
// dry while the method tables for old hosts are built.  The fault matrix's
// cases and plughost check's hosts and members groups come from this one
// table, so one place says which hosts exist.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host_services.h"
#include "simhost.h"

namespace simhost {

// The services the resolver serves, in the order of their rows.
inline constexpr const auto& kHostServices = hostservice::kNames;

struct HostScenario {
    std::string name;  // "absent_REALLockObject": a word for test names and reports
    HostConfig config;
    // >= 0: the process heap grants that many method tables for old hosts and
    // then runs dry (a host of version 5.0, so that every record needs one).
    int heapBudget = -1;

    // What the host lacks, for people: "REALLockObject absent", "version 0".
    std::string describe() const;
    // Whether the resolver answers the first request for `entry` with an
    // address, and whether it does on some request.
    bool answersAtOnce(std::string_view entry) const;
    bool answersEver(std::string_view entry) const;
};

// The property reads that may fail, one host each: as many as one Calc of
// Tempora makes.
constexpr int kFailingPropertyReads = 12;
// The heap budgets tried, in method tables granted before the heap runs dry.
constexpr int kHeapBudgets[] = {0, 1, 2, 11};

// Every host, the one with every service and today's version first.
std::vector<HostScenario> hostScenarios();

}  // namespace simhost
