// Records built wrongly, one mistake under each MISUSE number: none of
// them may compile (the tests record_misuse_*, which look for the compiler's
// own words).  Without MISUSE the record is right and must compile, so a
// failing case fails for its mistake alone.  The file is C as well as C++:
// the C face of the header is held to the same mistakes, but for the order
// of designators, which C leaves free (record_misuse_c_*).
#include <stddef.h>

#include "records.h"

static void destroy(HostObject object) { (void)object; }

static PropertyDefinition properties[] = {HANDLE_PROPERTY(kFlagsField)};
static MethodDefinition methods[] = {{NATIVE(destroy), NULL, "Close", kFlagsStandard}};
static EventDefinition events[] = {{"Changed", 0}};
static ConstantDefinition constants[] = {{"kLimit = 3", 0, 0}};
static PropertyDefinition tooMany[kMaxRecordsPerTable + 1];

#if !defined(MISUSE)
static ClassDefinition record = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "RightVKZ",
    .instanceDataSize = 4,
    .destructor = NATIVE(destroy),
    PROPERTIES(properties),
    METHODS(methods),
    EVENTS(events),
    CONSTANTS(constants),
    .classFlags = kFlagsStandard,
    SHARED_METHODS(methods),
};
#elif MISUSE == 1  // two fields swapped
static ClassDefinition record = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "SwappedVKZ",
    .dataOffset = 0,
    .instanceDataSize = 4,
};
#elif MISUSE == 2  // the flags written after a later table
static ClassDefinition record = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "LateFlagsVKZ",
    SHARED_METHODS(methods),
    .classFlags = kFlagsStandard,
};
#elif MISUSE == 3  // a property table where the methods go
static ClassDefinition record = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "WrongTableVKZ",
    METHODS(properties),
};
#elif MISUSE == 4  // a method table where the properties go
static ClassDefinition record = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "WrongTableVKZ",
    PROPERTIES(methods),
};
#elif MISUSE == 5  // a pointer instead of the array: no count can follow from it
static ClassDefinition record = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "PointerVKZ",
    PROPERTIES(&properties[0]),
};
#elif MISUSE == 6  // more records than a table may hold
static ClassDefinition record = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "HugeVKZ",
    PROPERTIES(tooMany),
};
#elif MISUSE == 7  // a property row with its getter and setter swapped
static PropertyDefinition swappedRow[] = {
    {.name = "Level", .type = "Integer", .flags = kFlagsStandard, .setter = NATIVE(destroy), .getter = NATIVE(destroy)},
};
static ClassDefinition record = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "SwappedRowVKZ",
    PROPERTIES(swappedRow),
};
#endif

ClassDefinition* recordUnderTest(void);
ClassDefinition* recordUnderTest(void) { return &record; }
PropertyDefinition* spareTable(void);
PropertyDefinition* spareTable(void) { return tooMany; }
