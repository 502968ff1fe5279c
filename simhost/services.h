// What the host services remember between calls: the resolver's answers so
// far, the host version each library was told, and the property reads made.
// The services themselves are plain C functions in services.cpp, handed out
// by the resolver.  Internal to simhost.
#pragma once

#include <map>
#include <string>

#include "resolver_rules.h"
#include "simhost.h"

namespace simhost {

class Services {
public:
    // Whether the resolver answers a request for `entry`, one the host
    // serves, now; a null answer given for "null first" counts.
    bool answers(const std::string& entry, const HostConfig& config);

    // "REALGetRBVersion" answered `answer` to `library`.
    void versionTold(const Library* library, double answer);
    // Whether the registration `library` makes now hands over 12-byte method
    // records: unless the library asked for the version since its previous
    // registration and got 5.9 or more (or NaN, which is not below 5.9).
    // Each answer serves one registration.
    bool registrationReadsLegacyMethods(const Library* library);

    // Counts one "REALGetPropValueInt" call; whether the configuration makes
    // this one fail.
    bool propertyReadFails(const HostConfig& config);

private:
    struct VersionSeen {
        bool askedSinceRegistration = false;
        double answer = 0.0;
    };
    std::map<const Library*, VersionSeen> versions_;
    ResolverAnswers resolverAnswers_;
    int propertyReads_ = 0;
};

// The resolver handed to REALPluginMain.
void* resolve(const char* entryName);

}  // namespace simhost
