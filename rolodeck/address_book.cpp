// ABAddressBookVKZ, the entry class of the address book.  Inert like every
// class here: each member answers the neutral value of its declared result,
// DatabaseChanged is never raised, and the instance data (Handle, then a word
// nothing touches) is the host's alone.
#include "classes.h"
#include "inert.h"

namespace rolodeck {

// ---- functions ------------------------------------------------------------------

namespace {
// Leaves the new instance's data exactly as it received it, so no member of this class may count
// on a value having been set up here. The single HostObject parameter is the instance, unnamed
// because the body never reads it, and there is no result through which a failure could be
// reported. addressBookClass carries the address of this function in its constructor field.
// Because nothing is acquired here, the destructor has nothing to undo; a constructor that began
// to hold a resource would need its release added there in the same change.
void addressBookConstructor(HostObject) {}
// Has nothing to release: the constructor acquires nothing, and the object-returning members
// answer nil without keeping hold of their arguments. A value that a program has written to Handle
// is neither read nor freed here, so whatever it refers to outlives the instance. Like the
// constructor, the function sits in an unnamed namespace, which keeps its name private to this
// source; it is reached only through its address in addressBookClass. That is also why the other
// class sources can define empty destructors of their own without a clash at link time.
void addressBookDestructor(HostObject) {}

// ---- tables ---------------------------------------------------------------------

PropertyDefinition addressBookProperties[] = {
    HANDLE_PROPERTY(kFlagsField),
};

// The three search-element factories are the very functions of their twins in
// ABSearchElementVKZ, ABGroupVKZ and ABPersonVKZ.
MethodDefinition addressBookMethods[] = {
    INERT_METHOD("formattedAddressFromDictionary(address as Dictionary) as NSAttributedStringVKZ", kFlagsStandard),
    {NATIVE(searchElementForConjunction), nullptr, "searchElementForConjunction(conjunction as integer, children() as ABSearchElementVKZ) as ABSearchElementVKZ", kFlagsStandard},
    {NATIVE(groupSearchElementForProperty), nullptr, "searchElementForGroupProperty(PropertyName as string, Label as string, Key as string, value as variant, comparison as integer) as ABSearchElementVKZ", kFlagsStandard},
    {NATIVE(personSearchElementForProperty), nullptr, "searchElementForPersonProperty(PropertyName as string, Label as string, Key as string, value as variant, comparison as integer) as ABSearchElementVKZ", kFlagsStandard},
    INERT_METHOD("NewPersonWithVCardRepresentation(data as string) as ABPersonVKZ", kFlagsStandard),
    INERT_METHOD("recordsMatchingSearchElement(search as ABSearchElementVKZ) as ABRecordArrayVKZ", kFlagsStandard),
    INERT_METHOD("addRecord(record as ABRecordVKZ) as boolean", kFlagsStandard),
    INERT_METHOD("removeRecord(record as ABRecordVKZ) as boolean", kFlagsStandard),
    INERT_METHOD("groups as ABGroupArrayVKZ", kFlagsStandard),
    INERT_METHOD("people as ABPersonArrayVKZ", kFlagsStandard),
    INERT_METHOD("setMe(moi as ABPersonVKZ)", kFlagsStandard),
    INERT_METHOD("owner as ABPersonVKZ", kFlagsStandard),
    INERT_METHOD("save as boolean", kFlagsStandard),
    INERT_METHOD("hasUnsavedChanges as boolean", kFlagsStandard),
    INERT_METHOD("defaultCountryCode as string", kFlagsStandard),
    INERT_METHOD("defaultNameOrdering as integer", kFlagsStandard),
    INERT_METHOD("recordClassFromUniqueId(uniqueid as string) as string", kFlagsStandard),
    INERT_METHOD("recordForUniqueId(uniqueid as string) as ABRecordVKZ", kFlagsStandard),
    INERT_METHOD("LocalizedPropertyOrLabel(propertyOrLabel as string) as string", kFlagsStandard),
    // Names of record properties, multi-value labels and address keys; each answers nil.
    INERT_METHOD("kABUIDProperty as string", kFlagsStandard),
    INERT_METHOD("kABCreationDateProperty as string", kFlagsStandard),
    INERT_METHOD("kABModificationDateProperty as string", kFlagsStandard),
    INERT_METHOD("kABFirstNameProperty as string", kFlagsStandard),
    INERT_METHOD("kABLastNameProperty as string", kFlagsStandard),
    INERT_METHOD("kABFirstNamePhoneticProperty as string", kFlagsStandard),
    INERT_METHOD("kABLastNamePhoneticProperty as string", kFlagsStandard),
    INERT_METHOD("kABNicknameProperty as string", kFlagsStandard),
    INERT_METHOD("kABMaidenNameProperty as string", kFlagsStandard),
    INERT_METHOD("kABBirthdayProperty as string", kFlagsStandard),
    INERT_METHOD("kABOrganizationProperty as string", kFlagsStandard),
    INERT_METHOD("kABJobTitleProperty as string", kFlagsStandard),
    INERT_METHOD("kABHomePageProperty as string", kFlagsStandard),
    INERT_METHOD("kABURLsProperty as string", kFlagsStandard),
    INERT_METHOD("kABHomePageLabel as string", kFlagsStandard),
    INERT_METHOD("kABEmailProperty as string", kFlagsStandard),
    INERT_METHOD("kABEmailWorkLabel as string", kFlagsStandard),
    INERT_METHOD("kABEmailHomeLabel as string", kFlagsStandard),
    INERT_METHOD("kABAddressProperty as string", kFlagsStandard),
    INERT_METHOD("kABAddressStreetKey as string", kFlagsStandard),
    INERT_METHOD("kABAddressCityKey as string", kFlagsStandard),
    INERT_METHOD("kABAddressStateKey as string", kFlagsStandard),
    INERT_METHOD("kABAddressZIPKey as string", kFlagsStandard),
    INERT_METHOD("kABAddressCountryKey as string", kFlagsStandard),
    INERT_METHOD("kABAddressCountryCodeKey as string", kFlagsStandard),
    INERT_METHOD("kABAddressHomeLabel as string", kFlagsStandard),
    INERT_METHOD("kABAddressWorkLabel as string", kFlagsStandard),
    INERT_METHOD("kABOtherDatesProperty as string", kFlagsStandard),
    INERT_METHOD("kABAnniversaryLabel as string", kFlagsStandard),
    INERT_METHOD("kABRelatedNamesProperty as string", kFlagsStandard),
    INERT_METHOD("kABFatherLabel as string", kFlagsStandard),
    INERT_METHOD("kABMotherLabel as string", kFlagsStandard),
    INERT_METHOD("kABParentLabel as string", kFlagsStandard),
    INERT_METHOD("kABBrotherLabel as string", kFlagsStandard),
    INERT_METHOD("kABSisterLabel as string", kFlagsStandard),
    INERT_METHOD("kABChildLabel as string", kFlagsStandard),
    INERT_METHOD("kABFriendLabel as string", kFlagsStandard),
    INERT_METHOD("kABSpouseLabel as string", kFlagsStandard),
    INERT_METHOD("kABPartnerLabel as string", kFlagsStandard),
    INERT_METHOD("kABAssistantLabel as string", kFlagsStandard),
    INERT_METHOD("kABManagerLabel as string", kFlagsStandard),
    INERT_METHOD("kABDepartmentProperty as string", kFlagsStandard),
    INERT_METHOD("kABPersonFlags as string", kFlagsStandard),
    INERT_METHOD("kABPhoneProperty as string", kFlagsStandard),
    INERT_METHOD("kABPhoneWorkLabel as string", kFlagsStandard),
    INERT_METHOD("kABPhoneHomeLabel as string", kFlagsStandard),
    INERT_METHOD("kABPhoneMobileLabel as string", kFlagsStandard),
    INERT_METHOD("kABPhoneMainLabel as string", kFlagsStandard),
    INERT_METHOD("kABPhoneHomeFAXLabel as string", kFlagsStandard),
    INERT_METHOD("kABPhoneWorkFAXLabel as string", kFlagsStandard),
    INERT_METHOD("kABPhonePagerLabel as string", kFlagsStandard),
    INERT_METHOD("kABAIMInstantProperty as string", kFlagsStandard),
    INERT_METHOD("kABAIMWorkLabel as string", kFlagsStandard),
    INERT_METHOD("kABAIMHomeLabel as string", kFlagsStandard),
    INERT_METHOD("kABJabberInstantProperty as string", kFlagsStandard),
    INERT_METHOD("kABJabberWorkLabel as string", kFlagsStandard),
    INERT_METHOD("kABJabberHomeLabel as string", kFlagsStandard),
    INERT_METHOD("kABMSNInstantProperty as string", kFlagsStandard),
    INERT_METHOD("kABMSNWorkLabel as string", kFlagsStandard),
    INERT_METHOD("kABMSNHomeLabel as string", kFlagsStandard),
    INERT_METHOD("kABYahooInstantProperty as string", kFlagsStandard),
    INERT_METHOD("kABYahooWorkLabel as string", kFlagsStandard),
    INERT_METHOD("kABYahooHomeLabel as string", kFlagsStandard),
    INERT_METHOD("kABICQInstantProperty as string", kFlagsStandard),
    INERT_METHOD("kABICQWorkLabel as string", kFlagsStandard),
    INERT_METHOD("kABICQHomeLabel as string", kFlagsStandard),
    INERT_METHOD("kABNoteProperty as string", kFlagsStandard),
    INERT_METHOD("kABMiddleNameProperty as string", kFlagsStandard),
    INERT_METHOD("kABMiddleNamePhoneticProperty as string", kFlagsStandard),
    INERT_METHOD("kABTitleProperty as string", kFlagsStandard),
    INERT_METHOD("kABSuffixProperty as string", kFlagsStandard),
    INERT_METHOD("kABGroupNameProperty as string", kFlagsStandard),
    INERT_METHOD("kABWorkLabel as string", kFlagsStandard),
    INERT_METHOD("kABHomeLabel as string", kFlagsStandard),
    INERT_METHOD("kABOtherLabel as string", kFlagsStandard),
};

// Declares the event so that programs can name it, although no code here raises it; without the
// row the class would no longer offer that event. The whole signature is one string, so the
// compiler checks neither its spelling nor its types: ABStringArrayVKZ must match the className
// given in the collections source letter for letter, and a slip there would still build. The table
// has static storage and therefore stays valid after the registration call returns.
// addressBookClass takes it up through EVENTS, so the table must be defined above that record.
EventDefinition addressBookEvents[] = {
    {"DatabaseChanged(Externally as boolean, InsertedRecords as ABStringArrayVKZ, UpdatedRecords as ABStringArrayVKZ, DeletedRecords as ABStringArrayVKZ)", 0},
};

// Show-as (mask 7) and name-ordering (mask &h70) masks with their values, then
// the comparison codes of the search-element factories.
ConstantDefinition addressBookConstants[] = {
    {"kABShowAsMask = 7", 0, 0},
    {"kABShowAsPerson = 0", 0, 0},
    {"kABShowAsCompany = 1", 0, 0},
    {"kABNameOrderingMask = &h70", 0, 0},
    {"kABDefaultNameOrdering = 0", 0, 0},
    {"kABFirstNameFirst = &h40", 0, 0},
    {"kABLastNameFirst = &h20", 0, 0},
    {"kABEqual = 0", 0, 0},
    {"kABNotEqual = 1", 0, 0},
    {"kABLessThan = 2", 0, 0},
    {"kABLessThanOrEqual = 3", 0, 0},
    {"kABGreaterThan = 4", 0, 0},
    {"kABGreaterThanOrEqual = 5", 0, 0},
    {"kABEqualCaseInsensitive = 6", 0, 0},
    {"kABContainsSubString = 7", 0, 0},
    {"kABContainsSubStringCaseInsensitive = 8", 0, 0},
    {"kABPrefixMatch = 9", 0, 0},
    {"kABPrefixMatchCaseInsensitive = 10", 0, 0},
    {"kABBitsInBitFieldMatch = 11", 0, 0},
    {"kABDoesNotContainSubString = 12", 0, 0},
    {"kABDoesNotContainSubStringCaseInsensitive = 13", 0, 0},
    {"kABNotEqualCaseInsensitive = 14", 0, 0},
    {"kABSuffixMatch = 15", 0, 0},
    {"kABSuffixMatchCaseInsensitive = 16", 0, 0},
    {"kABWithinIntervalAroundToday = 17", 0, 0},
    {"kABWithinIntervalAroundTodayYearless = 18", 0, 0},
    {"kABNotWithinIntervalAroundToday = 19", 0, 0},
    {"kABNotWithinIntervalAroundTodayYearless = 20", 0, 0},
    {"kABWithinIntervalFromToday = 21", 0, 0},
    {"kABWithinIntervalFromTodayYearless = 22", 0, 0},
    {"kABNotWithinIntervalFromToday = 23", 0, 0},
    {"kABNotWithinIntervalFromTodayYearless = 24", 0, 0},
};

}  // namespace

// Stands outside the unnamed namespace because classes.h declares it extern for registerClasses.
// It cannot be const: for a host below 5.9, registerDefinition overwrites the methods field with a
// table of 12-byte records built from the 16-byte ones above, so two rows would shrink from 32 to
// 24 bytes. The size of 8 covers two four-byte words, Handle at offset 0 and the unused one at
// offset 4, and lowering it to 4 would drop the second. Designated initializers must follow the
// order in which the fields are declared, which also fixes where the table macros may stand.
ClassDefinition addressBookClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ABAddressBookVKZ",
    .instanceDataSize = 8,
    .constructor = NATIVE(addressBookConstructor),
    .destructor = NATIVE(addressBookDestructor),
    PROPERTIES(addressBookProperties),
    METHODS(addressBookMethods),
    EVENTS(addressBookEvents),
    CONSTANTS(addressBookConstants),
    .classFlags = kFlagsStandard,
};

}  // namespace rolodeck
