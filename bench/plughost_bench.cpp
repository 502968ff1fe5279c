// What plughost's commands cost as a class grows: inspect as text, JSON and
// Markdown, lint's record rules and their report, api and compare, each on
// one class of 1, 100, 1,000 and 4,096 methods (four overloads of each name,
// the case inspect's notes must not scan the table for), from the
// registration on: a Host, the start-up, the reading of the records and the
// command's output.  compare also runs on listings of 10,000 and 30,000
// members.  Each reports its complexity; the time per member must stay flat.
// bench/callgrind-plughost counts the instructions of each command's function
// here, one iteration at each size.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "plughost.h"
#include "printer.h"

namespace {

using nlohmann::ordered_json;

std::int32_t answerZero(HostObject, std::int32_t) { return 0; }

// The records of the one class, built before its start-up hands them over.
struct WideClass {
    std::vector<std::string> declarations;
    std::vector<MethodDefinition> methods;
    ClassDefinition record{};
};
WideClass g_wide;

// "Member12(x as double) as integer": four overloads of each name.
std::string declarationOf(std::size_t i) {
    static const char* const kTypes[] = {"integer", "double", "boolean", "string"};
    return "Member" + std::to_string(i / 4) + "(x as " + kTypes[i % 4] + ") as integer";
}

void build(std::size_t members) {
    g_wide.declarations.clear();
    g_wide.methods.clear();
    for (std::size_t i = 0; i < members; ++i) g_wide.declarations.push_back(declarationOf(i));
    for (const std::string& d : g_wide.declarations)
        g_wide.methods.push_back(MethodDefinition{NATIVE(answerZero), nullptr, d.c_str(), kFlagsStandard});
    g_wide.record = ClassDefinition{};
    g_wide.record.formatVersion = kPluginInterfaceVersion;
    g_wide.record.className = "WideVKZ";
    g_wide.record.methods = g_wide.methods.data();
    g_wide.record.methodCount = static_cast<std::uint32_t>(members);
    g_wide.record.classFlags = kFlagsStandard;
}

void wideMain(simhost::Resolver resolve) {
    reinterpret_cast<void (*)(std::int32_t)>(resolve("RegisterPluginVersion"))(kPluginInterfaceVersion);
    reinterpret_cast<double (*)()>(resolve("REALGetRBVersion"))();
    reinterpret_cast<void (*)(ClassDefinition*)>(resolve("PluginRegisterClass"))(&g_wide.record);
}

// One command's whole path, once per iteration, on a class of range(0)
// members.
template <class Command>
void command(benchmark::State& state, Command run) {
    build(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        g_wide.record.dataOffset = 0;  // the host writes it at each registration
        simhost::Host host;
        const simhost::Library& library = host.attach("Wide", &wideMain);
        std::string out = run(host, library);
        benchmark::DoNotOptimize(out);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

std::string inspectText(simhost::Host&, const simhost::Library& library) {
    return plughost::inspectText(library, plughost::Probe{});
}

std::string inspectJson(simhost::Host&, const simhost::Library& library) {
    return plughost::jsonText(plughost::envelope(
        "inspect", {{"libraries", ordered_json::array({plughost::inspectJson(library, plughost::Probe{})})}}));
}

std::string inspectMarkdown(simhost::Host& host, const simhost::Library& library) {
    return plughost::inspectMarkdown(library, plughost::Probe{}, host.config().version, plughost::OldHostReading{});
}

std::string lint(simhost::Host&, const simhost::Library& library) {
    plughost::LintReport report;
    report.library = library.name;
    report.loaded = true;
    for (const simhost::Finding& f : simhost::validate(library)) report.findings.push_back(plughost::Finding::of(f));
    return plughost::renderLint({report}, plughost::Format::Text) + plughost::renderLint({report}, plughost::Format::Json);
}

std::string api(simhost::Host&, const simhost::Library& library) { return simhost::apiListing(library); }

// Two editions: the second renames a parameter of every member (compatible,
// one change each) and drops the last (breaking).
std::string compare(simhost::Host&, const simhost::Library& library) {
    const std::string before = simhost::apiListing(library);
    std::string after;
    after.reserve(before.size());
    for (std::size_t at = 0; at < before.size();) {
        const std::size_t end = before.find('\n', at);
        std::string line = before.substr(at, end - at);
        at = end + 1;
        const std::size_t x = line.find("(x as ");
        if (x != std::string::npos) line.replace(x + 1, 1, "y");
        after += line + "\n";
    }
    after.erase(after.rfind("  method "));
    const plughost::ApiListing old = plughost::parseListing(before, "old.api");
    const plughost::ApiListing now = plughost::parseListing(after, "new.api");
    return plughost::compareText(old, now, plughost::compareListings(old, now));
}

// compare alone, on listings of more members than one table may hold.
void compareListings(benchmark::State& state) {
    const auto members = static_cast<std::size_t>(state.range(0));
    std::string before = "library Wide\nclass WideVKZ super=- size=0 format=9 flags=4 constructor=- destructor=- legacy=no\n";
    std::string after = before;
    for (std::size_t i = 0; i < members; ++i) {
        const std::string line = "  method " + std::to_string(i) + " flags=4 function=f1 setter=- \"";
        const std::string d = declarationOf(i);
        before += line + d + "\"\n";
        std::string renamed = d;
        renamed.replace(renamed.find("(x as ") + 1, 1, "y");
        if (i + 1 < members) after += line + renamed + "\"\n";
    }
    for (auto _ : state) {
        const plughost::ApiListing old = plughost::parseListing(before, "old.api");
        const plughost::ApiListing now = plughost::parseListing(after, "new.api");
        std::string out = plughost::compareText(old, now, plughost::compareListings(old, now));
        benchmark::DoNotOptimize(out);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void members(benchmark::internal::Benchmark* b) {
    for (const std::int64_t n : {1, 100, 1000, 4096}) b->Arg(n);
    b->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(command, inspect, inspectText)->Apply(members);
BENCHMARK_CAPTURE(command, inspect_json, inspectJson)->Apply(members);
BENCHMARK_CAPTURE(command, inspect_markdown, inspectMarkdown)->Apply(members);
BENCHMARK_CAPTURE(command, lint, lint)->Apply(members);
BENCHMARK_CAPTURE(command, api, api)->Apply(members);
BENCHMARK_CAPTURE(command, compare, compare)->Apply(members);
BENCHMARK(compareListings)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4096)
    ->Arg(10000)
    ->Arg(30000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
