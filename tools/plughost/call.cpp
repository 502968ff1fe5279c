// plughost call: one member of a loaded library, called as the host calls
// it.  Names are matched as the host language matches them, without regard
// to case.  A method runs on a new object that the host creates
// (constructors included), a shared method on none, an extension method on a
// host object made from the first argument; a property is read (and, given a
// value, set first) on a new object, a constant is read.  Arguments are read
// by the declared types of the parameters, integers in the host's forms;
// among overloads the one whose parameter types the arguments read as is
// taken.  What the call answered, the direct-access fields of the objects
// afterwards, the host services it used and every host fault it caused are
// shown.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "judge.h"
#include "plughost.h"
#include "printer.h"

namespace plughost {

using json = nlohmann::ordered_json;
using simhost::Class;
using simhost::Host;
using simhost::Kind;
using simhost::Member;
using simhost::Parameter;
using simhost::Ref;
using simhost::Value;

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool sameName(std::string_view a, std::string_view b) { return lower(std::string(a)) == lower(std::string(b)); }

// An integer as the host language writes it: decimal with an optional sign,
// or &h, &o or &b digits (hexadecimal, octal, binary) of up to 32 bits, a
// value of 2^31 or more giving the negative integer of the same bits, as the
// host's own constants do.
struct IntegerText {
    bool integer = false;  // the digits of one of those forms
    bool inRange = false;  // and within the 32-bit integers
    std::int32_t value = 0;
};

IntegerText readInteger(std::string_view text) {
    IntegerText out;
    unsigned base = 10;
    std::size_t at = 0;
    bool negative = false;
    if (text.size() >= 2 && text[0] == '&') {
        const char form = static_cast<char>(text[1] | 0x20);
        base = form == 'h' ? 16 : form == 'o' ? 8
                              : form == 'b'   ? 2
                                              : 0;
        if (base == 0) return out;
        at = 2;
    } else if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        at = 1;
    }
    if (at == text.size()) return out;
    std::uint64_t magnitude = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        const char l = static_cast<char>(c | 0x20);
        const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                               : l >= 'a' && l <= 'f' ? static_cast<unsigned>(l - 'a' + 10)
                                                      : 99;
        if (digit >= base) return out;
        magnitude = std::min<std::uint64_t>(magnitude * base + digit, std::uint64_t{1} << 33);
    }
    out.integer = true;
    if (base != 10) {
        out.inRange = magnitude <= UINT32_MAX;
        out.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        return out;
    }
    const std::int64_t v = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    out.inRange = v >= INT32_MIN && v <= INT32_MAX;
    out.value = out.inRange ? static_cast<std::int32_t>(v) : 0;
    return out;
}

bool isDateType(std::string_view type) { return lower(std::string(type)) == "date"; }
bool isStringType(std::string_view type) { return lower(std::string(type)) == "string"; }

// "parameter year (integer)": how a bad argument is named.
std::string parameterTitle(const Parameter& p) {
    return "parameter " + p.name + " (" + p.type + (p.isArray ? " array" : "") + ")";
}

// One argument read by the parameter's declared type.  Host strings and
// dates are made here, each with the one reference the caller holds.
Value argumentFor(Host& host, const Parameter& p, const std::string& text) {
    const auto bad = [&](const std::string& why) { return Failure(parameterTitle(p) + ": " + why); };
    if (text == "nil") {
        const Kind k = simhost::kindOfType(p.type);
        if (!p.isArray && k != Kind::Reference) throw bad("nil is not a value of this type");
        return Value::nil();
    }
    if (p.isArray) throw bad("an array can only be given as nil");
    switch (simhost::kindOfType(p.type)) {
    case Kind::Integer: {
        const IntegerText v = readInteger(text);
        if (!v.integer) throw bad("\"" + text + "\" is not an integer");
        if (!v.inRange) throw bad(text + " is outside the 32-bit integers");
        return Value::of(v.value);
    }
    case Kind::Boolean: {
        const std::string l = lower(text);
        if (l == "true") return Value::boolean(true);
        if (l == "false") return Value::boolean(false);
        throw bad("\"" + text + "\" is not true or false");
    }
    case Kind::Double:
    case Kind::Single: {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty() || end == nullptr || *end != '\0') throw bad("\"" + text + "\" is not a number");
        return simhost::kindOfType(p.type) == Kind::Double ? Value::real64(v) : Value::real32(static_cast<float>(v));
    }
    case Kind::Reference:
        if (isStringType(p.type)) return Value::object(host.newString(text));
        if (isDateType(p.type)) {
            DateTime d;
            try {
                d = parseDate(text, "the");
            } catch (const Failure& e) {
                throw bad(e.what());
            }
            return Value::object(host.newDate(d.year, d.month, d.day, d.hour, d.minute, d.second));
        }
        throw bad("an object of this type can only be given as nil");
    case Kind::None: break;
    }
    throw bad("not a type an argument can have");
}

std::string dateText(Host& host, Ref date) {
    const Class* cls = host.classOf(date);
    const std::uint8_t* data = cls != nullptr ? host.instanceData(date, *cls) : nullptr;
    if (data == nullptr) return host.label(date);
    std::int32_t f[6];
    std::memcpy(f, data, sizeof f);
    return formatDate(DateTime{f[0], f[1], f[2], f[3], f[4], f[5]});
}

// A value as people read it, and as JSON.
std::string shown(Host& host, const Value& v) {
    switch (v.kind) {
    case Kind::None: return "nothing";
    case Kind::Boolean: return v.integer != 0 ? "true" : "false";
    case Kind::Integer: return std::to_string(v.integer);
    case Kind::Double:
    case Kind::Single: {
        std::ostringstream out;
        out.precision(v.kind == Kind::Double ? 17 : 9);
        out << v.real;
        return out.str();
    }
    case Kind::Reference: {
        if (v.ref == nullptr) return "nil";
        const Class* cls = host.classOf(v.ref);
        if (cls != nullptr && cls->name == "String") return host.label(v.ref) + " \"" + host.stringText(v.ref) + "\"";
        if (cls != nullptr && cls->name == "Date") return host.label(v.ref) + " " + dateText(host, v.ref);
        return host.label(v.ref);
    }
    }
    return "?";
}

json asJson(Host& host, const Value& v) {
    switch (v.kind) {
    case Kind::None: return nullptr;
    case Kind::Boolean: return v.integer != 0;
    case Kind::Integer: return v.integer;
    case Kind::Double:
    case Kind::Single: return std::isfinite(v.real) ? json(v.real) : json(shown(host, v));
    case Kind::Reference: return v.ref == nullptr ? json(nullptr) : json(shown(host, v));
    }
    return nullptr;
}

// The direct-access fields of an object of a registered class, superclass
// first, as the host reads them.
std::vector<std::pair<std::string, Value>> fieldsOf(Host& host, Ref object) {
    std::vector<std::pair<std::string, Value>> out;
    const Class* cls = host.classOf(object);
    if (cls == nullptr || cls->library == nullptr) return out;
    std::vector<const Class*> chain;
    for (const Class* c = cls; c != nullptr; c = c->superclass) chain.insert(chain.begin(), c);
    for (const Class* c : chain)
        for (const simhost::Property& p : c->properties)
            if (p.directGetter()) out.emplace_back(p.name, host.get(object, p.name));
    return out;
}

// The methods and shared methods that `name` names: by their name, or by
// their whole declaration among overloads, without regard to case.
std::vector<const Member*> candidates(const Class& cls, const std::string& name) {
    std::vector<const Member*> out;
    const bool byText = name.find_first_of(" (") != std::string::npos;
    for (const std::vector<Member>* table : {&cls.methods, &cls.sharedMethods})
        for (const Member& m : *table)
            if (sameName(byText ? m.declaration.text : m.declaration.name, name)) out.push_back(&m);
    return out;
}

// A property or constant of the class or its superclasses, by name.
const simhost::Property* propertyNamed(const Class& cls, std::string_view name) {
    for (const Class* c = &cls; c != nullptr; c = c->superclass)
        for (const simhost::Property& p : c->properties)
            if (sameName(p.name, name)) return &p;
    return nullptr;
}

const simhost::Declaration* constantNamed(const Class& cls, std::string_view name) {
    for (const Class* c = &cls; c != nullptr; c = c->superclass)
        for (const simhost::Declaration& k : c->constants)
            if (!k.name.empty() && sameName(k.name, name)) return &k;
    return nullptr;
}

// Every name a program can reach through the class, for a near miss.
std::vector<std::string> memberNames(const Class& cls) {
    std::vector<std::string> names;
    for (const Class* c = &cls; c != nullptr; c = c->superclass) {
        for (const std::vector<Member>* table : {&c->methods, &c->sharedMethods})
            for (const Member& m : *table) names.push_back(m.declaration.name);
        for (const simhost::Property& p : c->properties) names.push_back(p.name);
        for (const simhost::Declaration& k : c->constants) names.push_back(k.name);
    }
    return names;
}

bool arityFits(const Member& m, std::size_t given) {
    std::size_t required = 0;
    for (const Parameter& p : m.declaration.parameters)
        if (!p.defaultsToNil) ++required;
    return given >= required && given <= m.declaration.parameters.size();
}

bool argumentsRead(const Member& m, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size() && i < m.declaration.parameters.size(); ++i) {
        const Parameter& p = m.declaration.parameters[i];
        const Kind k = p.isArray ? Kind::Reference : simhost::kindOfType(p.type);
        const std::string& a = args[i];
        char* end = nullptr;
        switch (k) {
        case Kind::Integer:
            if (!readInteger(a).inRange) return false;
            break;
        case Kind::Double:
        case Kind::Single:
            std::strtod(a.c_str(), &end);
            if (a.empty() || *end != '\0') return false;
            break;
        case Kind::Boolean:
            if (lower(a) != "true" && lower(a) != "false") return false;
            break;
        default: break;
        }
    }
    return true;
}

std::string takes(const Member& m) {
    std::size_t n = m.declaration.parameters.size();
    return m.declaration.text + " takes " + std::to_string(n) + (n == 1 ? " argument" : " arguments");
}

std::string listOf(const std::vector<const Member*>& members) {
    std::string out;
    for (const Member* m : members) out += (out.empty() ? "" : "; ") + m->declaration.text;
    return out;
}

// Among the members a name gives, the one the arguments choose: by their
// number, then by whether each reads as its parameter's type.  With no
// overload that fits, every candidate is named.
const Member* chooseOverload(const std::string& title, const std::vector<const Member*>& named,
                             const std::vector<std::string>& args) {
    std::vector<const Member*> fitting;
    for (const Member* m : named)
        if (arityFits(*m, args.size())) fitting.push_back(m);
    if (fitting.empty()) {
        if (named.size() == 1) throw Failure(takes(*named[0]) + ", " + std::to_string(args.size()) + " given");
        throw Failure("no overload of " + title + " takes " + std::to_string(args.size()) +
                      (args.size() == 1 ? " argument: " : " arguments: ") + listOf(named));
    }
    if (fitting.size() == 1) return fitting[0];  // its own parameters name a bad argument
    std::vector<const Member*> reading;
    for (const Member* m : fitting)
        if (argumentsRead(*m, args)) reading.push_back(m);
    if (reading.empty()) {
        std::string given;
        for (const std::string& a : args) given += (given.empty() ? "\"" : ", \"") + a + "\"";
        throw Failure("no overload of " + title + " takes (" + given + "): " + listOf(fitting));
    }
    return reading[0];
}

// Releases what the caller held once the call is shown: the answer's
// reference and the object (the judge gives back the arguments).
void release(Host& host, const Value& answer, Ref self) {
    if (answer.kind == Kind::Reference && host.alive(answer.ref)) host.unlock(answer.ref);
    if (self != nullptr && host.alive(self)) host.unlock(self);
}

// The findings of the call go into its result, each as it came.
Judge::Sink into(CallResult& r) {
    return [&r](Finding f) { r.findings.push_back(std::move(f)); };
}

// The host's faults from `before` on, in words: what the call, its object's
// construction and its release did that the host could not serve, each after
// the code that made it ("FixtureVKZ.Seed: ...") when plug-in code did.
std::vector<std::string> faultsSince(const Host& host, std::size_t before) {
    std::vector<std::string> out;
    for (std::size_t i = before; i < host.faults().size(); ++i) {
        const simhost::Fault& f = host.faults()[i];
        const std::string place = findingPlace(f.place);
        out.push_back((place.empty() ? "" : place + ": ") + f.what);
    }
    return out;
}

void readBack(Host& host, CallResult& r, Ref self, const Value& answer) {
    r.answer = shown(host, answer);
    r.answerJson = asJson(host, answer);
    for (auto& [name, v] : fieldsOf(host, self)) r.fields.push_back({name, {}, shown(host, v), asJson(host, v)});
    if (answer.kind == Kind::Reference && answer.ref != nullptr && answer.ref != self)
        for (auto& [name, v] : fieldsOf(host, answer.ref)) r.answerFields.push_back({name, {}, shown(host, v), asJson(host, v)});
}

// A property read, or set to the one argument and read back, on a new
// object of the class.
CallResult callProperty(Host& host, CallResult r, const Class& cls, const simhost::Property& p,
                        const std::vector<std::string>& args) {
    if (args.size() > 1)
        throw Failure("property " + p.name + " takes at most 1 argument, the value to set; " + std::to_string(args.size()) +
                      " given");
    r.declaration = p.name + " as " + p.type;
    r.kind = "property";
    r.resultType = p.type;
    const simhost::Place getter{simhost::PlaceKind::Property, cls.name, p.index, p.name + " getter"};
    const simhost::Place setter{simhost::PlaceKind::Property, cls.name, p.index, p.name + " setter"};
    CallMadeWith with;
    Judge judge(host, std::nullopt, into(r));
    judge.begin(args.empty() ? getter : setter, with);
    const std::size_t faultsBefore = host.faults().size();
    Ref self = host.newInstance(cls.name);
    if (self == nullptr) throw Failure("the host cannot make a " + cls.name);
    std::vector<Value> values;
    if (!args.empty()) {
        if (p.setter == nullptr) throw Failure("property " + p.name + " is read-only");
        values.push_back(argumentFor(host, Parameter{p.name, p.type, false, false}, args[0]));
        if (values.back().kind == Kind::Reference) judge.own(values.back().ref);
        r.arguments.push_back({p.name, p.type, shown(host, values.back()), asJson(host, values.back())});
        with.arguments.push_back(&r.arguments.back().text);
    }
    host.clearLog();
    Value answer;
    try {
        if (!values.empty()) judge.call(setter, self, [&] { return host.set(self, p.name, values[0]), Value::none(); });
        answer = judge.call(getter, self, [&] { return host.get(self, p.name); });
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
    r.hostCalls = host.serviceCalls();
    r.receiver = shown(host, Value::object(self));
    readBack(host, r, self, answer);
    release(host, answer, self);
    judge.end();
    r.hostFaults = faultsSince(host, faultsBefore);
    return r;
}

}  // namespace

std::string shownValue(Host& host, const Value& v) { return shown(host, v); }

CallResult callMember(Host& host, const simhost::Library& library, const std::string& target,
                      const std::vector<std::string>& args) {
    const auto dot = target.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
        throw Failure("\"" + target + "\" is not CLASS.MEMBER");
    const std::string className = target.substr(0, dot), memberName = target.substr(dot + 1);

    // The class of that exact name, else the one that differs only by case.
    const Class *exact = nullptr, *folded = nullptr;
    std::vector<std::string> classNames;
    for (const Class* c : library.classes) {
        if (c->refused) continue;
        classNames.push_back(c->name);
        if (exact == nullptr && c->name == className) exact = c;
        if (folded == nullptr && sameName(c->name, className)) folded = c;
    }
    const Class* cls = exact != nullptr ? exact : folded;
    if (cls == nullptr) throw Failure(library.name + " registers no class " + className + didYouMean(className, classNames));

    CallResult r;
    r.library = libraryTitle(library);
    r.className = cls->name;
    // A start-up that broke the C convention ran before the call: its
    // findings come first, whatever the call answers.
    for (const simhost::Finding& f : library.startUpBreaches) r.findings.push_back(Finding::of(f));
    const std::vector<const Member*> named = candidates(*cls, memberName);
    if (named.empty()) {
        if (const simhost::Declaration* k = constantNamed(*cls, memberName)) {
            if (!args.empty()) throw Failure("constant " + k->name + " takes no argument");
            r.declaration = k->text;
            r.kind = "constant";
            r.resultType = "Integer";
            r.answer = std::to_string(k->value);
            r.answerJson = k->value;
            return r;
        }
        if (const simhost::Property* p = propertyNamed(*cls, memberName); p != nullptr && !cls->extension)
            return callProperty(host, std::move(r), *cls, *p, args);
        throw Failure(cls->name + " has no member " + memberName + didYouMean(memberName, memberNames(*cls)));
    }

    // An extension's receiver comes first among the arguments.
    const bool extension = cls->extension;
    std::vector<std::string> memberArgs = args;
    std::string receiverText;
    if (extension) {
        if (args.empty()) throw Failure(cls->name + "." + memberName + " is an extension method: give the " +
                                        cls->name + " it is called on first");
        receiverText = args[0];
        memberArgs.erase(memberArgs.begin());
    }
    const Member* member = chooseOverload(cls->name + "." + memberName, named, memberArgs);
    r.declaration = member->declaration.text;
    r.kind = member->shared                               ? "shared method"
             : extension                                  ? "extension method"
             : simhost::isConstructorStyle(*cls, *member) ? "constructor"
                                                          : "method";

    // The receiver, as the host would have it: made in the call's life, as
    // the arguments are, so that the judge sees all the call brings on.
    const simhost::Place where{member->shared ? simhost::PlaceKind::SharedMethod : simhost::PlaceKind::Method, cls->name,
                               member->index, member->declaration.text};
    CallMadeWith with;
    Judge judge(host, std::nullopt, into(r));
    judge.begin(where, with);
    const std::size_t faultsBefore = host.faults().size();
    Ref self = nullptr;
    if (extension) {
        Parameter receiver{"receiver", cls->name, false, false};
        if (!isDateType(cls->name) && !isStringType(cls->name))
            throw Failure("cannot make a host " + cls->name + " to call " + member->declaration.text + " on");
        self = argumentFor(host, receiver, receiverText).ref;
        if (self == nullptr) throw Failure("parameter receiver (" + cls->name + "): the object called on cannot be nil");
        judge.own(self);  // a host object, the caller's like an argument
    } else if (!member->shared) {
        self = host.newInstance(cls->name);
        if (self == nullptr) throw Failure("the host cannot make a " + cls->name);
    }
    std::vector<Value> values;
    for (std::size_t i = 0; i < memberArgs.size(); ++i) {
        const Parameter& p = member->declaration.parameters[i];
        values.push_back(argumentFor(host, p, memberArgs[i]));
        if (values.back().kind == Kind::Reference) judge.own(values.back().ref);
        r.arguments.push_back({p.name, p.type, shown(host, values.back()), asJson(host, values.back())});
    }
    for (const CallValue& a : r.arguments) with.arguments.push_back(&a.text);

    host.clearLog();
    Value answer;
    try {
        answer = judge.call(self, [&] { return host.invoke(self, *member, values); });
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
    r.hostCalls = host.serviceCalls();
    r.receiver = self == nullptr ? std::string() : shown(host, Value::object(self));
    r.resultType = member->declaration.resultType;
    readBack(host, r, self, answer);
    release(host, answer, extension ? nullptr : self);
    judge.end();
    r.hostFaults = faultsSince(host, faultsBefore);
    return r;
}

}  // namespace plughost
