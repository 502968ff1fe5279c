// Tempora: the class DateDifferenceVKZ, whose objects hold two host dates and
// their calendar difference as read-only fields, and the Date method
// DifferenceVKZ that makes one in a single call.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binding.h"
#include "difference.h"

namespace {

extern ClassDefinition differenceClass;

// The host places the instance data and may move it between registrations,
// so the offset is read from the record at every call.
DateDifferenceData& differenceOf(HostObject instance) {
    return *reinterpret_cast<DateDifferenceData*>(static_cast<std::uint8_t*>(instance) + differenceClass.dataOffset);
}

// Dates whose lock did not reach the host carry a note (see
// DateDifferenceData) and hold no reference of this object's: they are let
// go without an unlock, since dropping one would free a date that the
// program still holds.  Out of line: only such a host ever gets here.
[[gnu::noinline]] void releaseNotedDates(DateDifferenceData& d) {
    if (d.StartDate != nullptr) {
        if (d.StartDateNotLocked == 0) REALUnlockObject(d.StartDate);
        d.StartDate = nullptr;
    }
    if (d.EndDate != nullptr) {
        if (d.EndDateNotLocked == 0) REALUnlockObject(d.EndDate);
        d.EndDate = nullptr;
    }
    d.StartDateNotLocked = d.EndDateNotLocked = 0;
}

// Both notes at once: the two bytes side by side, read as one 16-bit word
// (one comparison with memory instead of two loads and an or).
std::uint16_t notesOf(const DateDifferenceData& d) {
    std::uint16_t notes;
    std::memcpy(&notes, reinterpret_cast<const std::uint8_t*>(&d) + offsetof(DateDifferenceData, StartDateNotLocked), sizeof notes);
    return notes;
}
static_assert(offsetof(DateDifferenceData, EndDateNotLocked) == offsetof(DateDifferenceData, StartDateNotLocked) + 1);

// Drops this object's references on the dates it holds, start then end.  The
// fields keep their values: a Calc that goes on overwrites every one, and
// every other way out clears them (Calc's clearing, below).  On a host that
// locks there are no notes, and bytes 1..3 are never touched.
[[gnu::always_inline]] inline void releaseDates(DateDifferenceData& d) {
    if (notesOf(d) != 0) {
        releaseNotedDates(d);
        return;
    }
    ObjectUnlocks unlock;
    if (d.StartDate != nullptr) unlock(d.StartDate);
    if (d.EndDate != nullptr) unlock(d.EndDate);
}

// A read that fails leaves the object holding both dates with what was read
// so far (the destructor or the next Calc releases them).  Nothing is
// cleared ahead: a Calc that completes writes every field itself, so only
// the ways out before the end clear, each entering the clearing at its own
// point.  Labels rather than a function with a switch, whose argument the
// compiler would load on the way that does not fail.
bool Calc(HostObject instance, HostObject startDate, HostObject endDate) {
    DateDifferenceData& d = differenceOf(instance);
    releaseDates(d);
    // Two tests, not one ||, which the compiler turns into flag arithmetic.
    if (endDate == nullptr) goto noDates;
    if (startDate == nullptr) goto noDates;
    {
        // Both locks are tried, in order, whatever the first one did; a date
        // whose lock did not reach the host is noted, never to be unlocked.
        d.StartDate = startDate;
        d.EndDate = endDate;
        ObjectLocks lock;
        if (!lock(startDate)) d.StartDateNotLocked = 1;
        if (!lock(endDate)) d.EndDateNotLocked = 1;

        PropertyReads read;
        if (!read(startDate, "Year", &d.StartYear)) goto fromStartYear;
        if (!read(startDate, "Month", &d.StartMonth)) goto fromStartMonth;
        if (!read(startDate, "Day", &d.StartDay)) goto fromStartDay;
        if (!read(startDate, "Hour", &d.StartHour)) goto fromStartHour;
        if (!read(startDate, "Minute", &d.StartMinute)) goto fromStartMinute;
        if (!read(startDate, "Second", &d.StartSecond)) goto fromStartSecond;
        if (!read(endDate, "Year", &d.EndYear)) goto fromEndYear;
        if (!read(endDate, "Month", &d.EndMonth)) goto fromEndMonth;
        if (!read(endDate, "Day", &d.EndDay)) goto fromEndDay;
        if (!read(endDate, "Hour", &d.EndHour)) goto fromEndHour;
        if (!read(endDate, "Minute", &d.EndMinute)) goto fromEndMinute;
        if (!read(endDate, "Second", &d.EndSecond)) goto fromEndSecond;
        return computeDifference(d);
    }

    // The clearing: the field of the read that stopped the Calc and of every
    // later read, then the results; without dates, the dates too.
noDates:
    d.StartDate = d.EndDate = nullptr;
fromStartYear:
    d.StartYear = 0;
fromStartMonth:
    d.StartMonth = 0;
fromStartDay:
    d.StartDay = 0;
fromStartHour:
    d.StartHour = 0;
fromStartMinute:
    d.StartMinute = 0;
fromStartSecond:
    d.StartSecond = 0;
fromEndYear:
    d.EndYear = 0;
fromEndMonth:
    d.EndMonth = 0;
fromEndDay:
    d.EndDay = 0;
fromEndHour:
    d.EndHour = 0;
fromEndMinute:
    d.EndMinute = 0;
fromEndSecond:
    d.EndSecond = 0;
    d.Swap = 0;
    d.Day = d.Month = d.Year = d.Minute = d.Second = d.Hour = 0;
    return false;
}

bool sharedIsLeapYear(std::int32_t year) {
    return isLeapYear(year);
}

// Back to the empty state, the held dates released and every field 0: what
// a Calc without dates leaves.
void differenceDestructor(HostObject instance) {
    Calc(instance, nullptr, nullptr);
}

// The new object's one reference passes to the host with the answer, or is
// dropped here when the difference cannot be taken.
HostObject DifferenceVKZ(HostObject startDate, HostObject endDate) {
    HostObject difference = PluginNewInstance("DateDifferenceVKZ");
    if (difference == nullptr) return nullptr;
    if (Calc(difference, startDate, endDate)) return difference;
    REALUnlockObject(difference);
    return nullptr;
}

// ---- tables -----------------------------------------------------------------

// Every property is a read-only field that the host reads in place; its name
// is the field's name.
// NOLINTBEGIN(bugprone-macro-parentheses): a designated initializer takes any expression but a comma one, which a macro argument cannot be.
#define DIFFERENCE_PROPERTY(field, typeName)                                           \
    { .name = #field, .type = typeName, .flags = kFlagsField, .getter = DIRECT_ACCESS, \
      .param = offsetof(DateDifferenceData, field) }
// NOLINTEND(bugprone-macro-parentheses)

PropertyDefinition differenceProperties[] = {
    DIFFERENCE_PROPERTY(Month, "Integer"),
    DIFFERENCE_PROPERTY(Year, "Integer"),
    DIFFERENCE_PROPERTY(Day, "Integer"),
    DIFFERENCE_PROPERTY(Hour, "Integer"),
    DIFFERENCE_PROPERTY(Second, "Integer"),
    DIFFERENCE_PROPERTY(Minute, "Integer"),
    DIFFERENCE_PROPERTY(Swap, "Boolean"),
    DIFFERENCE_PROPERTY(StartDate, "Date"),
    DIFFERENCE_PROPERTY(EndDate, "Date"),
    DIFFERENCE_PROPERTY(StartMonth, "Integer"),
    DIFFERENCE_PROPERTY(StartYear, "Integer"),
    DIFFERENCE_PROPERTY(StartDay, "Integer"),
    DIFFERENCE_PROPERTY(StartHour, "Integer"),
    DIFFERENCE_PROPERTY(StartSecond, "Integer"),
    DIFFERENCE_PROPERTY(StartMinute, "Integer"),
    DIFFERENCE_PROPERTY(EndMonth, "Integer"),
    DIFFERENCE_PROPERTY(EndYear, "Integer"),
    DIFFERENCE_PROPERTY(EndDay, "Integer"),
    DIFFERENCE_PROPERTY(EndHour, "Integer"),
    DIFFERENCE_PROPERTY(EndSecond, "Integer"),
    DIFFERENCE_PROPERTY(EndMinute, "Integer"),
};

#undef DIFFERENCE_PROPERTY

MethodDefinition differenceMethods[] = {
    {NATIVE(Calc), nullptr, "Calc(StartDate as date, EndDate as date) as boolean", kFlagsStandard},
};

MethodDefinition differenceSharedMethods[] = {
    {NATIVE(sharedIsLeapYear), nullptr, "isLeapYear(year as integer) as boolean", kFlagsStandard},
};

MethodDefinition dateMethods[] = {
    {NATIVE(DifferenceVKZ), nullptr, "DifferenceVKZ(EndDate as date) as DateDifferenceVKZ", kFlagsStandard},
};

ClassDefinition differenceClass = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "DateDifferenceVKZ",
    .instanceDataSize = sizeof(DateDifferenceData),
    .destructor = NATIVE(differenceDestructor),
    PROPERTIES(differenceProperties),
    METHODS(differenceMethods),
    .classFlags = kFlagsStandard,
    SHARED_METHODS(differenceSharedMethods),
};

// Adds DifferenceVKZ to the host's own Date class.
ClassDefinition dateExtension = {
    .formatVersion = kPluginInterfaceVersion,
    .className = "Date",
    METHODS(dateMethods),
    .classFlags = kFlagsStandard,
};

}  // namespace

// ---- registration -------------------------------------------------------------

void registerClasses() {
    PluginRegisterClass(&differenceClass);
    PluginRegisterClassExtension(&dateExtension);
}
