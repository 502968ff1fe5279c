// plughost check, inside: what a group of tests gets to run with, and the
// groups themselves, each in its own file (check_*.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "host_scenarios.h"
#include "supervisor.h"

namespace plughost::check {

// The selected tests of one group on one library, for the group to fill.
class GroupRun {
public:
    GroupRun(const std::string& path, const Options& options, std::vector<TestResult*> tests)
        : path_(path), options_(options), tests_(std::move(tests)) {}

    const std::string& path() const { return path_; }
    // The library loaded into `host` as the run loads it: the libraries
    // --with names first, then the library itself.  Throws simhost::LoadError.
    const simhost::Library& load(simhost::Host& host) const;
    const Options& options() const { return options_; }
    // The result of a selected test; null when the test is not run.
    TestResult* result(Check check) const;
    bool wants(Check check) const { return result(check) != nullptr; }
    const std::vector<TestResult*>& tests() const { return tests_; }

    // A finding of the test its check names, when that test runs.  A second
    // finding of the same test at the same place counts as one more of the
    // first (addFinding).  (The results are the run's output: const methods
    // fill them.)
    void find(Finding f) const;
    // The same, at `place`, seen on the host of the shared table `host`.
    void find(Check check, simhost::Place place, std::optional<std::uint16_t> host, std::string reason,
              CallWith with = {}) const;
    // A part of a test that could not apply, with the reason.
    void notTried(Check check, const std::string& what) const;
    // Every test of the group that is run skips, for this reason.
    void skipAll(const std::string& why);
    // What a part hands to its group's conclusion in the parent (check.cpp's conclusionOf).
    std::string data;

    // A call of the library's class code that ran out of time in an earlier
    // part of this group, on the host of the shared table `host`: this part
    // does not make it again.
    struct Hung {
        HungCall call;
        std::uint16_t host;
    };
    std::vector<Hung> hung;
    // The hung call that makes calling `member` (or an accessor of
    // `property`) of `cls` pointless here, if any: the member itself, or the
    // class's constructor or destructor for all but its shared methods.
    const Hung* hungBefore(const simhost::Class& cls, const simhost::Member* member,
                           const simhost::Property* property) const;

private:
    const std::string& path_;
    const Options& options_;
    std::vector<TestResult*> tests_;
};

// The host of the shared table `index` (host_scenarios.h) as this run
// tries it: with the run's memory guard.
simhost::HostScenario hostOf(const GroupRun& run, std::size_t index);

// Each runs one part of its group in a contained child: lint's one run, or
// the group on one host of the shared table (host_scenarios.h), by index.
// binary and registration: lint's rules.
void runLintGroup(GroupRun& run, std::size_t part);
// hosts: start-up on every host of the shared table; each part starts the
// library on its host and hands what it saw to the conclusion, which judges
// every host against the first, the one with every service.
void runHostGroup(GroupRun& run, std::size_t host);
// The hosts whose heap runs dry make a library's own allocations fail
// through its allocator imports: on one of them, a library that imports none
// is out of their reach.  True then, after noting it as not tried in every
// test of the group, in words that are the same for every such host (said
// once in the summary).
bool outOfDryHeapsReach(GroupRun& run, const simhost::HostScenario& host, const simhost::Library& library);
void noteOutOfReach(GroupRun& run);
void judgeHosts(GroupRun& run, const std::vector<std::string>& startups);
// members: every member on each of those hosts, checked call by call.
void runMemberGroup(GroupRun& run, std::size_t host);
// lifecycle: on the host with every service, start-up twice and many
// objects of each class made and destroyed in a seeded order.
// Part 0 does all that and hands over its first start-up's records; part 1,
// in a fresh process, starts the library once and hands over its records,
// which the conclusion compares; part 2 calls each member many times.
void runLifecycleGroup(GroupRun& run, std::size_t part);
void judgeRestarts(GroupRun& run, const std::vector<std::string>& startups);
// random: --repeat sequences from --seed on, one part each, each mixing
// objects made and destroyed with members called, on the host with every
// service.  Part N runs the sequence of the seed --seed + N, whose findings
// carry the line that repeats that sequence alone.
void runRandomGroup(GroupRun& run, std::size_t part);

}  // namespace plughost::check
