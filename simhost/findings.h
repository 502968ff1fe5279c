// Findings: what the host's judges (the binary rules, the record validator,
// the host's own bookkeeping of faults) say about a library, as data.  Each
// names its rule, a row of one table (rules.cpp) that says what the rule
// checks and why the host needs it; its place in the library as a record
// kind and index with the class and the member as a program names it; and
// its reason in one line.  Tools render findings; they never parse them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace simhost {

enum class Severity : std::uint8_t {
    Error,
    Warning
};

// One value per row of the rule table, in its order.
enum class Rule : std::uint8_t {
    BinaryMachine,
    BinaryExports,
    BinaryImports,
    BinaryDynamicBase,
    BinaryNxCompat,
    BinaryWritableCode,
    BinarySharedSections,
    BinaryStaticConstructors,
    Load,
    RegistrationNoClasses,
    RegistrationRefused,
    RegistrationVersion,
    HostProtocol,
    Probe,
    RecordFormatVersion,
    RecordString,
    RecordReserved,
    RecordTable,
    RecordDeclaration,
    RecordType,
    RecordConflict,
    RecordNullFunction,
    RecordFieldBounds,
};

// What a rule reads: the file's headers, what start-up registered, or what
// the library's code does when lint --probe calls it.
enum class RuleGroup : std::uint8_t {
    Binary,
    Registration,
    Calls
};

// Which files a rule applies to: every plug-in file, or Windows DLLs only
// (a rule of PE headers and Windows imports, not applied to an ELF file).
enum class Platform : std::uint8_t {
    Any,
    Windows
};

struct RuleInfo {
    Rule rule;
    const char* id;  // as findings and docs/lint-rules.md name it: "record-conflict"
    Severity severity;
    RuleGroup group;
    Platform platform;
    const char* checks;  // one sentence
    const char* why;     // why the host needs it
};

std::span<const RuleInfo> rules();  // in the order of Rule
const RuleInfo& ruleInfo(Rule rule);
std::optional<Rule> ruleNamed(std::string_view id);
const char* severityName(Severity severity);  // "error", "warning"

// Where in a library a finding is.
enum class PlaceKind : std::uint8_t {
    Library,   // the file or the library as a whole
    StartUp,   // what REALPluginMain did
    Class,     // a class record
    Property,  // a record of a class's tables, by index
    Method,
    SharedMethod,
    Event,
    Constant,
    Constructor,  // a call of the class's code: its constructor,
    Destructor,   // its destructor,
    MemberCall,   // or a member, named by `member` (with " getter" or " setter" for a property's accessor)
};

struct Place {
    PlaceKind kind = PlaceKind::Library;
    std::string className;  // empty for the library as a whole
    std::size_t index = 0;  // within its table, for the record kinds
    std::string member;     // the member as a program names it, when the place is one; may be empty

    bool isRecord() const { return kind >= PlaceKind::Property && kind <= PlaceKind::Constant; }
};

// "method 12", "shared method 0", "class", "start-up", "constructor", "member
// Again"; empty for the library as a whole.
std::string recordName(const Place& place);
// The kind alone, for programs: "library", "start-up", "class", "property",
// "method", "shared method", "event", "constant", "constructor",
// "destructor", "member call".
const char* placeKindName(PlaceKind kind);

struct Finding {
    Rule rule = Rule::HostProtocol;
    Place place;
    std::string reason;  // one line, its bytes as the judge found them

    const RuleInfo& info() const { return ruleInfo(rule); }
    Severity severity() const { return info().severity; }
    // "Class: method 12: reason", each part printable(): for logs and tests.
    std::string toString() const;
};

// A rule that could not be applied to a library, and why: said once, so
// that a report without findings is never taken for one that checked all.
struct NotChecked {
    Rule rule;
    std::string why;
};

}  // namespace simhost
