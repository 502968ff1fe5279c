// The rule table: every rule a finding can name, with what it checks and why
// the host needs it, in the order of Rule.  The checks that apply them are
// beside it: the binary rules (binary_rules.cpp), the record validator
// (validate.cpp) and the registry's and services' faults; docs/lint-rules.md
// is generated from these rows.
#include <algorithm>

#include "simhost.h"

namespace simhost {

namespace {

// Holds the fixed table of lint rules and turns rules, severities, places and findings into text.
// Each row gives the rule's enumerator, the id by which ruleNamed() finds it, its severity, what
// it demands and why. The enumerator doubles as the row's index: BinaryNxCompat has the value 4
// and must stay the fifth row. Two compile-time checks guard that order, and ruleInfo() relies on
// them, since it indexes without a search or a range check. The text functions build on each
// other: Finding::toString() calls recordName(), which calls placeKindName().
constexpr RuleInfo kRules[] = {
    {Rule::BinaryMachine, "binary-machine", Severity::Error, "The file is a 32-bit x86 (i386) DLL.",
     "The host is a 32-bit process and maps only i386 code. A 64-bit DLL, a DLL for another processor or a "
     "file that is no DLL at all fails to load, and the host says no more than that it failed. On the Linux build "
     "of the simulated host an i386 ELF shared object stands in for the DLL."},
    {Rule::BinaryExports, "binary-exports", Severity::Error, "The file exports exactly one function, REALPluginMain, by its plain name.",
     "The host finds the plug-in's entry by the exact name REALPluginMain. Declared with the stdcall convention it "
     "is exported as REALPluginMain@4 and not found; declared without extern \"C\" it carries a C++ mangled name. "
     "Other exports mean that the linker exported everything, internals included, which a later version cannot "
     "take back; build with -fvisibility=hidden and link with --exclude-all-symbols."},
    {Rule::BinaryImports, "binary-imports", Severity::Error, "A Windows DLL imports only DLLs that every Windows system has.",
     "The user's machine has the system DLLs and nothing of the toolchain that built the plug-in. A plug-in that "
     "needs libstdc++-6.dll, libgcc_s_dw2-1.dll or libwinpthread-1.dll loads on the developer's machine and fails "
     "on every other; link those statically (-static -static-libgcc -static-libstdc++)."},
    {Rule::BinaryDynamicBase, "binary-dynamic-base", Severity::Error, "A Windows DLL has DYNAMIC_BASE set and keeps its relocations.",
     "The host's process places each DLL wherever address space layout randomisation puts it. Without "
     "DYNAMIC_BASE, or with the relocations stripped, the DLL either opts out of randomisation or cannot be moved "
     "when its preferred address is taken. Link with --dynamicbase."},
    {Rule::BinaryNxCompat, "binary-nx-compat", Severity::Error, "A Windows DLL has NX_COMPAT set.",
     "The host runs with data execution prevention; a DLL that does not declare itself compatible with it marks "
     "the whole process as needing executable data. Link with --nxcompat."},
    {Rule::BinaryStaticConstructors, "binary-static-constructors", Severity::Error,
     "A Windows DLL linked by GNU ld without unwind tables has an empty constructor list.",
     "Static constructors run while Windows loads the DLL, under the loader lock and before the host has called "
     "REALPluginMain: nothing of the host is there yet, and a constructor that waits or loads another DLL "
     "deadlocks the host; in a DLL without the C runtime's start-up they never run at all. The registration "
     "records must be constant-initialised data. A DLL with DWARF unwind tables carries the C++ runtime's own "
     "constructors, which the linked file cannot tell from the plug-in's; for it, and for the Linux build, the "
     "build checks the plug-in's object files instead, in scripts/check-plugin-binary."},
    {Rule::Load, "load", Severity::Error, "The simulated host loads the library and runs its REALPluginMain.",
     "A library that does not load, or whose entry the host cannot find, gives a program none of its classes. "
     "The reason is given in words: not a Windows DLL, a 64-bit DLL, a DLL it needs that is not a system DLL."},
    {Rule::RegistrationNoClasses, "registration-no-classes", Severity::Warning, "The library registers at least one class.",
     "A plug-in that registers nothing loads and gives a program nothing: usually registerClasses was not "
     "reached, or the registration services were not bound."},
    {Rule::RegistrationRefused, "registration-refused", Severity::Error, "The host accepts every class the library hands over.",
     "The host refuses a class whose name is taken, whose superclass is not registered before it, which extends "
     "a class the host does not have, whose record it was handed before, or whose record arrives with dataOffset "
     "already written (the host writes it once, at registration). A refused class is missing for every program, "
     "silently."},
    {Rule::HostProtocol, "host-protocol", Severity::Error,
     "Start-up, and with --probe the code of each class when it is called, make only calls that the host can "
     "serve.",
     "A lock or unlock of an object that does not exist or has died, or a registration outside start-up, "
     "corrupts the host's reference counts or its registry; the real host crashes later, far from the cause. "
     "Lint checks what start-up does; lint --probe also makes an object of each class and calls each member once "
     "with neutral arguments, and reports every fault a call causes with the class and the member (or the "
     "constructor or destructor) whose code made it. Like every call into the plug-in, the probe runs where a "
     "crash or a hang becomes one line and exit status 2."},
    {Rule::RecordFormatVersion, "record-format-version", Severity::Error, "Every class record carries the interface version the library announced.",
     "The host reads a record by its formatVersion. A record whose version differs from the one announced "
     "through RegisterPluginVersion is read with the wrong layout."},
    {Rule::RecordString, "record-string", Severity::Error, "Names and types are printable ASCII with single blanks and no blank at either end.",
     "The host matches names byte for byte and shows them to the programmer; a null, empty or garbled string "
     "makes a member that no program can name, or crashes the host that reads it."},
    {Rule::RecordReserved, "record-reserved", Severity::Error, "Reserved words of every record are 0.",
     "The host may give these words a meaning; a record that leaves them non-zero works today and breaks on the "
     "host version that starts to read them."},
    {Rule::RecordTable, "record-table", Severity::Error, "A table pointer is null exactly when its count is 0.",
     "The host follows the pointer for as many records as the count says: a null pointer with a count crashes "
     "it, a pointer with a count of 0 hides a table the author meant to register."},
    {Rule::RecordDeclaration, "record-declaration", Severity::Error, "Every declaration parses in the host language and a constant fits 32 bits.",
     "The host compiles each declaration line into the member a program calls; a line it cannot read makes the "
     "member missing, and a constant beyond 32 bits is cut."},
    {Rule::RecordConflict, "record-conflict", Severity::Error, "No two members of a class share a name and parameter types.",
     "A program's call can bind to only one of them; the host takes one and the other can never be called."},
    {Rule::RecordNullFunction, "record-null-function", Severity::Error, "Every method has a native function and every property a getter.",
     "The host calls the function a program's call names; a null one crashes the program at that call."},
    {Rule::RecordFieldBounds, "record-field-bounds", Severity::Error, "A direct-access property lies inside its class's instance data.",
     "The host reads and writes the field itself at dataOffset plus param; a field beyond the class's "
     "instanceDataSize overwrites another class's data or the object's neighbour."},
};

// Each row sits at the position of its rule, so that ruleInfo() is an index.
constexpr bool inRuleOrder() {
    // The loop visits the rows that exist, so it catches a row that is swapped, doubled or left
    // out in the middle, where later rows move up and no longer match. A row missing at the very
    // end passes here; the count below catches that.
    for (std::size_t i = 0; i < std::size(kRules); ++i)
        if (static_cast<std::size_t>(kRules[i].rule) != i) return false;
    return true;
}
// The check runs while compiling, so a misplaced row stops the build instead of making ruleInfo()
// describe one rule with the text of another.
static_assert(inRuleOrder(), "kRules must list the rules in the order of Rule");
// The count is taken from the last enumerator: RecordFieldBounds has the value 17, so 18 rows are
// needed. Whoever appends a rule after it must name the new last rule here as well as add its row,
// because this line knows the end of the enum only by that name.
static_assert(std::size(kRules) == static_cast<std::size_t>(Rule::RecordFieldBounds) + 1, "a rule without a row");

}  // namespace

// The span looks into the constant table itself and copies nothing. The table lives as long as the
// program, so callers may keep the span or references to its rows.
std::span<const RuleInfo> rules() { return kRules; }

// The argument must be one of the enumerators; a value cast from some other number would index
// outside the table. For ids that come in as text, ruleNamed() is the way in, as it can answer
// that there is no such rule.
const RuleInfo& ruleInfo(Rule rule) { return kRules[static_cast<std::size_t>(rule)]; }

// Goes the opposite way to ruleInfo(), from the id as text to the enumerator. It scans the rows in
// order, which is enough for so short a table.
std::optional<Rule> ruleNamed(std::string_view id) {
    // The comparison is by content, exact and case-sensitive: "binary-exports" finds its row,
    // while "Binary-Exports" or a mere prefix does not.
    const auto* row = std::find_if(std::begin(kRules), std::end(kRules), [&](const RuleInfo& r) { return id == r.id; });
    // An unknown or empty id ends here. The test must come before row is followed, since the end
    // pointer refers to no row.
    if (row == std::end(kRules)) return std::nullopt;
    return row->rule;
}

// Everything other than Error reads as "warning", so a further severity would need its own case
// here.
const char* severityName(Severity severity) { return severity == Severity::Error ? "error" : "warning"; }

const char* placeKindName(PlaceKind kind) {
    // The switch has no default, which lets a compiler that checks enum switches report a kind
    // added without a name.
    switch (kind) {
    case PlaceKind::Library: return "library";
    case PlaceKind::StartUp: return "start-up";
    case PlaceKind::Class: return "class";
    case PlaceKind::Property: return "property";
    case PlaceKind::Method: return "method";
    case PlaceKind::SharedMethod: return "shared method";
    case PlaceKind::Event: return "event";
    case PlaceKind::Constant: return "constant";
    case PlaceKind::Constructor: return "constructor";
    case PlaceKind::Destructor: return "destructor";
    case PlaceKind::MemberCall: return "member call";
    }
    // Reached only by a value outside the kinds listed above; the function still has to return a
    // valid string, as recordName() builds a std::string from it.
    return "library";
}

// Names the spot within a class or library that a finding is about. A library as a whole has no
// such spot and gives the empty string, which toString() takes as the sign to leave that part out.
std::string recordName(const Place& place) {
    if (place.kind == PlaceKind::Library) return {};
    // A call is told by the member's name, not by a table index: a place with member "Open" gives
    // "member Open".
    if (place.kind == PlaceKind::MemberCall) return "member " + place.member;
    // The index is printed as stored, with nothing added: a property record with index 2 reads
    // "property 2". The first operand is made a std::string because two plain C strings cannot be
    // joined with +.
    if (place.isRecord()) return std::string(placeKindName(place.kind)) + " " + std::to_string(place.index);
    return placeKindName(place.kind);
}

// Joins class, record and reason with ": ". A finding on method record 3 of class Foo reads "Foo:
// method 3: " and then the reason; one on the library without a class name reads "-: " and the
// reason.
std::string Finding::toString() const {
    const std::string record = recordName(place);
    // The class name, record and reason each pass through printable(), because names can come from
    // the plug-in's own memory. The "-" keeps the first column filled when there is no class name,
    // while an empty record drops out together with its separator.
    return (place.className.empty() ? std::string("-") : printable(place.className)) + ": " +
           (record.empty() ? std::string() : printable(record) + ": ") + printable(reason);
}

}  // namespace simhost
