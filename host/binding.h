// The thin layer between a plug-in's classes and the host: the one export
// `REALPluginMain`, the lazily bound host services and the registration calls.
//
// Rules of the binding table:
//  - one slot per host entry; every slot is null when the library is loaded;
//  - a slot is filled only by the wrapper of its own entry, at that wrapper's
//    first use, by asking the host's resolver for the entry by name;
//  - a null answer is not remembered: the next call asks the resolver again;
//  - while a slot is null its wrapper gives a fixed neutral answer and has no
//    other effect, so a host that lacks a service never makes a caller crash.
// Class code calls the wrappers below, never the resolver.
#pragma once

#include <cstdint>

#include "records.h"

// The host's resolver: answers the address of the host function of that
// zero-terminated ASCII name, or null.
using HostResolver = void* (*)(const char* entryName);

#if defined(_WIN32)
#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Called once by the host after loading the library.
PLUGIN_EXPORT void REALPluginMain(HostResolver resolver);

// Each deliverable's own registration routine, run once from REALPluginMain.
void registerClasses();

// Host functions, as the host serves them (plain C convention).
// "REALGetPropValueInt" answers a one-byte truth value; the rest of the return
// register is undefined, so its type here is the whole register and the
// wrapper looks at the low byte only.
using RegisterPluginVersionFn = void (*)(std::int32_t version);
using RegisterClassFn = void (*)(ClassDefinition* definition);
using NewInstanceFn = HostObject (*)(const char* className);
using ObjectFn = void (*)(HostObject object);
using GetVersionFn = double (*)();
using GetPropValueIntFn = std::uint32_t (*)(HostObject object, const char* name, std::int32_t* value);

struct HostBinding {
    RegisterClassFn PluginRegisterClass;
    RegisterClassFn PluginRegisterClassExtension;
    NewInstanceFn PluginNewInstance;
    ObjectFn REALLockObject;
    ObjectFn REALUnlockObject;
    GetVersionFn REALGetRBVersion;
    GetPropValueIntFn REALGetPropValueInt;
};

// The wrappers.  Each bears its entry's name and answers, when the host lacks
// the entry: nothing registered (the version gate still rewrites the method
// table), nil, nothing (a lock answers false), 0.0, or false with the integer
// left unwritten.
void PluginRegisterClass(ClassDefinition* definition);
void PluginRegisterClassExtension(ClassDefinition* definition);
HostObject PluginNewInstance(const char* className);
bool REALLockObject(HostObject object);  // true: the host took the reference
void REALUnlockObject(HostObject object);
double REALGetRBVersion();
bool REALGetPropValueInt(HostObject object, const char* name, std::int32_t* value);

// The 12-byte method tables for old hosts are the layer's only allocation.
// They come from the process heap and are never freed; null when the heap
// cannot supply the bytes.  Defined in heap.cpp; tests link their own.
void* allocateFromProcessHeap(std::uint32_t bytes);

namespace hostbinding {
// Shared by the wrappers; not for class code.
extern HostResolver resolver;
extern HostBinding slots;
extern bool started;  // REALPluginMain has run in this load

// Answers the slot's host function, asking the resolver for `entry` while the
// slot is still null.  One pointer-sized store, so concurrent binders agree.
template <class Fn>
Fn bound(Fn& slot, const char* entry) {
    if (slot == nullptr && resolver != nullptr) slot = reinterpret_cast<Fn>(resolver(entry));
    return slot;
}
}  // namespace hostbinding
