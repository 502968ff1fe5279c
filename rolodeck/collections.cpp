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
// NOLINTBEGIN(bugprone-macro-parentheses): a designated initializer takes any expression but a comma one, which a macro argument cannot be.
#define COLLECTION_CLASS(prefix, name, itemDeclaration)                                   \
    namespace {                                                                           \
    void prefix##Destructor(HostObject) {}                                                \
    PropertyDefinition prefix##Properties[] = {                                           \
        INERT_PROPERTY("Count", "Integer", kFlagsStandard),                               \
        HANDLE_PROPERTY(kFlagsStandard),                                                  \
    };                                                                                    \
    MethodDefinition prefix##Methods[] = {INERT_METHOD(itemDeclaration, kFlagsStandard)}; \
    }                                                                                     \
    ClassDefinition prefix##Class = {                                                     \
        .formatVersion = kPluginInterfaceVersion,                                         \
        .className = name,                                                                \
        .instanceDataSize = 4,                                                            \
        .destructor = NATIVE(prefix##Destructor),                                         \
        PROPERTIES(prefix##Properties),                                                   \
        METHODS(prefix##Methods),                                                         \
        .classFlags = kFlagsStandard,                                                     \
    }
// NOLINTEND(bugprone-macro-parentheses)

COLLECTION_CLASS(recordArray, "ABRecordArrayVKZ", "Item(index as integer) as ABRecordVKZ");
COLLECTION_CLASS(personArray, "ABPersonArrayVKZ", "Item(index as integer) as ABPersonVKZ");
COLLECTION_CLASS(groupArray, "ABGroupArrayVKZ", "Item(index as integer) as ABGroupVKZ");
COLLECTION_CLASS(stringArray, "ABStringArrayVKZ", "Item(index as integer) as string");

#undef COLLECTION_CLASS

}  // namespace rolodeck
