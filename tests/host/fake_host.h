// A minimal host for testing the binding layer on its own: a resolver over a
// table of fake services, each of which logs its call.  Configured and reset
// through the one global `fakeHost`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records.h"
#include "simhost/record_view.h"
#include "simhost/resolver_rules.h"

struct FakeHost {
    // Configuration.
    std::optional<double> version = 6.0;         // nullopt: no "REALGetRBVersion"
    std::set<std::string> absent;                // entries answered null
    std::map<std::string, int> nullFirst;        // entries answered null this many times first
    std::uint32_t propertyAnswer = 0xA5A5A501u;  // whole return register of REALGetPropValueInt
    std::int32_t propertyValue = 42;

    // What happened.
    std::vector<std::string> asked;  // resolver requests, in order
    std::vector<std::string> calls;  // service calls, in order
    std::vector<ClassDefinition*> registered;
    std::vector<ClassDefinition*> extensions;
    void* lastNewInstance = nullptr;
    simhost::ResolverAnswers answers;  // how many "null first" answers were given
};

extern FakeHost fakeHost;

// How the fake services write an object reference in their log lines.
std::string objectText(const void* object);

// The resolver handed to REALPluginMain.
void* fakeResolve(const char* entryName);

// Runs a loaded library's entry point with the fake resolver.
void startPlugin(void (*pluginMain)(void* (*)(const char*)));

// Copies the method table of a registered record as the host reads it.
struct MethodView {
    NativeFunction function;
    NativeFunction setter;
    std::string declaration;
    std::uint32_t flags;  // 0 for 12-byte records
};
std::vector<MethodView> readMethods(const ClassDefinition& definition, bool legacy);
