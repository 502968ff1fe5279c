// Multi-values and search elements: ABMultiValueVKZ, its editable subclass
// ABMutableMultiValueVKZ, and ABSearchElementVKZ with its conjunction codes.
// Every member is inert; editing members leave every reading member as it was.
#include "classes.h"
#include "inert.h"

namespace rolodeck {

// ---- ABMultiValueVKZ ------------------------------------------------------------

namespace {
void multiValueConstructor(HostObject) {}
void multiValueDestructor(HostObject) {}

// ---- ABSearchElementVKZ ---------------------------------------------------------

void searchElementConstructor(HostObject) {}
void searchElementDestructor(HostObject) {}
}  // namespace

// Shared with ABAddressBookVKZ's member of the same declaration.
HostObject searchElementForConjunction(HostObject, std::int32_t /*conjunction*/, HostObject /*children*/) {
    return nullptr;
}

// ---- tables ---------------------------------------------------------------------

namespace {

PropertyDefinition multiValueProperties[] = {
    {0, "Handle", "Integer", kFlagsField, DIRECT_ACCESS, DIRECT_ACCESS, 0, 0, 0, 0},
};

MethodDefinition multiValueMethods[] = {
    INERT_METHOD("edit as ABMutableMultiValueVKZ", kFlagsStandard),
    INERT_METHOD("copy as ABMultiValueVKZ", kFlagsStandard),
    INERT_METHOD("count as integer", kFlagsStandard),
    INERT_METHOD("propertyType as integer", kFlagsStandard),
    INERT_METHOD("primaryIdentifier as string", kFlagsStandard),
    INERT_METHOD("indexForIdentifier(identifier as string) as integer", kFlagsStandard),
    INERT_METHOD("identifierAtIndex(index as integer) as string", kFlagsStandard),
    INERT_METHOD("labelAtIndex(index as integer) as string", kFlagsStandard),
    INERT_METHOD("valueAtIndex(index as integer) as variant", kFlagsStandard),
};

MethodDefinition mutableMultiValueMethods[] = {
    INERT_METHOD("ABMutableMultiValueVKZ", kFlagsStandard),
    INERT_METHOD("removeValueAndLabelAtIndex(index as integer) as boolean", kFlagsStandard),
    INERT_METHOD("replaceLabelAtIndex(index as integer, label as string) as boolean", kFlagsStandard),
    INERT_METHOD("setPrimaryIdentifier(identifier as string) as boolean", kFlagsStandard),
    INERT_METHOD("addValue(value as Variant, label as string) as string", kFlagsStandard),
    INERT_METHOD("insertValue(value as Variant, label as string, index as integer) as string", kFlagsStandard),
    INERT_METHOD("replaceValueAtIndex(index as integer, value as Variant) as boolean", kFlagsStandard),
};

PropertyDefinition searchElementProperties[] = {
    {0, "Handle", "Integer", kFlagsField, DIRECT_ACCESS, DIRECT_ACCESS, 0, 0, 0, 0},
};

MethodDefinition searchElementMethods[] = {
    INERT_METHOD("matchesRecord(record as ABRecordVKZ) as boolean", kFlagsStandard),
    {NATIVE(searchElementForConjunction), nullptr, "searchElementForConjunction(conjunction as integer, children() as ABSearchElementVKZ) as ABSearchElementVKZ", kFlagsStandard},
};

ConstantDefinition searchElementConstants[] = {
    {"kABSearchAnd = 0", 0, 0},
    {"kABSearchOr = 1", 0, 0},
};

}  // namespace

ClassDefinition multiValueClass = {
    kPluginInterfaceVersion, "ABMultiValueVKZ", nullptr, 4, 0,
    NATIVE(multiValueConstructor), NATIVE(multiValueDestructor),
    TABLE(multiValueProperties), TABLE(multiValueMethods), NO_TABLE,
    0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

// Four bytes of its own that nothing touches; its Handle is the superclass's.
ClassDefinition mutableMultiValueClass = {
    kPluginInterfaceVersion, "ABMutableMultiValueVKZ", "ABMultiValueVKZ", 4, 0,
    nullptr, nullptr,
    NO_TABLE, TABLE(mutableMultiValueMethods), NO_TABLE,
    0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

ClassDefinition searchElementClass = {
    kPluginInterfaceVersion, "ABSearchElementVKZ", nullptr, 4, 0,
    NATIVE(searchElementConstructor), NATIVE(searchElementDestructor),
    TABLE(searchElementProperties), TABLE(searchElementMethods), NO_TABLE,
    0, 0, 0, 0, 0, TABLE(searchElementConstants), kFlagsStandard, 0, 0, NO_TABLE,
};

}  // namespace rolodeck
