// Calls of the members a plug-in registered, and of its properties' getters
// and setters, as the host makes them.
#include "calls.h"

#include <cstring>
#include <stdexcept>

#include "native_call.h"

namespace simhost {

// Spells out a list's kinds for the exception messages below: an integer followed by a reference
// gives "(integer, reference)", and an empty list gives "()".
std::string kindsOf(const std::vector<Value>& args) {
    // Indexed by the numeric value of Kind, so the names must stay in the order of its
    // enumerators, and a new kind needs its name here.
    static const char* names[] = {"none", "integer", "boolean", "double", "single", "reference"};
    std::string out = "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0) out += ", ";
        out += names[static_cast<int>(args[i].kind)];
    }
    return out + ")";
}

namespace {

// Kinds must match exactly, with no conversion: an integer offered for a double parameter is
// refused.
bool fits(const Value& v, Kind want) { return v.kind == want; }

// Arguments fit a parameter list when each has the parameter's kind (an array
// is one reference) and any left out are trailing "=nil" parameters.
bool argumentsFit(const std::vector<Parameter>& params, const std::vector<Value>& args) {
    if (args.size() > params.size()) return false;
    // Walks the parameters, not the arguments, so that omitted ones are examined too. With
    // parameters (integer, reference = nil), one integer fits; an empty list fails at the first
    // parameter.
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Kind want = params[i].isArray ? Kind::Reference : kindOfType(params[i].type);
        if (i < args.size()) {
            if (!fits(args[i], want)) return false;
        } else if (!params[i].defaultsToNil) {
            return false;
        }
    }
    return true;
}

// Tells a full declaration from a bare name: "uniqueId as string" contains a space and is text,
// "uniqueId" is a name. A declaration with neither parameters nor result is itself a bare name, so
// it is matched by name and arguments.
bool isDeclarationText(std::string_view member) {
    return member.find_first_of(" (") != std::string_view::npos;
}

// The nearest class that declares the name wins, so a subclass's property hides its superclass's.
// `owner` is written only on a hit; callers need it because field offsets count from the declaring
// class's data.
const Property* findProperty(const Class& cls, std::string_view name, const Class** owner) {
    for (const Class* c = &cls; c != nullptr; c = c->superclass)
        for (const Property& p : c->properties)
            if (p.name == name) {
                *owner = c;
                return &p;
            }
    return nullptr;
}

}  // namespace

// Searches each class before its superclass, and in each the class's own methods before those of
// its extensions. The first match in table order wins. Arguments select among overloads only when
// `member` is a bare name; a match by text leaves them for invoke to check.
const Member* MemberCalls::findMember(const Class& cls, std::string_view member, const std::vector<Value>& args, bool shared) const {
    const bool byText = isDeclarationText(member);
    const auto match = [&](const std::vector<Member>& table) -> const Member* {
        for (const Member& m : table) {
            if (byText ? m.declaration.text == member
                       : m.declaration.name == member && argumentsFit(m.declaration.parameters, args))
                return &m;
        }
        return nullptr;
    };
    for (const Class* c = &cls; c != nullptr; c = c->superclass) {
        if (const Member* m = match(shared ? c->sharedMethods : c->methods)) return m;
        // Extensions are searched for instance methods only.
        if (shared) continue;
        for (const Class* e : registry_.extensionsOf(c->name))
            if (const Member* m = match(e->methods)) return m;
    }
    return nullptr;
}

// The receiver must be of the member's class, or of the class it extends.
void MemberCalls::checkReceiver(const Object& o, const Member& m) const {
    if (m.owner == nullptr) return;
    // An extension is a class record of its own, outside the superclass chain, so it is recognised
    // by the name it shares with a class in that chain.
    for (const Class* c = o.cls; c != nullptr; c = c->superclass)
        if (c == m.owner || (m.owner->extension && m.owner->name == c->name)) return;
    throw std::invalid_argument(m.declaration.text + " called on " + objects_.label(o.ref()) + ", not of its class");
}

// Makes every check before plug-in code runs, and throws std::invalid_argument on a mismatch. The
// words go in the order receiver, parameters, assigned value; a non-null `assigned` selects the
// setter instead of the function.
Value MemberCalls::invoke(Ref self, const Member& m, const std::vector<Value>& args, const Value* assigned) {
    const Declaration& d = m.declaration;
    if (d.name.empty()) throw std::invalid_argument("cannot call \"" + d.text + "\": its declaration does not parse");
    if (!argumentsFit(d.parameters, args))
        throw std::invalid_argument(d.text + " cannot take arguments " + kindsOf(args));
    WordList w;
    if (!m.shared) {
        const Object* o = objects_.receiver(self, d.text);
        checkReceiver(*o, m);
        w.push(Value::object(self), Kind::Reference);
    }
    for (std::size_t i = 0; i < d.parameters.size(); ++i) {
        const Parameter& p = d.parameters[i];
        // An omitted argument still takes up its word, as nil; argumentsFit has already made sure
        // that the parameter allows it.
        w.push(i < args.size() ? args[i] : Value::nil(), p.isArray ? Kind::Reference : kindOfType(p.type));
    }
    NativeFunction fn = m.function;
    Kind result = kindOfType(d.resultType);
    if (assigned != nullptr) {
        if (m.setter == nullptr) throw std::invalid_argument(d.text + " has no setter");
        // A member declared without a result gives no kind to compare with, so it takes a value of
        // any kind.
        if (result != Kind::None && assigned->kind != result)
            throw std::invalid_argument(d.text + " cannot be assigned " + kindsOf({*assigned}));
        w.push(*assigned, assigned->kind);
        fn = m.setter;
        // A setter is called as returning nothing, so `answer` stays a default Value.
        result = Kind::None;
    }
    if (fn == nullptr) throw std::invalid_argument(d.text + " has no native function");
    Value answer;
    // Lives until run has returned, so it also covers the check that the context makes after an
    // outermost call.
    const GuardedReceiverScope receiver(m.shared ? nullptr : self);
    context_.run(m.owner, assigned != nullptr ? CallKind::Setter : CallKind::Member, d.name,
                 [&] { answer = callNativeFunction(result, fn, w); });
    return answer;
}

// Direct-access fields lie at the class's dataOffset plus param; one that
// would reach past the object is refused rather than read.
std::uint8_t* MemberCalls::field(const Object& o, const Class& owner, const Property& p) const {
    // Summed in 64 bits so that large 32-bit terms cannot wrap to a small end. An offset of 16, a
    // param of 4 and a width of 4 end at 24: an object of 24 bytes passes, one of 23 is refused.
    const std::uint64_t end = std::uint64_t{owner.dataOffset} + p.param + fieldWidth(p.type);
    if (owner.dataOffset < kHeaderSize || end > o.size)
        throw std::invalid_argument("property " + p.name + " of " + owner.name + " lies outside " + objects_.label(o.ref()));
    return o.memory + owner.dataOffset + p.param;
}

// A direct-access property is read straight from the object's memory and runs no plug-in code;
// otherwise the getter is called with the receiver as its only word.
Value MemberCalls::get(Ref self, std::string_view name) {
    const Object* o = objects_.receiver(self, name);
    const Class* owner = nullptr;
    const Property* p = findProperty(*o->cls, name, &owner);
    if (p == nullptr) throw std::invalid_argument(o->cls->name + " has no property " + std::string(name));
    const Kind kind = kindOfType(p->type);
    if (p->directGetter()) {
        const std::uint8_t* at = field(*o, *owner, *p);
        switch (kind) {
        case Kind::Boolean: return Value::boolean(*at != 0);
        case Kind::Integer: {
            std::int32_t v;
            // Copied rather than read through a cast pointer, since nothing here requires the
            // field to be aligned.
            std::memcpy(&v, at, 4);
            return Value::of(v);
        }
        case Kind::Double: {
            double v;
            std::memcpy(&v, at, 8);
            return Value::real64(v);
        }
        case Kind::Single: {
            float v;
            std::memcpy(&v, at, 4);
            return Value::real32(v);
        }
        default: {
            Ref v;
            // Four bytes fill `v` only where a Ref is four bytes wide.
            std::memcpy(&v, at, 4);
            return Value::object(v);
        }
        }
    }
    if (p->getter == nullptr) throw std::invalid_argument("property " + p->name + " has no getter");
    WordList w;
    w.push(Value::object(self), Kind::Reference);
    Value answer;
    const GuardedReceiverScope receiver(self);
    // Runs under the declaring class, not the object's own, so an inherited getter is credited to
    // the library of the class that declares it.
    context_.run(owner, CallKind::Getter, p->name, [&] { answer = callNativeFunction(kind, p->getter, w); });
    return answer;
}

// The counterpart of get: the value's kind must equal the property's before either a field is
// written or a setter runs.
void MemberCalls::set(Ref self, std::string_view name, const Value& value) {
    const Object* o = objects_.receiver(self, name);
    const Class* owner = nullptr;
    const Property* p = findProperty(*o->cls, name, &owner);
    if (p == nullptr) throw std::invalid_argument(o->cls->name + " has no property " + std::string(name));
    const Kind kind = kindOfType(p->type);
    if (value.kind != kind) throw std::invalid_argument("property " + p->name + " cannot take " + kindsOf({value}));
    if (p->directSetter()) {
        std::uint8_t* at = field(*o, *owner, *p);
        switch (kind) {
        // Stored as exactly 0 or 1 in a single byte, while get takes any nonzero byte as true.
        case Kind::Boolean: *at = value.integer != 0 ? 1 : 0; break;
        case Kind::Integer: std::memcpy(at, &value.integer, 4); break;
        case Kind::Double: std::memcpy(at, &value.real, 8); break;
        case Kind::Single: {
            // The value holds its number in `real`, which the double case copies as eight bytes,
            // so it is narrowed first; the first four bytes of a double are not a float.
            const float f = static_cast<float>(value.real);
            std::memcpy(at, &f, 4);
            break;
        }
        default: std::memcpy(at, &value.ref, 4); break;
        }
        return;
    }
    if (p->setter == nullptr) throw std::invalid_argument("property " + p->name + " is read-only");
    WordList w;
    w.push(Value::object(self), Kind::Reference);
    w.push(value, kind);
    const GuardedReceiverScope receiver(self);
    context_.run(owner, CallKind::Setter, p->name, [&] { callNativeFunction(Kind::None, p->setter, w); });
}

}  // namespace simhost
