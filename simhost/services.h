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
    // `library` asked the resolver for "REALGetRBVersion", which answered
    // the service (`served`) or null.
    void versionEntryAsked(const Library* library, bool served);

    // How the host reads the registration `library` makes now.  By its own
    // version, whatever the library asked: 12-byte method records below 5.9
    // (NaN is not below), and from a host without "REALGetRBVersion", which
    // is older than the entry, or one whose resolver last refused the entry
    // to this library and so presented itself as such; 16-byte ones else.
    // `versionAsked`: whether the library had asked for the version (or been
    // refused the entry) before, at any point of its start-up: a host's
    // version does not change while it runs, so one question serves every
    // registration after it.
    struct Registration {
        bool legacyMethods = false;
        bool versionAsked = false;
    };
    Registration registration(const Library* library, const HostConfig& config);

    // Counts one "REALGetPropValueInt" call; whether the configuration makes
    // this one fail.
    bool propertyReadFails(const HostConfig& config);

private:
    struct VersionSeen {
        bool asked = false;         // the service called, or the entry refused
        bool entryRefused = false;  // the last request for the entry was answered null
    };
    std::map<const Library*, VersionSeen> versions_;
    ResolverAnswers resolverAnswers_;
    int propertyReads_ = 0;
};

// The resolver handed to REALPluginMain.
void* resolve(const char* entryName);

}  // namespace simhost
