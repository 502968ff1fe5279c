// The declaration grammar, line by line, as the host reads the records.
#include <string>

#include <gtest/gtest.h>

#include "api_baseline.h"
#include "deliverables.h"
#include "simhost.h"

using simhost::Declaration;
using simhost::Form;
using simhost::Kind;
using simhost::parseDeclaration;

namespace {

// Checks how the host's parser turns one line of text into a declaration: its name, parameters,
// result type and constant value. Tables of accepted and rejected lines are run through
// parseDeclaration; an accepted line is flattened by shape into a short string for comparison, a
// rejected one must give an error containing the listed reason. The longest line is also rebuilt
// from its parsed parts and measured against the baselines of all the deliverables. The last test
// maps type names to the kinds by which values cross.
const char* const kLongest =
    "DrawIntoCGContextAtRect(cgcontext as integer, x as double, y as double, w as double, h as double, "
    "SourceX as double, SourceY as double, SourceW as double, SourceH as double, operation as integer, "
    "fraction as double) as boolean";

// Parameters written as "name:type" with "[]" for arrays and "?" for =nil.
std::string shape(const Declaration& d) {
    // The parenthesis depends on the list having been written, not on there being parameters. Each
    // parameter is followed by a space, the last one included, so one parameter gives
    // "initWithURL(url:string )->boolean".
    std::string out = d.name + (d.hasParameterList ? "(" : "");
    for (const auto& p : d.parameters)
        out += p.name + ":" + p.type + (p.isArray ? "[]" : "") + (p.defaultsToNil ? "?" : "") + " ";
    if (d.hasParameterList) out += ")";
    if (!d.resultType.empty()) out += "->" + d.resultType;
    return out;
}

// A line, the form it is to be read as, and what must come out. Lines that are not constants
// expect the value 0.
struct Good {
    const char* line;
    Form form;
    const char* shape;
    // 64 bits wide, so that &hFFFFFFFF is expected as 4294967295 and not as -1.
    std::int64_t value;
};

// The form is an input and not deduced from the text: "DeselectAll" and "GroupSelectionChanged"
// look alike, yet one is read as a method and the other as an event. Hexadecimal values follow &h,
// so &h70 is 7 * 16 = 112.
const Good kGood[] = {
    {"DeselectAll", Form::Method, "DeselectAll", 0},
    {"length as Integer", Form::Method, "length->Integer", 0},
    {"ABPersonVKZ(vCardData as string)", Form::Method, "ABPersonVKZ(vCardData:string )", 0},
    {"initWithURL(url as string) as boolean", Form::Method, "initWithURL(url:string )->boolean", 0},
    {"draw(mask as picture=nil) as integer", Form::Method, "draw(mask:picture? )->integer", 0},
    {"searchElementForConjunction(conjunction as integer, children() as ABSearchElementVKZ) as ABSearchElementVKZ",
     Form::Method, "searchElementForConjunction(conjunction:integer children:ABSearchElementVKZ[] )->ABSearchElementVKZ", 0},
    {"GroupSelectionChanged", Form::Event, "GroupSelectionChanged", 0},
    {"DatabaseChanged(Externally as boolean, InsertedRecords as ABStringArrayVKZ)", Form::Event,
     "DatabaseChanged(Externally:boolean InsertedRecords:ABStringArrayVKZ )", 0},
    // Keywords in any case; the names and types are kept as written.
    {"Loud(a As integer, mask AS Picture=NIL) As Boolean", Form::Method, "Loud(a:integer mask:Picture? )->Boolean", 0},
    {"kABSearchOr = 1", Form::Constant, "kABSearchOr", 1},
    {"kABNameOrderingMask = &h70", Form::Constant, "kABNameOrderingMask", 112},
    {"kWide = &hFFFFFFFF", Form::Constant, "kWide", 0xFFFFFFFFll},
    {"kBelow = -2147483648", Form::Constant, "kBelow", -2147483648ll},
};

TEST(Declarations, ParseEachFormAsWritten) {
    for (const Good& g : kGood) {
        std::string error;
        const auto d = parseDeclaration(g.line, g.form, &error);
        // Stops the test before a failed parse is dereferenced below.
        ASSERT_TRUE(d) << g.line << ": " << error;
        EXPECT_EQ(shape(*d), g.shape) << g.line;
        EXPECT_EQ(d->value, g.value) << g.line;
        // The text stays exactly as written, even where the keywords are in another case.
        EXPECT_EQ(d->text, g.line);
    }
}

// The parser keeps the whole line, all 226 characters, and reads every
// parameter of it: written back from its parts, it is the same line.
TEST(Declarations, TheLongestLineIsReadWholeWithAllElevenParameters) {
    const auto d = parseDeclaration(kLongest, Form::Method);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, kLongest);
    // It is the longest that any library registers, as the baselines list
    // the declarations (quoted, last on their lines).
    std::string longest;
    for (const char* library : kDeliverables)
        for (const std::string& line : linesOf(apiBaselineText(library))) {
            // The first and the last quote on the line enclose the declaration.
            const std::size_t open = line.find('"'), close = line.rfind('"');
            // True only for a declaration strictly longer than the best so far. With quotes at 2
            // and 8 the text has 5 characters, and 8 > 3 + 4 replaces a best of 4, while 8 > 3 + 5
            // is false and keeps a best of 5. A line with no quotes, or just one, is passed over.
            if (open != std::string::npos && close > open + 1 + longest.size())
                longest = line.substr(open + 1, close - open - 1);
        }
    EXPECT_EQ(longest, kLongest);
    // This works because the line has lower-case keywords and neither arrays nor nil defaults,
    // which the loop does not write out.
    std::string rebuilt = d->name + "(";
    for (std::size_t i = 0; i < d->parameters.size(); ++i)
        rebuilt += (i > 0 ? ", " : "") + d->parameters[i].name + " as " + d->parameters[i].type;
    rebuilt += ") as " + d->resultType;
    EXPECT_EQ(rebuilt, kLongest);
    // Must hold before the entries 9 and 10 are indexed.
    ASSERT_EQ(d->parameters.size(), 11u);
    EXPECT_EQ(d->parameters[10].name, "fraction");
    EXPECT_EQ(simhost::kindOfType(d->parameters[9].type), Kind::Integer);
    EXPECT_EQ(d->resultType, "boolean");
}

struct Bad {
    const char* line;
    Form form;
    const char* reason;  // part of the error
};

// Separators are matched exactly: a comma without its space, a doubled space before "as" and a
// trailing space are all errors. An empty pair of parentheses is refused too; a method without
// parameters is written with none. An event may not have a result, whatever the case of its "as".
const Bad kBad[] = {
    {"", Form::Method, "expected a name"},
    {"Empty() as integer", Form::Method, "empty parameter list"},
    {"Broken(x as) as integer", Form::Method, "expected \" as \" and a type after parameter x"},
    {"Two(a as integer,b as integer)", Form::Method, "expected \", \" or \")\""},
    {"Trailing as integer ", Form::Method, "unexpected text"},
    {"Unclosed(a as integer", Form::Method, "expected \", \" or \")\""},
    {"Fired(x as integer) as boolean", Form::Event, "an event has no result clause"},
    {"Fired(x As integer) AS Boolean", Form::Event, "an event has no result clause"},
    {"Spaced(a  as integer)", Form::Method, "\" as \""},
    {"kNoValue", Form::Constant, "\" = \""},
    {"kBadHex = &hZZ", Form::Constant, "hexadecimal"},
    {"kWord = seven", Form::Constant, "integer value"},
    {"kHuge = 99999999999999999999", Form::Constant, "out of range"},
};

TEST(Declarations, RejectBadLinesWithAReason) {
    for (const Bad& b : kBad) {
        std::string error;
        // An EXPECT, so one wrong row does not hide the rows after it.
        EXPECT_FALSE(parseDeclaration(b.line, b.form, &error)) << b.line;
        EXPECT_NE(error.find(b.reason), std::string::npos) << b.line << ": " << error;
    }
}

TEST(Declarations, TypeNamesMapToHowValuesCross) {
    // Case is ignored but the whole name must match: "bOOLEAN" is a Boolean, while "Doubles" is
    // taken for a class and crosses as a reference, like any name that is not a built-in scalar.
    // The empty name stands for no result.
    const std::pair<const char*, Kind> table[] = {
        {"integer", Kind::Integer},
        {"Integer", Kind::Integer},
        {"boolean", Kind::Boolean},
        {"Boolean", Kind::Boolean},
        {"INTEGER", Kind::Integer},
        {"bOOLEAN", Kind::Boolean},
        {"double", Kind::Double},
        {"Double", Kind::Double},
        {"Single", Kind::Single},
        {"single", Kind::Single},
        {"string", Kind::Reference},
        {"Doubles", Kind::Reference},
        {"Date", Kind::Reference},
        {"NSImageVKZ", Kind::Reference},
        {"", Kind::None},
    };
    for (const auto& [type, kind] : table) EXPECT_EQ(simhost::kindOfType(type), kind) << type;
}

}  // namespace
