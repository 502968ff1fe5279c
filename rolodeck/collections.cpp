// The four typed collections: ABRecordArrayVKZ, ABPersonArrayVKZ,
// ABGroupArrayVKZ and ABStringArrayVKZ.  They are always empty: Count answers
// 0 and Item nil for every index.  Each class has its own Count getter, Item
// and destructor, so the host never sees one function behind two classes.
#include "classes.h"
#include "inert.h"

namespace rolodeck {

// ---- functions ------------------------------------------------------------------

namespace {
void recordArrayDestructor(HostObject) {}
void personArrayDestructor(HostObject) {}
void groupArrayDestructor(HostObject) {}
void stringArrayDestructor(HostObject) {}

// ---- tables ---------------------------------------------------------------------

// "Count" is read-only (no setter); "Handle" is the host's own field.
PropertyDefinition recordArrayProperties[] = {
    {0, "Count", "Integer", kFlagsStandard, INERT_PROPERTY_FUNCTION("Integer"), nullptr, 0, 0, 0, 0},
    {0, "Handle", "Integer", kFlagsStandard, DIRECT_ACCESS, DIRECT_ACCESS, 0, 0, 0, 0},
};
MethodDefinition recordArrayMethods[] = {
    INERT_METHOD("Item(index as integer) as ABRecordVKZ", kFlagsStandard),
};

PropertyDefinition personArrayProperties[] = {
    {0, "Count", "Integer", kFlagsStandard, INERT_PROPERTY_FUNCTION("Integer"), nullptr, 0, 0, 0, 0},
    {0, "Handle", "Integer", kFlagsStandard, DIRECT_ACCESS, DIRECT_ACCESS, 0, 0, 0, 0},
};
MethodDefinition personArrayMethods[] = {
    INERT_METHOD("Item(index as integer) as ABPersonVKZ", kFlagsStandard),
};

PropertyDefinition groupArrayProperties[] = {
    {0, "Count", "Integer", kFlagsStandard, INERT_PROPERTY_FUNCTION("Integer"), nullptr, 0, 0, 0, 0},
    {0, "Handle", "Integer", kFlagsStandard, DIRECT_ACCESS, DIRECT_ACCESS, 0, 0, 0, 0},
};
MethodDefinition groupArrayMethods[] = {
    INERT_METHOD("Item(index as integer) as ABGroupVKZ", kFlagsStandard),
};

PropertyDefinition stringArrayProperties[] = {
    {0, "Count", "Integer", kFlagsStandard, INERT_PROPERTY_FUNCTION("Integer"), nullptr, 0, 0, 0, 0},
    {0, "Handle", "Integer", kFlagsStandard, DIRECT_ACCESS, DIRECT_ACCESS, 0, 0, 0, 0},
};
MethodDefinition stringArrayMethods[] = {
    INERT_METHOD("Item(index as integer) as string", kFlagsStandard),
};

}  // namespace

ClassDefinition recordArrayClass = {
    kPluginInterfaceVersion, "ABRecordArrayVKZ", nullptr, 4, 0,
    nullptr, NATIVE(recordArrayDestructor),
    TABLE(recordArrayProperties), TABLE(recordArrayMethods), NO_TABLE,
    0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

ClassDefinition personArrayClass = {
    kPluginInterfaceVersion, "ABPersonArrayVKZ", nullptr, 4, 0,
    nullptr, NATIVE(personArrayDestructor),
    TABLE(personArrayProperties), TABLE(personArrayMethods), NO_TABLE,
    0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

ClassDefinition groupArrayClass = {
    kPluginInterfaceVersion, "ABGroupArrayVKZ", nullptr, 4, 0,
    nullptr, NATIVE(groupArrayDestructor),
    TABLE(groupArrayProperties), TABLE(groupArrayMethods), NO_TABLE,
    0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

ClassDefinition stringArrayClass = {
    kPluginInterfaceVersion, "ABStringArrayVKZ", nullptr, 4, 0,
    nullptr, NATIVE(stringArrayDestructor),
    TABLE(stringArrayProperties), TABLE(stringArrayMethods), NO_TABLE,
    0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

}  // namespace rolodeck
