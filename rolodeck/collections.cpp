// The four typed collections: ABRecordArrayVKZ, ABPersonArrayVKZ,
// ABGroupArrayVKZ and ABStringArrayVKZ.  They are always empty: Count answers
// 0 and Item nil for every index.  The four are built alike and differ only in
// their name and the type of their items, so one row below makes each class.
#include "classes.h"
#include "inert.h"

namespace rolodeck {

// One collection class: a read-only "Count" answering 0, the host's own
// "Handle" field, an Item answering nil, and a destructor that does nothing.
// Each expansion gives its class a Count getter, an Item and a destructor of
// its own, so the host never sees one function behind two classes.
#define COLLECTION_CLASS(prefix, className, itemDeclaration)                                               \
    namespace {                                                                                             \
    void prefix##Destructor(HostObject) {}                                                                  \
    PropertyDefinition prefix##Properties[] = {                                                             \
        {0, "Count", "Integer", kFlagsStandard, INERT_PROPERTY_FUNCTION("Integer"), nullptr, 0, 0, 0, 0},   \
        {0, "Handle", "Integer", kFlagsStandard, DIRECT_ACCESS, DIRECT_ACCESS, 0, 0, 0, 0},                 \
    };                                                                                                      \
    MethodDefinition prefix##Methods[] = {INERT_METHOD(itemDeclaration, kFlagsStandard)};                   \
    }                                                                                                       \
    ClassDefinition prefix##Class = {                                                                       \
        kPluginInterfaceVersion, className, nullptr, 4, 0, nullptr, NATIVE(prefix##Destructor),            \
        TABLE(prefix##Properties), TABLE(prefix##Methods), NO_TABLE,                                        \
        0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,                                            \
    }

COLLECTION_CLASS(recordArray, "ABRecordArrayVKZ", "Item(index as integer) as ABRecordVKZ");
COLLECTION_CLASS(personArray, "ABPersonArrayVKZ", "Item(index as integer) as ABPersonVKZ");
COLLECTION_CLASS(groupArray, "ABGroupArrayVKZ", "Item(index as integer) as ABGroupVKZ");
COLLECTION_CLASS(stringArray, "ABStringArrayVKZ", "Item(index as integer) as string");

#undef COLLECTION_CLASS

}  // namespace rolodeck
