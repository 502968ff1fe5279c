// The binders of the object services that a plug-in's members call at run
// time; their wrappers are inline in binding.h.  Kept apart from
// registration so that a library that never calls them does not link them,
// and so never asks the host for them.
#include "binding.h"

namespace hostbinding {

NewInstanceFn bindPluginNewInstance() { return bind(slots.PluginNewInstance, "PluginNewInstance"); }
ObjectFn bindREALLockObject() { return bind(slots.REALLockObject, "REALLockObject"); }
ObjectFn bindREALUnlockObject() { return bind(slots.REALUnlockObject, "REALUnlockObject"); }
GetPropValueIntFn bindREALGetPropValueInt() { return bind(slots.REALGetPropValueInt, "REALGetPropValueInt"); }

}  // namespace hostbinding
