// The entries of the address book: ABRecordVKZ, the common base, and its two
// subclasses ABPersonVKZ and ABGroupVKZ.  Every member is inert: it answers
// the neutral value of its declared result and leaves the instance be.
#include "classes.h"
#include "inert.h"

namespace rolodeck {

// ---- ABRecordVKZ ----------------------------------------------------------------

namespace {
void recordConstructor(HostObject) {}
void recordDestructor(HostObject) {}

// ---- ABPersonVKZ ----------------------------------------------------------------

// Also the setter of "imageData as String": assigning runs this, so both must
// take (instance, data).  A boolean is answered as a full 32-bit zero.
std::int32_t personSetImageData(HostObject, HostObject /*data*/) { return 0; }
}  // namespace

// Shared with ABAddressBookVKZ "searchElementForPersonProperty".
HostObject personSearchElementForProperty(HostObject, HostObject, HostObject, HostObject, HostObject, std::int32_t) {
    return nullptr;
}

// ---- ABGroupVKZ -----------------------------------------------------------------

// Shared with ABAddressBookVKZ "searchElementForGroupProperty".
HostObject groupSearchElementForProperty(HostObject, HostObject, HostObject, HostObject, HostObject, std::int32_t) {
    return nullptr;
}

// ---- tables ---------------------------------------------------------------------

namespace {

// The one Handle of every record, person and group: the host reads and writes
// it at offset 0 of this class's data.
PropertyDefinition recordProperties[] = {
    HANDLE_PROPERTY(kFlagsField),
};

MethodDefinition recordMethods[] = {
    INERT_METHOD("setValue(value as variant, propertyName as string) as boolean", kFlagsStandard),
    INERT_METHOD("valueForProperty(PropertyName as string) as variant", kFlagsStandard),
    INERT_METHOD("uniqueId as string", kFlagsStandard),
    INERT_METHOD("isReadOnly as boolean", kFlagsStandard),
    INERT_METHOD("removeValueForProperty(propertyName as string) as boolean", kFlagsStandard),
};

// "imageData" and "image" are assignable; reading them back still answers nil.
MethodDefinition personMethods[] = {
    INERT_METHOD("ABPersonVKZ", kFlagsStandard),
    INERT_METHOD("ABPersonVKZ(vCardData as string)", kFlagsStandard),
    INERT_METHOD("vCardRepresentation as String", kFlagsStandard),
    INERT_METHOD("parentGroups as ABGroupArrayVKZ", kFlagsStandard),
    {INERT_FUNCTION("imageData as String"), NATIVE(personSetImageData), "imageData as String", kFlagsStandard},
    INERT_ASSIGNABLE_METHOD("image as NSImageVKZ", kFlagsStandard),
    {NATIVE(personSetImageData), nullptr, "setImageData(data as String) as boolean", kFlagsStandard},
    INERT_METHOD("ShowInAddressbook as boolean", kFlagsStandard),
    INERT_METHOD("EditInAddressbook as boolean", kFlagsStandard),
    INERT_METHOD("properties as ABStringArrayVKZ", kFlagsStandard),
    INERT_METHOD("removeProperties(properties() as string) as integer", kFlagsStandard),
    INERT_METHOD("removeProperty(propertyName as string) as integer", kFlagsStandard),
    INERT_METHOD("typeOfProperty(propertyName as string) as integer", kFlagsStandard),
    INERT_METHOD("addProperty(propertyName as string, type as integer) as integer", kFlagsStandard),
    {NATIVE(personSearchElementForProperty), nullptr, "searchElementForProperty(PropertyName as string, Label as string, Key as string, value as variant, comparison as integer) as ABSearchElementVKZ", kFlagsStandard},
};

MethodDefinition groupMethods[] = {
    INERT_METHOD("ABGroupVKZ", kFlagsStandard),
    INERT_METHOD("members as ABPersonArrayVKZ", kFlagsStandard),
    INERT_METHOD("addMember(group as ABPersonVKZ) as boolean", kFlagsStandard),
    INERT_METHOD("removeMember(group as ABPersonVKZ) as boolean", kFlagsStandard),
    INERT_METHOD("subgroups as ABGroupArrayVKZ", kFlagsStandard),
    INERT_METHOD("parentGroups as ABGroupArrayVKZ", kFlagsStandard),
    INERT_METHOD("addSubgroup(group as ABGroupVKZ) as boolean", kFlagsStandard),
    INERT_METHOD("removeSubgroup(group as ABGroupVKZ) as boolean", kFlagsStandard),
    INERT_METHOD("properties as ABStringArrayVKZ", kFlagsStandard),
    INERT_METHOD("removeProperties(properties() as string) as integer", kFlagsStandard),
    INERT_METHOD("removeProperty(propertyName as string) as integer", kFlagsStandard),
    INERT_METHOD("typeOfProperty(propertyName as string) as integer", kFlagsStandard),
    INERT_METHOD("addProperty(propertyName as string, type as integer) as integer", kFlagsStandard),
    INERT_METHOD("distributionIdentifierForProperty(propertyName as string, person as ABPersonVKZ) as String", kFlagsStandard),
    {NATIVE(groupSearchElementForProperty), nullptr, "searchElementForProperty(PropertyName as string, Label as string, Key as string, value as variant, comparison as integer) as ABSearchElementVKZ", kFlagsStandard},
};

}  // namespace

ClassDefinition recordClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ABRecordVKZ",
    .instanceDataSize = 4,
    .constructor = NATIVE(recordConstructor),
    .destructor = NATIVE(recordDestructor),
    PROPERTIES(recordProperties),
    METHODS(recordMethods),
    .classFlags = kFlagsStandard,
};

// Neither subclass adds data or a property: their Handle is the record's, so
// a group or person reached as an ABRecordVKZ shows the same field.
ClassDefinition personClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ABPersonVKZ",
    .superclassName = "ABRecordVKZ",
    METHODS(personMethods),
    .classFlags = kFlagsStandard,
};

ClassDefinition groupClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ABGroupVKZ",
    .superclassName = "ABRecordVKZ",
    METHODS(groupMethods),
    .classFlags = kFlagsStandard,
};

}  // namespace rolodeck
