// Rolodeck's internal header: the twelve class records that registerClasses
// hands over, and the three native functions that two classes share.
#pragma once

#include <cstdint>

#include "records.h"

namespace rolodeck {

// Each is the one function behind a member of ABAddressBookVKZ and its twin in
// another class; both records must hold the same address.
HostObject searchElementForConjunction(HostObject self, std::int32_t conjunction, HostObject children);
HostObject personSearchElementForProperty(HostObject self, HostObject propertyName, HostObject label,
                                          HostObject key, HostObject value, std::int32_t comparison);
HostObject groupSearchElementForProperty(HostObject self, HostObject propertyName, HostObject label,
                                         HostObject key, HostObject value, std::int32_t comparison);

extern ClassDefinition searchElementClass;
extern ClassDefinition recordArrayClass;
extern ClassDefinition recordClass;
extern ClassDefinition personClass;
extern ClassDefinition personArrayClass;
extern ClassDefinition multiValueClass;
extern ClassDefinition mutableMultiValueClass;
extern ClassDefinition groupClass;
extern ClassDefinition groupArrayClass;
extern ClassDefinition pickerClass;
extern ClassDefinition stringArrayClass;
extern ClassDefinition addressBookClass;

}  // namespace rolodeck
