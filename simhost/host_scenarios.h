// Every host a plug-in is tried on: each service absent in turn, each
// answering null before an address, every kind of host version, no new
// instances, each of the first property reads failing, and heaps that run
// dry: the plug-in's own allocations failing (dry_heap.h) after the first
// few, one or a stretch of them while the method tables for old hosts are
// built, or every one once its start-up has returned.  The fault matrix's
// cases and plughost check's hosts and members groups come from this one
// table, so one place says which hosts exist.
#pragma once

#include <cstdint>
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

    // What the host lacks, for people: "REALLockObject absent", "version 0".
    std::string describe() const;
    // Whether the resolver answers the first request for `entry` with an
    // address, and whether it does on some request.
    bool answersAtOnce(std::string_view entry) const;
    bool answersEver(std::string_view entry) const;
    // Whether it reads method records without flags, as a host below the
    // first version with them does (and one of no version, or NaN).
    bool readsRecordsWithoutFlags() const;
};

// Some hosts of `table`, by index, in words an author can act on: one host
// by describe(); every host, or every host that reads method records with
// (or without) flags, by that; otherwise by what they lack ("on 3 hosts:
// without REALLockObject or REALUnlockObject; failing property read 1 to
// 2"), or, when they are most of the table, by the hosts they are not.
// "" for none; an index outside the table is named by its number.
std::string describeHosts(const std::vector<HostScenario>& table, const std::vector<std::uint16_t>& hosts);

// The property reads that may fail, one host each: as many as one Calc of
// Tempora makes.
constexpr int kFailingPropertyReads = 12;
// The heaps that run dry.  Those of a host of version 5.0 fail while every
// record needs a method table from the heap; the ones that run dry after so
// many allocations and never recover are those that a build of a library
// with a heap of its own can meet too (heapBudget; the fault matrix's
// deeper case).
struct DryHeap {
    const char* name;
    double version;
    HeapFailure failure;
};
constexpr DryHeap kDryHeaps[] = {
    {"heap_runs_dry_after_0", 5.0, {1, 0, false}},
    {"heap_runs_dry_after_1", 5.0, {2, 0, false}},
    {"heap_runs_dry_after_2", 5.0, {3, 0, false}},
    {"heap_runs_dry_after_11", 5.0, {12, 0, false}},
    {"heap_fails_allocation_1", 5.0, {1, 1, false}},
    {"heap_fails_allocation_3", 5.0, {3, 3, false}},
    {"heap_fails_allocations_2_to_3", 5.0, {2, 3, false}},
    {"heap_runs_dry_after_start_up", 2019.0, {1, 0, true}},
};
// The budget of a heap that grants so many allocations and then runs dry
// for good from start-up on, or -1 for any other host.
int heapBudget(const HostConfig& config);
// "runs dry after 2 allocations", "fails the 3rd allocation", "fails
// allocations 2 to 3", "runs dry once start-up has returned".
std::string heapFailureText(const HeapFailure& failure);

// The shortest decimal that reads back as `v`: "5.9", "5.8999999999999995",
// "nan", "inf".
std::string shortestDecimal(double v);

// Every host, the one with every service and today's version first.
std::vector<HostScenario> hostScenarios();

}  // namespace simhost
