// The native call convention: the only code of the simulated host that knows
// how a plug-in's functions take their arguments and give their results.
// Everything else hands it a list of words and a declared result kind.
//
// Every call goes through one thunk that measures what the callee left of
// the caller's machine state and then repairs it: the stack pointer, the
// callee-saved registers EBX, ESI, EDI and EBP, the x87 register stack and
// control word, and the direction flag.  A function that breaks the
// convention (pops its own arguments as stdcall does, clobbers EBX, leaves a
// value on the x87 stack) therefore cannot corrupt the host, and whoever
// listens (setNativeCallAudit) hears of it after each call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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

// Callee-saved registers, as bits of NativeCallEffects::registersChanged.
enum CalleeSaved : std::uint32_t {
    kEbx = 1u << 0,
    kEsi = 1u << 1,
    kEdi = 1u << 2,
    kEbp = 1u << 3,
};

// What one native call left of the caller's state, measured around the call
// instruction.  Under the C convention the caller removes the arguments, so
// the stack pointer comes back unchanged.
struct NativeCallEffects {
    std::int32_t stackDelta = 0;         // ESP after the return minus ESP at the call
    std::uint32_t registersChanged = 0;  // CalleeSaved bits
    int x87Values = 0;                   // values on the x87 stack after the return, the result included
    int x87Expected = 0;                 // 1 for a Double or Single result, else 0
    std::uint16_t controlBefore = 0;     // the x87 control word at the call
    std::uint16_t controlAfter = 0;      // and after the return
    bool directionFlag = false;          // DF left set; the convention returns it clear

    bool stackKept() const { return stackDelta == 0; }
    bool registersKept() const { return registersChanged == 0 && !directionFlag; }
    bool x87Kept() const { return x87Values == x87Expected && controlBefore == controlAfter; }
    // Each breach in words ("popped 8 bytes of its arguments ..."); empty
    // when the call kept the convention.
    std::string stackBreach() const;
    std::string registerBreach() const;
    std::string x87Breach() const;
};

class NativeCallAudit {
public:
    virtual ~NativeCallAudit() = default;
    // After every native call, nested ones included, before the result is read.
    virtual void called(const NativeCallEffects& effects) = 0;
};

// Calls `fn` with `args` and reads its result by the declared kind: only the
// low byte of a boolean counts, floating-point results come from the FPU
// register, a reference is the returned word.  `measured`, when given, gets
// what this call itself left (the audit hears nested calls too).
Value callNativeFunction(Kind result, NativeFunction fn, const WordList& args, NativeCallEffects* measured = nullptr);

// The audit for every native call of the process; null for none.
void setNativeCallAudit(NativeCallAudit* audit);
NativeCallAudit* nativeCallAudit();

}  // namespace simhost
