// A host reduced to what Calc needs, for counting the instructions that the
// plug-in itself executes per call: it loads the built Tempora, serves the
// host entries with the least work it can, and calls Calc on one object over
// and over.  bench/callgrind-calc runs it under callgrind with N and 2N calls,
// so that start-up and the host's own share fall out of the difference.
//
//   calc_host PLUGIN CALLS typical      Calc cycling through the typical dates
//   calc_host PLUGIN CALLS typical:K    Calc on typical input K only
//   calc_host PLUGIN CALLS extreme:K    Calc on extreme input K only
//
// Every Calc after the first also clears the previous one, so each call makes
// the sixteen host calls of a re-Calc: two unlocks, two locks, twelve reads.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "difference.h"
#include "host_services.h"
#include "inputs.h"
#include "records.h"

namespace {

// Every host object: a reference count, then a Date's six components or a
// registered class's instance data.
struct Object {
    int references;
    std::int32_t fields[6];  // year, month, day, hour, minute, second
    DateDifferenceData data;
};

ClassDefinition* differenceClass = nullptr;

void serveRegisterPluginVersion(std::int32_t) {}

void servePluginRegisterClass(ClassDefinition* definition) {
    definition->dataOffset = offsetof(Object, data);
    if (std::strcmp(definition->className, "DateDifferenceVKZ") == 0) differenceClass = definition;
}

void servePluginRegisterClassExtension(ClassDefinition*) {}

HostObject servePluginNewInstance(const char*) { return nullptr; }  // Calc never asks

void serveREALLockObject(HostObject object) { ++static_cast<Object*>(object)->references; }
void serveREALUnlockObject(HostObject object) { --static_cast<Object*>(object)->references; }
double serveREALGetRBVersion() { return 2019.0; }

// The components by the name's first two letters: Year, Month, Day, Hour,
// Minute, Second.
std::uint32_t serveREALGetPropValueInt(HostObject object, const char* name, std::int32_t* value) {
    const std::int32_t* f = static_cast<Object*>(object)->fields;
    switch (name[0]) {
    case 'Y': *value = f[0]; break;
    case 'M': *value = name[1] == 'o' ? f[1] : f[4]; break;
    case 'D': *value = f[2]; break;
    case 'H': *value = f[3]; break;
    case 'S': *value = f[5]; break;
    default: return 0;
    }
    return 1;
}

#define SERVED(service, ...) hostservice::served<hostservice::service>(&serve##service),
const hostservice::Served entries[] = {HOST_SERVICES(SERVED)};
#undef SERVED

void* resolve(const char* name) {
    for (const hostservice::Served& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.function;
    return nullptr;
}

int fail(const char* what) {
    std::fprintf(stderr, "calc_host: %s\n", what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: calc_host PLUGIN CALLS typical|typical:K|extreme:K");
    const long calls = std::strtol(argv[2], nullptr, 10);
    const std::string which = argv[3];

    const bench::Input* inputs = bench::kTypical;
    std::size_t count = std::size(bench::kTypical);
    if (which != "typical") {
        const std::size_t colon = which.find(':');
        const std::string set = which.substr(0, colon);
        const std::size_t k = colon == std::string::npos ? ~std::size_t{0} : std::strtoul(which.c_str() + colon + 1, nullptr, 10);
        if (set == "extreme")
            inputs = bench::kExtreme, count = std::size(bench::kExtreme);
        else if (set != "typical")
            return fail("unknown input set");
        if (k >= count) return fail("no such input");
        inputs += k;
        count = 1;
    }

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return fail(dlerror());
    auto pluginMain = reinterpret_cast<void (*)(void* (*)(const char*))>(dlsym(library, "REALPluginMain"));
    if (pluginMain == nullptr) return fail("no REALPluginMain");
    pluginMain(&resolve);
    if (differenceClass == nullptr) return fail("DateDifferenceVKZ was not registered");

    using CalcFn = std::uint8_t (*)(void* self, void* startDate, void* endDate);
    using DestructorFn = void (*)(void* self);
    const auto calc = reinterpret_cast<CalcFn>(static_cast<const MethodDefinition*>(differenceClass->methods)[0].function);
    const auto destroy = reinterpret_cast<DestructorFn>(differenceClass->destructor);

    static Object dates[2 * std::size(bench::kExtreme)];
    for (std::size_t i = 0; i < count; ++i) {
        dates[2 * i].references = dates[2 * i + 1].references = 1;
        std::memcpy(dates[2 * i].fields, inputs[i].start, sizeof dates[0].fields);
        std::memcpy(dates[2 * i + 1].fields, inputs[i].end, sizeof dates[0].fields);
    }
    static Object self = {1, {}, {}};

    long answeredTrue = 0;
    for (long n = 0; n < calls; ++n) {
        const std::size_t i = static_cast<std::size_t>(n) % count;
        answeredTrue += calc(&self, &dates[2 * i], &dates[2 * i + 1]) != 0;
    }
    const DateDifferenceData last = self.data;
    destroy(&self);

    for (std::size_t i = 0; i < 2 * count; ++i)
        if (dates[i].references != 1) return fail("a date's references did not come back");
    if (answeredTrue != calls) return fail("a Calc answered false");
    std::printf("%ld calls of Calc, last: %d years %d months %d days %d:%d:%d\n", calls, last.Year, last.Month,
                last.Day, last.Hour, last.Minute, last.Second);
    return 0;
}
