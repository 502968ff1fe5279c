// Multi-values and search elements: ABMultiValueVKZ, its editable subclass
// ABMutableMultiValueVKZ, and ABSearchElementVKZ with its conjunction codes.
// Every member is inert; editing members leave every reading member as it was.
#include "classes.h"
#include "inert.h"

namespace rolodeck {

// ---- ABMultiValueVKZ ------------------------------------------------------------

namespace {
// Sets nothing up; the editable subclass names no constructor in its own record.
void multiValueConstructor(HostObject) {}
// Nothing needs releasing, since no member stores an argument or creates an object.
void multiValueDestructor(HostObject) {}

// ---- ABSearchElementVKZ ---------------------------------------------------------

void searchElementConstructor(HostObject) {}
// Empty to match its constructor, which takes hold of nothing.
void searchElementDestructor(HostObject) {}
}  // namespace

// Shared with ABAddressBookVKZ's member of the same declaration.
HostObject searchElementForConjunction(HostObject, std::int32_t /*conjunction*/, HostObject /*children*/) {
    // Neither argument is read, so a nil children array or a code other than 0 and 1 gives nil as
    // well. A change here reaches both classes that list this function.
    return nullptr;
}

// ---- tables ---------------------------------------------------------------------

namespace {

// The editable subclass has no property table, so this row is its Handle too.
PropertyDefinition multiValueProperties[] = {
    HANDLE_PROPERTY(kFlagsField),
};

// Indexes are not range-checked: count answers 0, and labelAtIndex answers nil for 0, -1 or 500
// alike.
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

// These rows add to the superclass's. The Boolean editors answer false and the two adding members
// a nil string, so no edit is ever reported as done.
MethodDefinition mutableMultiValueMethods[] = {
    INERT_METHOD("ABMutableMultiValueVKZ", kFlagsStandard),
    INERT_METHOD("removeValueAndLabelAtIndex(index as integer) as boolean", kFlagsStandard),
    INERT_METHOD("replaceLabelAtIndex(index as integer, label as string) as boolean", kFlagsStandard),
    INERT_METHOD("setPrimaryIdentifier(identifier as string) as boolean", kFlagsStandard),
    INERT_METHOD("addValue(value as Variant, label as string) as string", kFlagsStandard),
    INERT_METHOD("insertValue(value as Variant, label as string, index as integer) as string", kFlagsStandard),
    INERT_METHOD("replaceValueAtIndex(index as integer, value as Variant) as boolean", kFlagsStandard),
};

// Search elements name no superclass, so they need a Handle row of their own.
PropertyDefinition searchElementProperties[] = {
    HANDLE_PROPERTY(kFlagsField),
};

// The second row names its function instead of using INERT_METHOD, so that it holds the same
// address as the row in ABAddressBookVKZ.
MethodDefinition searchElementMethods[] = {
    INERT_METHOD("matchesRecord(record as ABRecordVKZ) as boolean", kFlagsStandard),
    {NATIVE(searchElementForConjunction), nullptr, "searchElementForConjunction(conjunction as integer, children() as ABSearchElementVKZ) as ABSearchElementVKZ", kFlagsStandard},
};

// Each value is part of the declaration text; the native function does not look at it.
ConstantDefinition searchElementConstants[] = {
    {"kABSearchAnd = 0", 0, 0},
    {"kABSearchOr = 1", 0, 0},
};

}  // namespace

// ABMutableMultiValueVKZ refers to this className by text, so a rename must change both strings.
ClassDefinition multiValueClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ABMultiValueVKZ",
    .instanceDataSize = 4,
    .constructor = NATIVE(multiValueConstructor),
    .destructor = NATIVE(multiValueDestructor),
    PROPERTIES(multiValueProperties),
    METHODS(multiValueMethods),
    .classFlags = kFlagsStandard,
};

// Four bytes of its own that nothing touches; its Handle is the superclass's.
ClassDefinition mutableMultiValueClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ABMutableMultiValueVKZ",
    .superclassName = "ABMultiValueVKZ",
    .instanceDataSize = 4,
    METHODS(mutableMultiValueMethods),
    .classFlags = kFlagsStandard,
};

// The four bytes hold Handle alone. The record stays writable because registration may replace its
// method table.
ClassDefinition searchElementClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ABSearchElementVKZ",
    .instanceDataSize = 4,
    .constructor = NATIVE(searchElementConstructor),
    .destructor = NATIVE(searchElementDestructor),
    PROPERTIES(searchElementProperties),
    METHODS(searchElementMethods),
    CONSTANTS(searchElementConstants),
    .classFlags = kFlagsStandard,
};

}  // namespace rolodeck
