// What the simulated host keeps, composed from its rooms: the registry, the
// objects, the services' memory and the call log, with the call context
// that says whose code runs.  Internal to simhost.
#pragma once

#include <atomic>

#include "call_context.h"
#include "call_log.h"
#include "calls.h"
#include "objects.h"
#include "registry.h"
#include "services.h"
#include "simhost.h"

namespace simhost {

struct HostState {
    explicit HostState(HostConfig& hostConfig) : config(hostConfig) {
        context.afterEachCall([this] { objects.checkAfterCall(); });
    }
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    HostConfig& config;
    CallContext context;
    CallLog log;
    Services services;
    Registry registry;
    Objects objects{context, log, config};
    MemberCalls calls{registry, objects, context};
};

// The one state the services reach (the resolver is a plain C function with
// no context); null while no Host exists.
extern std::atomic<HostState*> g_state;

}  // namespace simhost
