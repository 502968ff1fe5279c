// plughost's one finding: what lint, check, call and inspect say of a
// plug-in, as data.  The rule or test is a handle (checks.h); the place,
// the hosts, what the call was made with and the reason stay apart, and
// every report composes its lines from them (printer.h).  A finding crosses
// from the contained child to plughost byte for byte (codec.h), never as
// text that is read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "checks.h"
#include "simhost.h"

namespace plughost {

namespace reports {
struct Accept;
struct Date;
}  // namespace reports

// How the instance data of the object a member was called on was filled.
enum class Fill : std::uint8_t {
    None,     // not said: no object, or the object as the host made it
    Zero,     // zero-filled, as the host makes it
    Pattern,  // each direct-access field of a value type filled with 0xA5 bytes
};

// What a call into plug-in code was made with.
struct CallWith {
    Fill fill = Fill::None;
    std::vector<std::string> arguments;  // each as shown: "-1", "a dead object", "Date#2 2001-03-15T00:00:00"
    // The member whose call this one was part of, when the finding is of a
    // constructor or destructor around it, or a call nested in it.
    std::string calling;

    bool empty() const { return fill == Fill::None && arguments.empty() && calling.empty(); }
    // "with -1, a date, on instance data filled with 0x00, calling Cls.decl";
    // "" when empty().
    std::string text() const;
};

// Where a member's code is, when the file says: its source file and line.
struct SourcePlace {
    std::string file;
    std::uint32_t line = 0;
};

struct Finding {
    Check check = simhost::Rule::HostProtocol;
    // The file name of the library it is about, when that is not the
    // library of the report that holds it (a library loaded first with --with).
    std::string library;
    simhost::Place place;
    // The hosts of the shared table (simhost::hostScenarios()) it was seen
    // on, by index, the first first; empty: the command's own host.
    std::vector<std::uint16_t> hosts;
    CallWith with;
    std::string reason;  // one line, its bytes as the judge found them
    // Further calls at the same place that came to the same kind of finding,
    // on the hosts named (a call on another host adds that host instead).
    std::size_t more = 0;
    bool accepted = false;  // by an [[accept]] entry or a baseline
    // That entry's reason, and the date it accepts the finding until
    // ("2027-03-31"; "" for none): why a report suppresses it.
    std::string acceptedBecause, acceptedUntil;
    SourcePlace source;
    // The command line that repeats this finding alone, when it is not its
    // test's: a random sequence's, with that sequence's own seed.
    std::string repeat;

    simhost::Severity severity() const { return check.severity(); }
    // A finding of the simulated host's judges (its validators, its binary
    // rules, its bookkeeping of what a library did out of turn).
    static Finding of(const simhost::Finding& judged);
};

// A finding at `place` of `check`: the same finding once more (same check,
// same place, and for the hosts group the same reason) adds the host it was
// not seen on yet to the first, or counts as one more of it; answers whether
// it was new.
bool addFinding(std::vector<Finding>& findings, Finding f);

// Accepts `f` by `entry`, unless the entry's date has passed on `today`:
// the first entry that accepts it gives the reason and date it carries.
void acceptBy(Finding& f, const reports::Accept& entry, const reports::Date& today);

}  // namespace plughost
