// The native call convention.  Every function is called with all 32 argument
// words: the callee reads what its declaration gives and the caller removes
// the rest, as the C convention on 32-bit x86 does.  The function types used
// here are therefore deliberately not the callee's own; this file is built
// without the sanitizer check of function types for that reason.
#include "native_call.h"

#include <cstring>
#include <stdexcept>

namespace simhost {

namespace {

using Words = std::array<std::uint32_t, 32>;

#define SIMHOST_W32                                                                                              \
    std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,     \
        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, \
        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, \
        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, \
        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t

template <class R>
R callNative(NativeFunction fn, const Words& w) {
    using Fn = R (*)(SIMHOST_W32);
    return reinterpret_cast<Fn>(fn)(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
                                    w[12], w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22],
                                    w[23], w[24], w[25], w[26], w[27], w[28], w[29], w[30], w[31]);
}
#undef SIMHOST_W32

}  // namespace

void WordList::push(std::uint32_t word) {
    if (count == words.size()) throw std::invalid_argument("more than 32 argument words");
    words[count++] = word;
}

void WordList::push(const Value& v, Kind as) {
    switch (as) {
    case Kind::Integer:
    case Kind::Boolean: push(static_cast<std::uint32_t>(v.integer)); break;
    case Kind::Double: {
        std::uint64_t bits;
        std::memcpy(&bits, &v.real, sizeof bits);
        push(static_cast<std::uint32_t>(bits));
        push(static_cast<std::uint32_t>(bits >> 32));
        break;
    }
    case Kind::Single: {
        const float f = static_cast<float>(v.real);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        push(bits);
        break;
    }
    case Kind::Reference: push(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(v.ref))); break;
    case Kind::None: break;
    }
}

Value callNativeFunction(Kind result, NativeFunction fn, const WordList& args) {
    switch (result) {
    case Kind::None: callNative<void>(fn, args.words); return Value::none();
    case Kind::Integer: return Value::of(static_cast<std::int32_t>(callNative<std::uint32_t>(fn, args.words)));
    case Kind::Boolean: return Value::boolean((callNative<std::uint32_t>(fn, args.words) & 0xFFu) != 0);
    case Kind::Double: return Value::real64(callNative<double>(fn, args.words));
    case Kind::Single: return Value::real32(callNative<float>(fn, args.words));
    case Kind::Reference:
        return Value::object(
            reinterpret_cast<Ref>(static_cast<std::uintptr_t>(callNative<std::uint32_t>(fn, args.words))));
    }
    return Value::none();
}

}  // namespace simhost
