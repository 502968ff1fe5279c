// The binders of the object services that a plug-in's members call at run
// time; their wrappers are inline in binding.h.  Kept apart from
// registration so that a library that never calls them does not link them,
// and so never asks the host for them.
#include "binding.h"

#define MEMBER_BINDER(service, bound, ...) \
    HOSTBINDING_BY_##bound(HOSTBINDING_NOTHING, HOSTBINDING_NOTHING, HOSTBINDING_BINDER)(service)
HOST_SERVICES(MEMBER_BINDER)
#undef MEMBER_BINDER
