// The object services that a plug-in's members call at run time.  Kept apart
// from registration so that a library that never calls them does not link
// them, and so never asks the host for them.
#include "binding.h"

using hostbinding::bound;
using hostbinding::slots;

HostObject PluginNewInstance(const char* className) {
    NewInstanceFn host = bound(slots.PluginNewInstance, "PluginNewInstance");
    return host != nullptr ? host(className) : nullptr;
}

// Answers whether the reference was taken, so that a caller drops only the
// references it holds.
bool REALLockObject(HostObject object) {
    ObjectFn host = bound(slots.REALLockObject, "REALLockObject");
    if (host == nullptr) return false;
    host(object);
    return true;
}

void REALUnlockObject(HostObject object) {
    ObjectFn host = bound(slots.REALUnlockObject, "REALUnlockObject");
    if (host != nullptr) host(object);
}

// Only the low byte of the host's answer carries the truth value.
bool REALGetPropValueInt(HostObject object, const char* name, std::int32_t* value) {
    GetPropValueIntFn host = bound(slots.REALGetPropValueInt, "REALGetPropValueInt");
    if (host == nullptr) return false;
    return (host(object, name, value) & 0xFFu) != 0;
}
