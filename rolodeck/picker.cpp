// ABPickerVKZ, the picker view over the address book.  Inert like the rest:
// Available is false, every getter answers the neutral value of its type,
// every setter does nothing and no event is ever raised.  Unlike the other
// classes, its class, property and method records all carry no flags.
#include "classes.h"
#include "inert.h"

namespace rolodeck {

// ---- functions ------------------------------------------------------------------

namespace {
void pickerConstructor(HostObject) {}
void pickerDestructor(HostObject) {}

// ---- tables ---------------------------------------------------------------------

// Every getter and setter is a function of its own.  Single getters answer 0.0
// in the floating-point register, Boolean ones a false byte.
PropertyDefinition pickerProperties[] = {
    INERT_ASSIGNABLE_PROPERTY("Left", "Single", kFlagsNone),
    INERT_ASSIGNABLE_PROPERTY("Top", "Single", kFlagsNone),
    INERT_ASSIGNABLE_PROPERTY("Width", "Single", kFlagsNone),
    INERT_ASSIGNABLE_PROPERTY("Height", "Single", kFlagsNone),
    INERT_ASSIGNABLE_PROPERTY("Visible", "Boolean", kFlagsNone),
    INERT_PROPERTY("Available", "Boolean", kFlagsNone),
    INERT_ASSIGNABLE_PROPERTY("AllowSingleValueSelection", "Boolean", kFlagsNone),
    INERT_ASSIGNABLE_PROPERTY("AllowMultipleValueSelection", "Boolean", kFlagsNone),
    INERT_ASSIGNABLE_PROPERTY("AllowGroupSelection", "Boolean", kFlagsNone),
    INERT_ASSIGNABLE_PROPERTY("AllowMultipleSelection", "Boolean", kFlagsNone),
    INERT_ASSIGNABLE_PROPERTY("DisplayedProperty", "String", kFlagsNone),
    HANDLE_PROPERTY(kFlagsNone),
};

MethodDefinition pickerMethods[] = {
    INERT_METHOD("Create", kFlagsNone),
    INERT_METHOD("Properties as ABStringArrayVKZ", kFlagsNone),
    INERT_METHOD("AddProperty(propertyname as String)", kFlagsNone),
    INERT_METHOD("RemoveProperty(propertyname as String)", kFlagsNone),
    INERT_ASSIGNABLE_METHOD("ColumnTitle(columntitle as String) as String", kFlagsNone),
    INERT_METHOD("SelectedGroups as ABGroupArrayVKZ", kFlagsNone),
    INERT_METHOD("SelectedRecords as ABRecordArrayVKZ", kFlagsNone),
    INERT_METHOD("SelectedIdentifiers(person as ABPersonVKZ) as ABStringArrayVKZ", kFlagsNone),
    INERT_METHOD("SelectedValues as ABStringArrayVKZ", kFlagsNone),
    INERT_METHOD("SelectGroup(group as ABGroupVKZ, ExtendSelection as boolean)", kFlagsNone),
    INERT_METHOD("SelectPerson(person as ABPersonVKZ, ExtendSelection as boolean)", kFlagsNone),
    INERT_METHOD("SelectIdentifier(person as ABPersonVKZ, Identifier as String, ExtendSelection as boolean)", kFlagsNone),
    INERT_METHOD("DeselectGroup(group as ABGroupVKZ)", kFlagsNone),
    INERT_METHOD("DeselectPerson(person as ABPersonVKZ)", kFlagsNone),
    INERT_METHOD("DeselectIdentifier(person as ABPersonVKZ, Identifier as String)", kFlagsNone),
    INERT_METHOD("DeselectAll", kFlagsNone),
    INERT_METHOD("ClearSearchField", kFlagsNone),
    INERT_METHOD("EditInAddressBook", kFlagsNone),
    INERT_METHOD("SelectInAddressBook", kFlagsNone),
    INERT_METHOD("RemoveEvents", kFlagsNone),
    INERT_METHOD("InstallEvents(targetwindow as window)", kFlagsNone),
};

EventDefinition pickerEvents[] = {
    {"GroupSelectionChanged", 0},
    {"NameSelectionChanged", 0},
    {"ValueSelectionChanged", 0},
    {"DisplayedPropertyChanged", 0},
    {"GroupDoubleClicked", 0},
    {"NameDoubleClicked", 0},
};

}  // namespace

ClassDefinition pickerClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ABPickerVKZ",
    .instanceDataSize = 4,
    .constructor = NATIVE(pickerConstructor),
    .destructor = NATIVE(pickerDestructor),
    PROPERTIES(pickerProperties),
    METHODS(pickerMethods),
    EVENTS(pickerEvents),
    .classFlags = kFlagsNone,
};

}  // namespace rolodeck
