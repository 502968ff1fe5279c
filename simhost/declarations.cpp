// Declaration lines of the host language: methods, events and constants, read
// by their grammar, and the printing of values.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "simhost.h"

namespace simhost {

namespace {

// Keywords and type names of the host language are not case-sensitive.
bool sameWord(std::string_view a, std::string_view b) {
    // Lengths are compared first, so the loop can index b with the positions of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, whatever the locale, so "INTEGER" equals "integer" while bytes
        // outside ASCII must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// An empty name means no type at all, as for a method without a result. A name that matches none
// of the four value types counts as a reference, so "String", a class name and a misspelt type all
// give Kind::Reference.
Kind kindOfType(std::string_view typeName) {
    if (typeName.empty()) return Kind::None;
    if (sameWord(typeName, "integer")) return Kind::Integer;
    if (sameWord(typeName, "boolean")) return Kind::Boolean;
    if (sameWord(typeName, "double")) return Kind::Double;
    if (sameWord(typeName, "single")) return Kind::Single;
    return Kind::Reference;
}

// Membership is tested by a linear, case-blind search, so the table needs no particular order, but
// its words have to be whole type names.
bool isHostType(std::string_view typeName) {
    // The value types, and the host's own classes that the libraries' declarations name.
    static constexpr std::string_view kHostTypes[] = {"boolean", "date", "dictionary", "double",
                                                      "folderitem", "integer", "picture", "single",
                                                      "string", "variant", "window"};
    return std::ranges::any_of(kHostTypes, [typeName](std::string_view t) { return sameWord(typeName, t); });
}

// Gives the width in bytes by kind, not by name. Integer, single and reference share the default
// of 4, a reference being a 32-bit pointer here; an empty type name also gives 4.
std::uint32_t fieldWidth(std::string_view typeName) {
    switch (kindOfType(typeName)) {
    case Kind::Boolean: return 1;
    case Kind::Double: return 8;
    default: return 4;
    }
}

namespace {

// Plain ranges instead of isalpha and isdigit: the answer does not depend on the locale, and a
// negative char is no problem.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over one line; every rule either consumes its text or fails with
// a reason naming the column.
struct Reader {
    std::string_view line;
    // Stays at or below line.size(), because it moves only over text that has matched. The substr
    // calls rely on this, since substr throws when its start lies past the end.
    std::size_t at = 0;
    std::string error;

    bool done() const { return at == line.size(); }
    bool fail(const std::string& why) {
        // Keeps the first reason only, so a caller may add a broader one after a failed rule
        // without hiding the precise one. Columns count from 1: a failure at position 0 reads "at
        // column 1".
        if (error.empty()) error = why + " at column " + std::to_string(at + 1);
        return false;
    }
    bool take(std::string_view token) {
        // On a mismatch the cursor stays where it was, so the caller can try another rule at the
        // same place.
        if (line.substr(at, token.size()) != token) return false;
        at += token.size();
        return true;
    }
    // A keyword, in any case, with the blanks and punctuation around it as given.
    bool takeKeyword(std::string_view token) {
        if (!sameWord(line.substr(at, token.size()), token)) return false;
        at += token.size();
        return true;
    }
    // A name: a letter, then letters, digits or underscores.
    bool name(std::string& out, const char* what) {
        if (at >= line.size() || !isLetter(line[at])) return fail(std::string("expected ") + what);
        const std::size_t start = at;
        while (at < line.size() && (isLetter(line[at]) || isDigit(line[at]) || line[at] == '_')) ++at;
        out.assign(line.substr(start, at - start));
        return true;
    }
};

// Reads one parameter such as "items() as Variant=nil": name, optional "()", " as ", type,
// optional "=nil". Blanks count: "= nil" is not taken here and ends up as a fault of the enclosing
// list.
bool parseParameter(Reader& r, Parameter& p) {
    if (!r.name(p.name, "a parameter name")) return false;
    p.isArray = r.take("()");
    if (!r.takeKeyword(" as ")) return r.fail("expected \" as \" and a type after parameter " + p.name);
    if (!r.name(p.type, "a type name")) return false;
    p.defaultsToNil = r.takeKeyword("=nil");
    return true;
}

// A missing list is valid and leaves hasParameterList false. "()" is refused up front, because
// otherwise it would fail later with the less helpful "expected a parameter name".
bool parseParameterList(Reader& r, Declaration& d) {
    if (r.line.substr(r.at, 2) == "()") return r.fail("an empty parameter list is written without parentheses");
    if (!r.take("(")) return true;
    d.hasParameterList = true;
    do {
        Parameter p;
        if (!parseParameter(r, p)) return false;
        d.parameters.push_back(std::move(p));
    } while (r.take(", "));
    if (!r.take(")")) return r.fail("expected \", \" or \")\"");
    return true;
}

// Decimal with an optional sign, or "&h" and hexadecimal digits.
bool parseConstantValue(Reader& r, std::int64_t& value) {
    const std::string_view rest = r.line.substr(r.at);
    int base = 10;
    std::string_view digits = rest;
    bool negative = false;
    // Without the prefix the digits are read in base 10, so "&h1F" gives 31 while "1F" fails at
    // the F.
    if (rest.substr(0, 2) == "&h" || rest.substr(0, 2) == "&H") {
        base = 16;
        digits = rest.substr(2);
    } else if (!rest.empty() && rest[0] == '-') {
        negative = true;
        digits = rest.substr(1);
    }
    if (digits.empty()) return r.fail("expected an integer value");
    // The magnitude is read unsigned and the sign applied afterwards. A second sign, as in "--5",
    // is refused because from_chars takes no minus for an unsigned type.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec == std::errc::result_out_of_range || magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return r.fail("integer value out of range");
    if (ec != std::errc() || end != digits.data() + digits.size())
        return r.fail(base == 16 ? "expected hexadecimal digits after &h" : "expected an integer value");
    // The magnitude is at most INT64_MAX here, so neither the cast nor the negation can overflow.
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    r.at = r.line.size();
    return true;
}

}  // namespace

// Runs the rules for one form over the whole line. On failure it returns nullopt and, when `error`
// is not null, stores the first reason there; on success `error` is left untouched.
std::optional<Declaration> parseDeclaration(std::string_view line, Form form, std::string* error) {
    Declaration d;
    d.form = form;
    d.text.assign(line);
    Reader r;
    r.line = line;
    bool ok = r.name(d.name, "a name");
    if (ok && form == Form::Constant) {
        ok = r.take(" = ") ? parseConstantValue(r, d.value) : r.fail("expected \" = \" and a value");
    } else if (ok) {
        // The clause " as " is looked at before it is consumed for an event, so that the message
        // names the real mistake instead of "unexpected text".
        ok = parseParameterList(r, d);
        if (ok && form == Form::Event && sameWord(r.line.substr(r.at, 4), " as "))
            ok = r.fail("an event has no result clause");
        else if (ok && r.takeKeyword(" as "))
            ok = r.name(d.resultType, "a result type");
    }
    // A rule that stops early leaves text behind, and this catches it: "Foo " fails with
    // "unexpected text at column 4".
    if (ok && !r.done()) ok = r.fail("unexpected text");
    if (!ok) {
        if (error != nullptr) *error = r.error;
        return std::nullopt;
    }
    return d;
}

// The switch has no default, so a compiler that checks enum switches can point out a Kind added
// later. The return after it serves only values outside the enum.
Value neutralValue(Kind kind) {
    switch (kind) {
    case Kind::None: return Value::none();
    case Kind::Integer: return Value::of(0);
    case Kind::Boolean: return Value::boolean(false);
    case Kind::Double: return Value::real64(0.0);
    case Kind::Single: return Value::real32(0.0f);
    case Kind::Reference: return Value::nil();
    }
    return Value::none();
}

Value neutralValue(std::string_view typeName) { return neutralValue(kindOfType(typeName)); }

// The text form of neutralValue for a declared type. Both must agree kind by kind, or messages
// would name another answer than the one given.
std::string neutralAnswer(std::string_view typeName) {
    switch (kindOfType(typeName)) {
    case Kind::None: return "nothing";
    case Kind::Integer: return "0";
    case Kind::Boolean: return "false";
    case Kind::Double:
    case Kind::Single: return "0.0";
    case Kind::Reference: return "nil";
    }
    return "nothing";
}

std::string toString(const Value& v) {
    char text[64];
    switch (v.kind) {
    case Kind::None: return "nothing";
    case Kind::Integer: return std::to_string(v.integer);
    case Kind::Boolean: return v.integer != 0 ? "true" : "false";
    case Kind::Double:
    case Kind::Single: {
        // to_chars writes the shortest text that reads back as the same number. A single is
        // narrowed to float first, so 0.1f prints "0.1" and not "0.10000000149011612".
        const auto r = v.kind == Kind::Double ? std::to_chars(text, text + sizeof text, v.real)
                                              : std::to_chars(text, text + sizeof text, static_cast<float>(v.real));
        // to_chars writes no terminating NUL, so the end of the text has to come from r.ptr.
        return std::string(text, r.ptr);
    }
    case Kind::Reference:
        if (v.ref == nullptr) return "nil";
        std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(v.ref)));
        return text;
    }
    return "?";
}

}  // namespace simhost
