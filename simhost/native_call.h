// The native call convention: the only code of the simulated host that knows
// how a plug-in's functions take their arguments and give their results.
// Everything else hands it a list of words and a declared result kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "simhost.h"

namespace simhost {

// Up to 32 argument words, laid down as the C convention on 32-bit x86 does:
// one word per integer, boolean or reference, two per double (low word
// first), one per single.
struct WordList {
    std::array<std::uint32_t, 32> words{};
    std::size_t count = 0;

    void push(std::uint32_t word);  // throws std::invalid_argument past 32 words
    void push(const Value& value, Kind as);
};

// Calls `fn` with `args` and reads its result by the declared kind: only the
// low byte of a boolean counts, floating-point results come from the FPU
// register, a reference is the returned word.
Value callNativeFunction(Kind result, NativeFunction fn, const WordList& args);

}  // namespace simhost
