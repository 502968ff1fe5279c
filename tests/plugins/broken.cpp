// BrokenPlugin: breaks each rule of the record format once, each in a record
// of its own, so that a validator's every report can be checked to the line.
// The host must still load it without harm.
#include <cstdint>

#include "binding.h"

namespace {

std::int32_t answer(HostObject) { return 0; }

}  // namespace

// ---- tables ----

MethodDefinition plainMethods[] = {
    {NATIVE(answer), nullptr, "Value as integer", kFlagsStandard},
};

// The record format is 9; this one says 8.
ClassDefinition wrongFormatClass = {
    8, "WrongFormatVKZ", nullptr, 0, 0, nullptr, nullptr,
    NO_TABLE, TABLE(plainMethods), NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

// A null table with a count, and a table with no count.
ClassDefinition nullTableClass = {
    kPluginInterfaceVersion, "NullTableVKZ", nullptr, 0, 0, nullptr, nullptr,
    nullptr, 1, TABLE(plainMethods), NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};
ClassDefinition emptyTableClass = {
    kPluginInterfaceVersion, "EmptyTableVKZ", nullptr, 0, 0, nullptr, nullptr,
    NO_TABLE, plainMethods, 0, NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

// Two blanks, a trailing blank, a control character.
PropertyDefinition badStringProperties[] = {
    {0, "Two  Blanks", "Integer", kFlagsField, DIRECT_ACCESS, DIRECT_ACCESS, 0, 0, 0, 0},
    {0, "Trailing", "Integer ", kFlagsField, DIRECT_ACCESS, DIRECT_ACCESS, 0, 0, 0, 0},
};
MethodDefinition badStringMethods[] = {
    {NATIVE(answer), nullptr, "Tab\tHere as integer", kFlagsStandard},
};
ClassDefinition badStringClass = {
    kPluginInterfaceVersion, "BadStringVKZ", nullptr, 4, 0, nullptr, nullptr,
    TABLE(badStringProperties), TABLE(badStringMethods), NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0,
    NO_TABLE,
};

// Lines that break the grammar: a missing type, empty parentheses, an event
// with a result, constants that are no 32-bit integers.
MethodDefinition badDeclarationMethods[] = {
    {NATIVE(answer), nullptr, "Broken(x as) as integer", kFlagsStandard},
};
MethodDefinition badDeclarationShared[] = {
    {NATIVE(answer), nullptr, "Empty() as integer", kFlagsStandard},
};
EventDefinition badDeclarationEvents[] = {
    {"Fired(x as integer) as boolean", 0},
};
ConstantDefinition badDeclarationConstants[] = {
    {"kNotANumber = &hZZ", 0, 0},
    {"kTooWide = &h100000000", 0, 0},
};
ClassDefinition badDeclarationClass = {
    kPluginInterfaceVersion, "BadDeclarationVKZ", nullptr, 0, 0, nullptr, nullptr,
    NO_TABLE, TABLE(badDeclarationMethods), TABLE(badDeclarationEvents), 0, 0, 0, 0, 0,
    TABLE(badDeclarationConstants), kFlagsStandard, 0, 0, TABLE(badDeclarationShared),
};

// Direct-access fields that reach past the class's own 4 bytes.
PropertyDefinition outsideFieldProperties[] = {
    {0, "Straddles", "Integer", kFlagsField, DIRECT_ACCESS, DIRECT_ACCESS, 2, 0, 0, 0},
    {0, "Beyond", "Boolean", kFlagsField, DIRECT_ACCESS, nullptr, 4, 0, 0, 0},
    {0, "Fits", "Integer", kFlagsField, DIRECT_ACCESS, DIRECT_ACCESS, 0, 0, 0, 0},
};
ClassDefinition outsideFieldClass = {
    kPluginInterfaceVersion, "OutsideFieldVKZ", nullptr, 4, 0, nullptr, nullptr,
    TABLE(outsideFieldProperties), TABLE(plainMethods), NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0,
    NO_TABLE,
};

// A property nobody can read, and a method nobody can call.
PropertyDefinition nullGetterProperties[] = {
    {0, "Unreadable", "Integer", kFlagsStandard, nullptr, nullptr, 0, 0, 0, 0},
};
MethodDefinition nullFunctionMethods[] = {
    {nullptr, nullptr, "Nothing as integer", kFlagsStandard},
};
ClassDefinition nullFunctionClass = {
    kPluginInterfaceVersion, "NullFunctionVKZ", nullptr, 0, 0, nullptr, nullptr,
    TABLE(nullGetterProperties), TABLE(nullFunctionMethods), NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0,
    NO_TABLE,
};

// A superclass that never comes, and one that comes too late.
ClassDefinition orphanClass = {
    kPluginInterfaceVersion, "OrphanVKZ", "MissingBaseVKZ", 0, 0, nullptr, nullptr,
    NO_TABLE, TABLE(plainMethods), NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};
ClassDefinition earlyChildClass = {
    kPluginInterfaceVersion, "EarlyChildVKZ", "LateBaseVKZ", 0, 0, nullptr, nullptr,
    NO_TABLE, TABLE(plainMethods), NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};
MethodDefinition lateBaseMethods[] = {
    {NATIVE(answer), nullptr, "Base as integer", kFlagsStandard},
};
ClassDefinition lateBaseClass = {
    kPluginInterfaceVersion, "LateBaseVKZ", nullptr, 0, 0, nullptr, nullptr,
    NO_TABLE, TABLE(lateBaseMethods), NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

// Reserved words that are not 0, one in each kind of record.
PropertyDefinition reservedProperties[] = {
    {0, "Handle", "Integer", kFlagsField, DIRECT_ACCESS, DIRECT_ACCESS, 0, 2, 0, 0},
};
EventDefinition reservedEvents[] = {
    {"Happened", 3},
};
ConstantDefinition reservedConstants[] = {
    {"kReserved = 1", 0, 4},
};
ClassDefinition reservedClass = {
    kPluginInterfaceVersion, "ReservedVKZ", nullptr, 4, 0, nullptr, nullptr,
    TABLE(reservedProperties), TABLE(plainMethods), TABLE(reservedEvents), 0, 0, 1, 0, 0,
    TABLE(reservedConstants), kFlagsStandard, 0, 0, NO_TABLE,
};

// Same name and parameter types, however the type is capitalised.
MethodDefinition conflictMethods[] = {
    {NATIVE(answer), nullptr, "Go(a as integer)", kFlagsStandard},
    {NATIVE(answer), nullptr, "Go(a as double)", kFlagsStandard},
    {NATIVE(answer), nullptr, "Go(b as Integer) as boolean", kFlagsStandard},
};
ClassDefinition conflictClass = {
    kPluginInterfaceVersion, "ConflictVKZ", nullptr, 0, 0, nullptr, nullptr,
    NO_TABLE, TABLE(conflictMethods), NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

// An extension of a class the host does not have.
ClassDefinition unknownExtension = {
    kPluginInterfaceVersion, "NoSuchHostClass", nullptr, 0, 0, nullptr, nullptr,
    NO_TABLE, TABLE(plainMethods), NO_TABLE, 0, 0, 0, 0, 0, NO_TABLE, kFlagsStandard, 0, 0, NO_TABLE,
};

// ---- registration ----

void registerClasses() {
    PluginRegisterClass(&wrongFormatClass);
    PluginRegisterClass(&nullTableClass);
    PluginRegisterClass(&emptyTableClass);
    PluginRegisterClass(&badStringClass);
    PluginRegisterClass(&badDeclarationClass);
    PluginRegisterClass(&outsideFieldClass);
    PluginRegisterClass(&nullFunctionClass);
    PluginRegisterClass(&orphanClass);
    PluginRegisterClass(&earlyChildClass);
    PluginRegisterClass(&lateBaseClass);
    PluginRegisterClass(&reservedClass);
    PluginRegisterClass(&conflictClass);
    PluginRegisterClassExtension(&unknownExtension);
}
