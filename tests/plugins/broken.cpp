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
    .formatVersion = 8,
    .className = "WrongFormatVKZ",
    METHODS(plainMethods),
    .classFlags = kFlagsStandard,
};

// A null table with a count, and a table with no count.
ClassDefinition nullTableClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "NullTableVKZ",
    .properties = nullptr,
    .propertyCount = 1,
    METHODS(plainMethods),
    .classFlags = kFlagsStandard,
};
ClassDefinition emptyTableClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "EmptyTableVKZ",
    .methods = plainMethods,
    .methodCount = 0,
    .classFlags = kFlagsStandard,
};

// Two blanks, a trailing blank, a control character.
PropertyDefinition badStringProperties[] = {
    {.name = "Two  Blanks", .type = "Integer", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS},
    {.name = "Trailing", .type = "Integer ", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS},
};
MethodDefinition badStringMethods[] = {
    {NATIVE(answer), nullptr, "Tab\tHere as integer", kFlagsStandard},
};
ClassDefinition badStringClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "BadStringVKZ",
    .instanceDataSize = 4,
    PROPERTIES(badStringProperties),
    METHODS(badStringMethods),
    .classFlags = kFlagsStandard,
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
    .formatVersion = kPluginInterfaceVersion,
    .className = "BadDeclarationVKZ",
    METHODS(badDeclarationMethods),
    EVENTS(badDeclarationEvents),
    CONSTANTS(badDeclarationConstants),
    .classFlags = kFlagsStandard,
    SHARED_METHODS(badDeclarationShared),
};

// Direct-access fields that reach past the class's own 4 bytes.
PropertyDefinition outsideFieldProperties[] = {
    {.name = "Straddles", .type = "Integer", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS, .param = 2},
    {.name = "Beyond", .type = "Boolean", .flags = kFlagsField, .getter = DIRECT_ACCESS, .param = 4},
    {.name = "Fits", .type = "Integer", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS},
};
ClassDefinition outsideFieldClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "OutsideFieldVKZ",
    .instanceDataSize = 4,
    PROPERTIES(outsideFieldProperties),
    METHODS(plainMethods),
    .classFlags = kFlagsStandard,
};

// A property nobody can read, and a method nobody can call.
PropertyDefinition nullGetterProperties[] = {
    {.name = "Unreadable", .type = "Integer", .flags = kFlagsStandard},
};
MethodDefinition nullFunctionMethods[] = {
    {nullptr, nullptr, "Nothing as integer", kFlagsStandard},
};
ClassDefinition nullFunctionClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "NullFunctionVKZ",
    PROPERTIES(nullGetterProperties),
    METHODS(nullFunctionMethods),
    .classFlags = kFlagsStandard,
};

// A superclass that never comes, and one that comes too late.
ClassDefinition orphanClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "OrphanVKZ",
    .superclassName = "MissingBaseVKZ",
    METHODS(plainMethods),
    .classFlags = kFlagsStandard,
};
ClassDefinition earlyChildClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "EarlyChildVKZ",
    .superclassName = "LateBaseVKZ",
    METHODS(plainMethods),
    .classFlags = kFlagsStandard,
};
MethodDefinition lateBaseMethods[] = {
    {NATIVE(answer), nullptr, "Base as integer", kFlagsStandard},
};
ClassDefinition lateBaseClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "LateBaseVKZ",
    METHODS(lateBaseMethods),
    .classFlags = kFlagsStandard,
};

// Reserved words that are not 0, one in each kind of record.
PropertyDefinition reservedProperties[] = {
    {.name = "Handle", .type = "Integer", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS, .reserved28 = 2},
};
EventDefinition reservedEvents[] = {
    {"Happened", 3},
};
ConstantDefinition reservedConstants[] = {
    {"kReserved = 1", 0, 4},
};
ClassDefinition reservedClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ReservedVKZ",
    .instanceDataSize = 4,
    PROPERTIES(reservedProperties),
    METHODS(plainMethods),
    EVENTS(reservedEvents),
    .reserved60 = 1,
    CONSTANTS(reservedConstants),
    .classFlags = kFlagsStandard,
};

// Same name and parameter types, however the type is capitalised.
MethodDefinition conflictMethods[] = {
    {NATIVE(answer), nullptr, "Go(a as integer)", kFlagsStandard},
    {NATIVE(answer), nullptr, "Go(a as double)", kFlagsStandard},
    {NATIVE(answer), nullptr, "Go(b as Integer) as boolean", kFlagsStandard},
};
ClassDefinition conflictClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "ConflictVKZ",
    METHODS(conflictMethods),
    .classFlags = kFlagsStandard,
};

// An extension of a class the host does not have.
ClassDefinition unknownExtension = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "NoSuchHostClass",
    METHODS(plainMethods),
    .classFlags = kFlagsStandard,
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
