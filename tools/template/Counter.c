/* Counter: a plug-in class for the host, with one of each kind of member: a
 * property, a method, a shared method and a constant.
 *
 *   Dim c As New Counter
 *   c.Count = 5
 *   Call c.Add(3)                        // c.Count is 8
 *   If Counter.IsWithinLimit(c.Count) Then ...
 *   If c.Count > Counter.kCounterLimit Then ...
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "binding.h"

static ClassDefinition CounterClass;

/* The greatest count IsWithinLimit admits: the constant kCounterLimit below. */
enum { kLimit = 1000 };

/* The instance data of one object.  The host reads and writes Count in
 * place (a direct-access property), so its offset is part of the interface. */
typedef struct CounterData {
    int32_t count;
} CounterData;

/* The host places each class's data in its objects and writes the offset
 * into the class record at registration; it is read at every call. */
static CounterData* dataOf(HostObject self) {
    return (CounterData*)((uint8_t*)self + CounterClass.dataOffset);
}

/* The host's Integer is 32 bits and wraps, so the sum is taken unsigned. */
static int32_t Add(HostObject self, int32_t amount) {
    CounterData* data = dataOf(self);
    data->count = (int32_t)((uint32_t)data->count + (uint32_t)amount);
    return data->count;
}

/* A shared method has no object: its arguments come first.  A Boolean
 * answer is read from the low byte of the result. */
static bool IsWithinLimit(int32_t value) {
    return value >= 0 && value <= kLimit;
}

/* ---- tables --------------------------------------------------------------- */

static PropertyDefinition CounterProperties[] = {
    {.name = "Count", .type = "Integer", .flags = kFlagsField, .getter = DIRECT_ACCESS, .setter = DIRECT_ACCESS, .param = offsetof(CounterData, count)},
};

static MethodDefinition CounterMethods[] = {
    {NATIVE(Add), NULL, "Add(amount as Integer) as Integer", kFlagsStandard},
};

static MethodDefinition CounterSharedMethods[] = {
    {NATIVE(IsWithinLimit), NULL, "IsWithinLimit(value as Integer) as Boolean", kFlagsStandard},
};

/* A constant is its declaration alone: the host reads the value from the text. */
static ConstantDefinition CounterConstants[] = {
    {"kCounterLimit = 1000", 0, 0},
};

static ClassDefinition CounterClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "Counter",
    .instanceDataSize = sizeof(CounterData),
    PROPERTIES(CounterProperties),
    METHODS(CounterMethods),
    CONSTANTS(CounterConstants),
    .classFlags = kFlagsStandard,
    SHARED_METHODS(CounterSharedMethods),
};

/* ---- registration ---------------------------------------------------------- */

/* Called once, from REALPluginMain, after the interface version is announced. */
void registerClasses(void) {
    PluginRegisterClass(&CounterClass);
}
