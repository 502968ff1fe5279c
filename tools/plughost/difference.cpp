// plughost datediff: two dates read from the command line, made host dates, and
// their difference as Tempora's DifferenceVKZ computes it; and the lines of a
// programmer's guide that the built library fills in.
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "judge.h"
#include "plughost.h"
#include "printer.h"

namespace plughost {

using json = nlohmann::ordered_json;
using simhost::Value;

// findDifference compares this with a method's declaration text character by character, so a
// change of spacing or case in the library's declaration makes the method count as absent.
const char* const kDifferenceDeclaration = "DifferenceVKZ(EndDate as date) as DateDifferenceVKZ";

namespace {

// 2024 and 2000 are leap years, 1900 is not. The remainder tests hold for year 0 and negative
// years as well.
bool isLeap(std::int32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must already be known to be 1..12, since it indexes the table; parseDate checks it
// first for that reason.
std::int32_t daysIn(std::int32_t month, std::int32_t year) {
    static const std::int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

const char* const kMonthNames[] = {"January", "February", "March", "April", "May", "June",
                                   "July", "August", "September", "October", "November", "December"};

// Reads exactly `width` digits at `pos`; false when any is not a digit.
bool digits(std::string_view text, std::size_t pos, std::size_t width, std::int32_t& out) {
    // A text that is too short fails here, before any character is read. On a later failure `out`
    // may hold part of the number, so it counts only when the answer is true.
    if (pos + width > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Returns quietly when the value fits. Otherwise the message reads like: start date "2001-13-01":
// month 13 is outside 1..12, with `context` added at the end.
void checkRange(std::string_view which, std::string_view text, const char* field, std::int32_t value,
                std::int32_t low, std::int32_t high, const std::string& context = {}) {
    if (value >= low && value <= high) return;
    throw Failure(std::string(which) + " date \"" + std::string(text) + "\": " + field + " " +
                  std::to_string(value) + " is outside " + std::to_string(low) + ".." + std::to_string(high) +
                  context);
}

// Only an extension of Date that was not refused is searched. The pointer leads into the library's
// own class data and is valid only as long as that is.
const simhost::Member* findDifference(const simhost::Library& tempora) {
    for (const simhost::Class* cls : tempora.classes) {
        if (!cls->extension || cls->refused || cls->name != "Date") continue;
        for (const simhost::Member& m : cls->methods)
            if (m.declaration.text == kDifferenceDeclaration) return &m;
    }
    return nullptr;
}

// Only exactly 1 is singular: "1 day", "0 days", "-1 days".
std::string count(std::int32_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// YYYY-MM-DD[THH:MM[:SS]], the year with a minus sign before 0, each field as
// written, in its calendar range or not.
DateTime parseFields(std::string_view text, std::string_view which) {
    DateTime d;
    const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::string_view rest = text.substr(sign);
    // The fields sit at fixed places: year 0..3, month 5..6, day 8..9. The size is tested before
    // rest[4] and rest[7] are read, so the order of these conditions keeps the indexing in range.
    const bool dateOk = digits(rest, 0, 4, d.year) && rest.size() >= 10 && rest[4] == '-' &&
                        digits(rest, 5, 2, d.month) && rest[7] == '-' && digits(rest, 8, 2, d.day);
    // After the sign, only lengths 10, 16 and 19 can pass. "2001-03-15T10:30:5" has 18 characters
    // and is refused, as is an hour without minutes.
    bool timeOk = rest.size() == 10;
    if (dateOk && !timeOk && rest.size() >= 16 && rest[10] == 'T' && digits(rest, 11, 2, d.hour) && rest[13] == ':' &&
        digits(rest, 14, 2, d.minute))
        timeOk = rest.size() == 16 || (rest.size() == 19 && rest[16] == ':' && digits(rest, 17, 2, d.second));
    if (!dateOk || !timeOk)
        throw Failure(std::string(which) + " date \"" + std::string(text) + "\" is not YYYY-MM-DD[THH:MM[:SS]]");
    // The digits are read without their sign, so it is applied last: "-0044-03-15" gives year -44.
    if (sign != 0) d.year = -d.year;
    return d;
}

}  // namespace

DateTime parseDate(std::string_view text, std::string_view which) {
    const DateTime d = parseFields(text, which);
    // The month goes first because the day's check uses it to index both the table of month
    // lengths and kMonthNames. 2001-02-29 then fails with: day 29 is outside 1..28 in February
    // 2001.
    checkRange(which, text, "month", d.month, 1, 12);
    checkRange(which, text, "day", d.day, 1, daysIn(d.month, d.year),
               std::string(" in ") + kMonthNames[d.month - 1] + " " + std::to_string(d.year));
    checkRange(which, text, "hour", d.hour, 0, 23);
    checkRange(which, text, "minute", d.minute, 0, 59);
    checkRange(which, text, "second", d.second, 0, 59);
    return d;
}

std::string formatDate(const DateTime& d) {
    char text[64];
    // The sign is written apart from the year because %04d counts a minus sign in its width: year
    // -44 would come out as "-044" instead of "-0044".
    std::snprintf(text, sizeof text, "%s%04d-%02d-%02dT%02d:%02d:%02d", d.year < 0 ? "-" : "",
                  static_cast<int>(d.year < 0 ? -static_cast<std::int64_t>(d.year) : d.year), static_cast<int>(d.month),
                  static_cast<int>(d.day), static_cast<int>(d.hour), static_cast<int>(d.minute),
                  static_cast<int>(d.second));
    return text;
}

// Works on live host objects: makes both dates, calls DifferenceVKZ on the start date, reads every
// property of the answer once, then fills the result from those readings. The field values are not
// range-checked here; a caller that wants calendar dates uses parseDate first.
Difference difference(simhost::Host& host, const simhost::Library& tempora, const DateTime& start,
                      const DateTime& end) {
    // This and the next check come before any host object is made, so a library without the method
    // or its class is refused with nothing to give back.
    const simhost::Member* member = findDifference(tempora);
    if (member == nullptr)
        throw Failure(tempora.path + ": registers no extension of Date with " + kDifferenceDeclaration);
    if (host.findClass("DateDifferenceVKZ") == nullptr)
        throw Failure(tempora.path + ": registers no class DateDifferenceVKZ");

    // One judged life, as `call` makes it: the two dates are the caller's,
    // and each call of the library's code (DifferenceVKZ, then the getters
    // of its answer) is checked as every command checks it.
    Difference d;
    const simhost::Place where{simhost::PlaceKind::Method, "Date", member->index, member->declaration.text};
    // What the call is made with, shown as `call` shows it: the end date,
    // the one argument after the date it is called on.
    CallMadeWith with;
    // The judge reports through this callback straight into d.findings. d is captured by reference
    // and so has to be declared before the judge.
    Judge judge(host, std::nullopt, [&d](Finding f) { d.findings.push_back(std::move(f)); });
    judge.begin(where, with);
    const simhost::Ref startDate = host.newDate(start.year, start.month, start.day, start.hour, start.minute, start.second);
    const simhost::Ref endDate = host.newDate(end.year, end.month, end.day, end.hour, end.minute, end.second);
    // Once handed to the judge, the dates are not unlocked in this function; only the answer is.
    judge.own(startDate);
    judge.own(endDate);
    const std::string endArgument = shownValue(host, Value::object(endDate));
    // Holds the address of endArgument, not a copy, so that string must stay alive and unchanged
    // for as long as the judge may show the call.
    with.arguments.push_back(&endArgument);
    // Taken from the input fields rather than read back from the host, so a property that refers
    // to one of these dates is shown as the caller gave it.
    const std::string startShown = formatDate(start), endShown = formatDate(end);
    const Value answer = judge.call(startDate, [&] { return host.invoke(startDate, *member, {Value::object(endDate)}); });
    // Anything but a live-looking reference stops here, because classOf and the getters below need
    // an object to work on.
    if (answer.kind != simhost::Kind::Reference || answer.ref == nullptr)
        throw Failure(tempora.path + ": DifferenceVKZ answered " + simhost::toString(answer));
    const simhost::Class* cls = host.classOf(answer.ref);
    if (cls == nullptr || cls->name != "DateDifferenceVKZ")
        throw Failure(tempora.path + ": DifferenceVKZ answered " + host.label(answer.ref) + ", not a DateDifferenceVKZ");

    const auto get = [&](const simhost::Property& p) {
        // Each getter gets a place of its own, such as "Year getter", so a finding made while
        // reading a property is charged to that property and not to DifferenceVKZ.
        const simhost::Place getter{simhost::PlaceKind::Property, cls->name, p.index, p.name + " getter"};
        return judge.call(getter, answer.ref, [&] { return host.get(answer.ref, p.name); });
    };
    std::map<std::string, Value> read;
    // All getters run in this one pass, and everything below uses the stored values. Calling a
    // getter again for the named fields would run the library's code twice and could report the
    // same finding twice.
    for (const simhost::Property& p : cls->properties) read.emplace(p.name, get(p));
    const auto integer = [&](const char* name) {
        const auto at = read.find(name);
        if (at == read.end()) throw Failure(tempora.path + ": DateDifferenceVKZ has no property " + name);
        // Takes the integer part of the value without looking at its kind, which is also how the
        // Boolean Swap is read below. A property missing from the class is a Failure.
        return at->second.integer;
    };
    d.years = integer("Year");
    d.months = integer("Month");
    d.days = integer("Day");
    d.hours = integer("Hour");
    d.minutes = integer("Minute");
    d.seconds = integer("Second");
    d.swap = integer("Swap") != 0;
    // The values are placed by position, so they must follow the order of DateTime's fields, year
    // down to second.
    d.start = {integer("StartYear"), integer("StartMonth"), integer("StartDay"),
               integer("StartHour"), integer("StartMinute"), integer("StartSecond")};
    d.end = {integer("EndYear"), integer("EndMonth"), integer("EndDay"),
             integer("EndHour"), integer("EndMinute"), integer("EndSecond")};
    // Goes through the class again because `read` is sorted by name, while the properties are to
    // be shown in the order the class declares them.
    for (const simhost::Property& p : cls->properties) {
        const Value& v = read.at(p.name);
        json shown;
        switch (v.kind) {
        case simhost::Kind::Boolean: shown = v.integer != 0; break;
        case simhost::Kind::Integer: shown = v.integer; break;
        case simhost::Kind::Reference:
            // Compares identity, not value: a property that returns one of the two dates passed in
            // shows its date text, a null reference becomes JSON null, and another object, even an
            // equal date, shows the host's label.
            shown = v.ref == startDate ? json(startShown)
                    : v.ref == endDate ? json(endShown)
                    : v.ref == nullptr ? json(nullptr)
                                       : json(host.label(v.ref));
            break;
        default: shown = simhost::toString(v); break;
        }
        d.properties.emplace_back(p.name, shown);
    }
    // The answer's reference was ours; the judge gives the dates back.
    if (host.alive(answer.ref)) host.unlock(answer.ref);
    judge.end();
    return d;
}

// Leaves out the parts that are zero: 1 year, 0 months and 3 days give "1 year, 3 days". When all
// six are zero the text is "0 seconds", so it is never empty.
std::string inWords(const Difference& d) {
    const std::pair<std::int32_t, const char*> counts[] = {{d.years, "year"}, {d.months, "month"}, {d.days, "day"}, {d.hours, "hour"}, {d.minutes, "minute"}, {d.seconds, "second"}};
    std::string words;
    for (const auto& [n, unit] : counts)
        if (n != 0) words += (words.empty() ? "" : ", ") + count(n, unit);
    return words.empty() ? "0 seconds" : words;
}

std::string differenceText(const Difference& d) {
    std::ostringstream out;
    out << inWords(d) << "\n\n";
    out << "  Swap   " << (d.swap ? "true (the end came first; the dates were exchanged)" : "false") << "\n";
    out << "  Start  " << formatDate(d.start) << "\n";
    out << "  End    " << formatDate(d.end) << "\n\n";
    out << "  Properties of the DateDifferenceVKZ:\n";
    // Pads names to a column of 12: "Year" is followed by 8 blanks, and a name of 12 characters or
    // more still gets one. Strings are taken out with get because dump would print them in quotes.
    for (const auto& [name, value] : d.properties)
        out << "    " << name << std::string(name.size() < 12 ? 12 - name.size() : 1, ' ')
            << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
    if (!d.findings.empty()) {
        out << "findings (" << d.findings.size() << "):\n";
        for (const Finding& f : d.findings) out << "  " << findingBody(f) << "\n";
    }
    return out.str();
}

json differenceJson(const Difference& d) {
    json properties = json::object();
    // ordered_json keeps the order of insertion, so the properties appear as the class declares
    // them.
    for (const auto& [name, value] : d.properties) properties[name] = value;
    json findings = json::array();
    for (const Finding& f : d.findings) findings.push_back(findingJson(f));
    // start and end are the dates the library answered with, which after a swap stand the other
    // way round from the command line. findings is present even when empty, unlike in the text
    // form, where the heading is dropped.
    return {{"words", inWords(d)},
            {"years", d.years},
            {"months", d.months},
            {"days", d.days},
            {"hours", d.hours},
            {"minutes", d.minutes},
            {"seconds", d.seconds},
            {"swap", d.swap},
            {"start", formatDate(d.start)},
            {"end", formatDate(d.end)},
            {"properties", properties},
            {"findings", findings}};
}

namespace {

// "15 March 2001", with the time when it is not midnight; a month outside
// 1..12 as "day 1 of month 13 of 2001".
std::string dateInWords(const DateTime& d) {
    // The month test keeps the index into kMonthNames in range, since guide dates come from
    // parseFields unchecked. The day is not tested: day 45 of month 4 reads "45 April 2001".
    std::string out = d.month >= 1 && d.month <= 12
                          ? std::to_string(d.day) + " " + kMonthNames[d.month - 1] + " " + std::to_string(d.year)
                          : "day " + std::to_string(d.day) + " of month " + std::to_string(d.month) + " of " +
                                std::to_string(d.year);
    if (d.hour != 0 || d.minute != 0 || d.second != 0) {
        // parseFields reads two digits per field, so even 99:99:99 with its leading blank is nine
        // characters and fits.
        char time[16];
        std::snprintf(time, sizeof time, " %02d:%02d:%02d", static_cast<int>(d.hour), static_cast<int>(d.minute),
                      static_cast<int>(d.second));
        out += time;
    }
    return out;
}

}  // namespace

namespace {

// A line "{{WORD ARGUMENTS}}" of a guide: WORD and ARGUMENTS, or nothing.
std::optional<std::pair<std::string, std::string>> directive(const std::string& line) {
    // The braces must be the very first and last characters, so an indented line, or one with a
    // blank after the braces, is ordinary text. Five characters is the least that leaves something
    // inside.
    if (line.size() < 5 || line.compare(0, 2, "{{") != 0 || line.compare(line.size() - 2, 2, "}}") != 0) return {};
    const std::string inside = line.substr(2, line.size() - 4);
    // Splits at the first blank only: {{class Foo | some text}} gives "class" and "Foo | some
    // text". Without a blank the line is no directive and is copied as it stands.
    const auto blank = inside.find(' ');
    if (blank == std::string::npos) return {};
    return std::make_pair(inside.substr(0, blank), inside.substr(blank + 1));
}

// "NAME | text" as its two parts, each without the blanks around the bar.
std::pair<std::string, std::string> namedLine(const std::string& arguments, const std::string& what,
                                              const std::string& page) {
    // The first bar divides, so the text may hold further bars. An empty name or an empty text is
    // refused.
    const auto bar = arguments.find(" | ");
    if (bar == std::string::npos || bar == 0 || bar + 3 >= arguments.size())
        throw Failure(page + ": {{" + what + " " + arguments + "}} is not \"" + what + " NAME | text\"");
    return {arguments.substr(0, bar), arguments.substr(bar + 3)};
}

// A directive line that the library cannot fill in.
[[noreturn]] void refuseLine(const std::string& page, const std::string& line, const std::string& why) {
    throw Failure(page + ": " + line + why);
}

// Every class, or every property of a class, that a guide lists, once: so
// that a class or property added to the library cannot go unexplained.
void requireEach(const std::vector<std::string>& names, std::map<std::string, int>& listed, const std::string& what,
                 const std::string& page) {
    // Looking a name up with [] adds it with 0 when the guide never listed it, which is why the
    // map is not const. Zero and two listings are both refused.
    for (const std::string& name : names)
        if (listed[name] != 1) {
            std::string why = page;
            why.append(": ").append(what).append(" ").append(name).append(" is listed ");
            throw Failure(why.append(std::to_string(listed[name])).append(" times, not once"));
        }
}

}  // namespace

// Copies the guide line by line, replacing the directives it knows, and checks completeness only
// after the last line. Findings are added to those the caller already has. Each line written ends
// in a newline, even if the guide's last line had none.
std::string expandGuide(simhost::Host& host, const simhost::Library& library, const std::string& guide,
                        std::vector<Finding>& findings) {
    const std::string page = "the page of " + library.name;
    std::map<std::string, int> classesListed;
    // Keyed by the class itself, and filled only when one of its properties is listed, so a class
    // whose properties the guide does not mention is not held to completeness.
    std::map<const simhost::Class*, std::map<std::string, int>> propertiesListed;
    std::string out;
    std::size_t start = 0;
    while (start < guide.size()) {
        std::size_t end = guide.find('\n', start);
        if (end == std::string::npos) end = guide.size();
        const std::string line = guide.substr(start, end - start);
        start = end + 1;
        const auto found = directive(line);
        if (!found) {
            out.append(line).append("\n");
            continue;
        }
        const auto& [word, arguments] = *found;
        if (word == "datediff") {
            // "START END", then the page's own cells, if any, after " | ":
            // the library fills in its answer, the page states the rest.
            const auto bar = arguments.find(" | ");
            // Without a bar, find gives npos and substr takes the whole text. In "2001-01-31
            // 2001-03-01 | note" the bar is found at 21, and dates is the 21 characters before it.
            const std::string dates = arguments.substr(0, bar);
            const auto blank = dates.find(' ');
            if (blank == std::string::npos) refuseLine(page, line, " needs two dates");
            // Any field values: the library takes them as the host gives them.
            const DateTime a = parseFields(dates.substr(0, blank), "start"), b = parseFields(dates.substr(blank + 1), "end");
            // Each row runs the library anew with its own two dates, so a Failure in one row ends
            // the whole expansion.
            const Difference d = difference(host, library, a, b);
            findings.insert(findings.end(), d.findings.begin(), d.findings.end());
            out.append("| ").append(dateInWords(a)).append(" | ").append(dateInWords(b)).append(" | ");
            out.append(inWords(d)).append(" | ").append(d.swap ? "true" : "false").append(" |");
            // bar + 2 is the blank after the bar, so the text brings its own leading blank and the
            // row continues "| false | note |". Further bars in it simply make more cells.
            if (bar != std::string::npos) out.append(arguments.substr(bar + 2)).append(" |");
            out.append("\n");
        } else if (word == "class") {
            // "- `NAME`: text", for a class the library registers.
            const auto [name, text] = namedLine(arguments, word, page);
            const simhost::Class* cls = nullptr;
            for (const simhost::Class* c : library.classes)
                if (c->name == name) cls = c;
            if (cls == nullptr) refuseLine(page, line, ": the library registers no class " + name);
            // Counted by name, for the check after the loop that each class is listed once.
            ++classesListed[name];
            out.append("- `").append(name).append("`").append(cls->extension ? " (extension)" : "");
            out.append(": ").append(text).append("\n");
        } else if (word == "property") {
            // "| `NAME` | Type | read-only | text |", a row of a table of a class's properties.
            const auto [qualified, text] = namedLine(arguments, word, page);
            const auto dot = qualified.find('.');
            // A name without a dot leaves the property name empty, so it finds no match and is
            // refused below with the text as written.
            const std::string className = qualified.substr(0, dot), name = dot == std::string::npos ? "" : qualified.substr(dot + 1);
            const simhost::Property* property = nullptr;
            // Extensions are passed over, so only properties of the library's own classes can be
            // listed. The count is kept at the match, under the class it was found in.
            for (const simhost::Class* c : library.classes)
                if (c->name == className && !c->extension)
                    for (const simhost::Property& p : c->properties)
                        if (p.name == name) {
                            property = &p;
                            ++propertiesListed[c][name];
                        }
            if (property == nullptr) refuseLine(page, line, ": no property " + qualified);
            out.append("| `").append(name).append("` | ").append(property->type).append(" | ");
            out.append(property->setter == nullptr ? "read-only" : "read and write").append(" | ").append(text).append(" |\n");
        } else {
            // A line in braces with any other word goes out unchanged, braces included.
            out.append(line).append("\n");
        }
    }
    // A guide with no class line is not checked. With the first one it takes on the whole list,
    // extensions included, and must name every class once.
    if (!classesListed.empty()) {
        std::vector<std::string> names;
        for (const simhost::Class* c : library.classes) names.push_back(c->name);
        requireEach(names, classesListed, "class", page);
    }
    for (auto& [cls, listed] : propertiesListed) {
        std::vector<std::string> names;
        for (const simhost::Property& p : cls->properties) names.push_back(cls->name + "." + p.name);
        std::map<std::string, int> qualified;
        // Counts are copied under names such as "DateDifferenceVKZ.Year" so the message tells
        // which class is meant. A property the guide left out is not in the copy, and requireEach
        // counts it as 0.
        for (const auto& [name, n] : listed) qualified[cls->name + "." + name] = n;
        requireEach(names, qualified, "property", page);
    }
    return out;
}

}  // namespace plughost
