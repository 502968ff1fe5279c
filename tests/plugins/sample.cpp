// SamplePlugin: a small plug-in that makes the host do every kind of call and
// read every kind of result, through the same binding layer as the
// deliverables.
#include <cstddef>
#include <cstdint>

#include "binding.h"

// Defines a class, a subclass of it and an extension of Date, whose members are small native
// functions with easily predicted answers. The tables near the end pair those functions, and
// offsets into the instance structs, with the declarations the host reads; registerClasses then
// hands the tables over. Calls arrive with the object as first argument, and sampleData or
// childData turns it into the struct holding that object's state. The functions share nothing but
// this per-object state, and the one reference in it is taken by keep and dropped by a later keep
// or by the destructor.
extern ClassDefinition sampleClass;
extern ClassDefinition sampleChildClass;

namespace {

// The property table publishes offsets into this struct, so direct properties bypass the functions
// below. sampleConstructor writes only serial, so kept must already be null when keep or the
// destructor first tests it.
struct SampleData {
    std::int32_t handle;  // direct, read and write
    bool ready;           // direct Boolean, one byte
    std::int32_t serial;  // direct, read-only; set by the constructors
    std::int32_t count;   // behind the Count getter and setter
    std::int32_t stored;  // written by Store and Tag, read by Stored
    HostObject kept;      // a Date held with one reference
};

struct SampleChildData {
    std::int32_t level;
};

// Works for a SampleChildVKZ object too: childConstructor passes its own self here to read the
// inherited serial.
SampleData* sampleData(HostObject self) {
    return reinterpret_cast<SampleData*>(static_cast<std::uint8_t*>(self) + sampleClass.dataOffset);
}

// Uses the subclass's own dataOffset, so one self leads to two separate blocks, this one and
// SampleData.
SampleChildData* childData(HostObject self) {
    return reinterpret_cast<SampleChildData*>(static_cast<std::uint8_t*>(self) + sampleChildClass.dataOffset);
}

// Integers wrap rather than overflow.
std::int32_t wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// A boolean with non-zero upper bytes: only the low byte may count.
constexpr std::uint32_t kTrueWord = 0xABCDEF01u;
// Non-zero as a whole word: a caller that tested all 32 bits would take this false for true.
constexpr std::uint32_t kFalseWord = 0xABCDEF00u;

void sampleConstructor(HostObject self) { sampleData(self)->serial = 1; }

// Releases the date that Keep holds.
void sampleDestructor(HostObject self) {
    SampleData* data = sampleData(self);
    // Pairs with the REALLockObject in keep.
    if (data->kept != nullptr) REALUnlockObject(data->kept);
    data->kept = nullptr;
}

// Runs after the superclass constructor, so serial is already 1.
void childConstructor(HostObject self) { childData(self)->level = sampleData(self)->serial + 1; }
void childDestructor(HostObject self) { childData(self)->level = 0; }

// Leaves serial at the 1 that sampleConstructor stored; constructFrom replaces it with start.
void construct(HostObject) {}
void constructFrom(HostObject self, std::int32_t start) { sampleData(self)->serial = start; }
// Adds as unsigned because signed overflow is undefined: 2147483647 + 1 comes back as -2147483648.
std::int32_t add(HostObject, std::int32_t a, std::int32_t b) {
    return wrap(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::uint32_t isPositive(HostObject, std::int32_t x) { return x > 0 ? kTrueWord : kFalseWord; }
double sum4(HostObject, double a, double b, double c, double d) { return a + b + c + d; }
// Integer and floating-point arguments alternate, and each lands in its own decimal places, so a
// swapped or lost one shows: Mix(2, 3.5, 4) is 2000 + 3.5 - 0.004 = 2003.496.
double mix(HostObject, std::int32_t a, double b, std::int32_t c) { return a * 1000.0 + b - c / 1000.0; }
float half(HostObject, double x) { return static_cast<float>(x / 2); }
// An object answered carries one reference for the caller: an argument given
// back is locked first, since the caller keeps its own.
HostObject echo(HostObject, HostObject s) {
    if (s != nullptr) REALLockObject(s);
    return s;
}
void store(HostObject self, std::int32_t v) { sampleData(self)->stored = v; }
std::int32_t stored(HostObject self) { return sampleData(self)->stored; }
// The Describe functions ignore their argument and answer a fixed number, which tells the caller
// which overload ran: 1 for integer, 2 for double, 3 for the subclass's.
std::int32_t describeInteger(HostObject, std::int32_t) { return 1; }
std::int32_t describeDouble(HostObject, double) { return 2; }
// The mask is only compared with null, so no reference is taken: Pick(5) with the default nil
// gives 5, with a picture 1005.
std::int32_t pick(HostObject, std::int32_t a, HostObject mask) { return mask != nullptr ? a + 1000 : a; }
// Hands the same array back rather than a copy, locked for the caller as in echo; nil stays nil.
HostObject items(HostObject, HostObject list) {
    if (list != nullptr) REALLockObject(list);
    return list;
}
std::int32_t tag(HostObject self, std::int32_t index) { return sampleData(self)->stored + index; }
// Not the inverse of tag: setting Tag(3) to 7 stores 3 * 100 + 7 = 307, after which Tag(3) reads
// 307 + 3 = 310 and Stored reads 307.
void setTag(HostObject self, std::int32_t index, std::int32_t value) {
    sampleData(self)->stored = wrap(static_cast<std::uint32_t>(index) * 100u + static_cast<std::uint32_t>(value));
}
// A nil date answers false and leaves the date kept earlier in place.
std::uint32_t keep(HostObject self, HostObject date) {
    if (date == nullptr) return kFalseWord;
    SampleData* data = sampleData(self);
    // Locks the new date before releasing the old one: if both are the same object, unlocking
    // first could drop its last reference.
    REALLockObject(date);
    if (data->kept != nullptr) REALUnlockObject(data->kept);
    data->kept = date;
    return kTrueWord;
}

std::int32_t countGetter(HostObject self) { return sampleData(self)->count; }
void countSetter(HostObject self, std::int32_t value) { sampleData(self)->count = value; }
std::uint32_t positiveGetter(HostObject self) { return sampleData(self)->count > 0 ? kTrueWord : kFalseWord; }

// Takes no object, being listed among the shared methods. Doubling wraps: 1073741824 gives
// -2147483648.
std::int32_t twice(std::int32_t x) { return wrap(static_cast<std::uint32_t>(x) * 2u); }
// Comparing with 0 also suits negative numbers, since -3 % 2 is -1 in C++.
std::uint32_t isEven(std::int32_t x) { return x % 2 == 0 ? kTrueWord : kFalseWord; }

// Reads 2 on an object whose Level was not written since childConstructor ran, that is serial 1
// plus 1.
std::int32_t depth(HostObject self) { return childData(self)->level; }
std::int32_t describeChild(HostObject, std::int32_t) { return 3; }

// The Date extension: the year as the host reports it, -1 when it cannot.
std::int32_t yearOf(HostObject date) {
    std::int32_t year = 0;
    return REALGetPropValueInt(date, "Year", &year) ? year : -1;
}
// Passes the new instance on without a further lock, unlike sameDate, which answers an object that
// already existed.
HostObject makeSample(HostObject) { return PluginNewInstance("SampleVKZ"); }
// The date it is called on, with a reference for the caller: a Date result.
HostObject sameDate(HostObject date) {
    REALLockObject(date);
    return date;
}

}  // namespace

// ---- tables ----

PropertyDefinition sampleProperties[] = {
    {.name = "Handle", .type = "Integer", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS, .param = offsetof(SampleData, handle)},
    {.name = "Ready", .type = "Boolean", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS, .param = offsetof(SampleData, ready)},
    {.name = "Serial", .type = "Integer", .flags = kFlagsField, .getter = DIRECT_ACCESS, .param = offsetof(SampleData, serial)},
    {.name = "Count", .type = "Integer", .flags = kFlagsStandard, .getter = NATIVE(countGetter), .setter = NATIVE(countSetter)},
    {.name = "Positive", .type = "Boolean", .flags = kFlagsStandard, .getter = NATIVE(positiveGetter)},
    {.name = "Kept", .type = "Date", .flags = kFlagsField, .getter = DIRECT_ACCESS, .param = offsetof(SampleData, kept)},
};

// Each declaration must agree with its function's parameters and result, leaving out the leading
// object. The second slot holds a setter, which only Tag has; its assigned value arrives as the
// last argument.
MethodDefinition sampleMethods[] = {
    {NATIVE(construct), nullptr, "SampleVKZ", kFlagsStandard},
    {NATIVE(constructFrom), nullptr, "SampleVKZ(start as integer)", kFlagsStandard},
    {NATIVE(add), nullptr, "Add(a as integer, b as integer) as integer", kFlagsStandard},
    {NATIVE(isPositive), nullptr, "IsPositive(x as integer) as boolean", kFlagsStandard},
    {NATIVE(sum4), nullptr, "Sum4(a as double, b as double, c as double, d as double) as double", kFlagsStandard},
    {NATIVE(mix), nullptr, "Mix(a as integer, b as double, c as integer) as double", kFlagsStandard},
    {NATIVE(half), nullptr, "Half(x as double) as Single", kFlagsStandard},
    {NATIVE(echo), nullptr, "Echo(s as string) as string", kFlagsStandard},
    {NATIVE(store), nullptr, "Store(v as integer)", kFlagsStandard},
    {NATIVE(stored), nullptr, "Stored as integer", kFlagsStandard},
    {NATIVE(describeInteger), nullptr, "Describe(x as integer) as integer", kFlagsStandard},
    {NATIVE(describeDouble), nullptr, "Describe(x as double) as integer", kFlagsStandard},
    {NATIVE(pick), nullptr, "Pick(a as integer, mask as picture=nil) as integer", kFlagsNone},
    {NATIVE(items), nullptr, "Items(list() as string) as string", kFlagsStandard},
    {NATIVE(tag), NATIVE(setTag), "Tag(index as integer) as integer", kFlagsStandard},
    {NATIVE(keep), nullptr, "Keep(d as Date) as boolean", kFlagsStandard},
};

MethodDefinition sampleSharedMethods[] = {
    {NATIVE(twice), nullptr, "Twice(x as integer) as integer", kFlagsStandard},
    {NATIVE(isEven), nullptr, "IsEven(x as integer) as boolean", kFlagsStandard},
};

EventDefinition sampleEvents[] = {
    {"Changed(value as integer)", 0},
};

ConstantDefinition sampleConstants[] = {
    {"kSampleAnswer = 42", 0, 0},
    {"kSampleMask = &h70", 0, 0},
};

ClassDefinition sampleClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "SampleVKZ",
    .instanceDataSize = sizeof(SampleData),
    .constructor = NATIVE(sampleConstructor),
    .destructor = NATIVE(sampleDestructor),
    PROPERTIES(sampleProperties),
    METHODS(sampleMethods),
    EVENTS(sampleEvents),
    CONSTANTS(sampleConstants),
    .classFlags = kFlagsStandard,
    SHARED_METHODS(sampleSharedMethods),
};

// The offset counts from the subclass's block, not from SampleData. Writing Level changes what
// Depth answers.
PropertyDefinition childProperties[] = {
    {.name = "Level", .type = "Integer", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS, .param = offsetof(SampleChildData, level)},
};

MethodDefinition childMethods[] = {
    {NATIVE(depth), nullptr, "Depth as integer", kFlagsStandard},
    {NATIVE(describeChild), nullptr, "Describe(x as integer) as integer", kFlagsStandard},
};

ClassDefinition sampleChildClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "SampleChildVKZ",
    .superclassName = "SampleVKZ",
    .instanceDataSize = sizeof(SampleChildData),
    .constructor = NATIVE(childConstructor),
    .destructor = NATIVE(childDestructor),
    PROPERTIES(childProperties),
    METHODS(childMethods),
    .classFlags = kFlagsStandard,
};

MethodDefinition dateMethods[] = {
    {NATIVE(yearOf), nullptr, "YearVKZ as integer", kFlagsStandard},
    {NATIVE(makeSample), nullptr, "MakeSampleVKZ as SampleVKZ", kFlagsStandard},
    {NATIVE(sameDate), nullptr, "SameDateVKZ as Date", kFlagsStandard},
};

// Declares no instance data, so its functions work from the receiving date alone.
ClassDefinition dateExtension = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "Date",
    METHODS(dateMethods),
    .classFlags = kFlagsStandard,
};

// ---- registration ----

void registerClasses() {
    // The superclass goes first, because sampleChildClass refers to it by name.
    PluginRegisterClass(&sampleClass);
    PluginRegisterClass(&sampleChildClass);
    PluginRegisterClassExtension(&dateExtension);
}
