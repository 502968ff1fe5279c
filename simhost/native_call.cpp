// The native call convention.  Every function is called with all 32 argument
// words: the callee reads what its declaration gives and the caller removes
// the rest, as the C convention on 32-bit x86 does.  The call itself is made
// by a thunk in assembly, the one place that can see the stack pointer, the
// callee-saved registers and the x87 state on both sides of the call
// instruction; it measures them, puts the host's back and leaves the rest to
// C++.
#include "native_call.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace simhost {

namespace {

// What the thunk reads and writes.  Its offsets are written into the
// assembly below, so they are pinned here.
struct ThunkFrame {
    NativeFunction function;       // 0
    const std::uint32_t* words;    // 4: 32 argument words
    ThunkFrame* outer;             // 8: the call this one is nested in
    std::uint32_t espAtCall;       // 12
    std::uint32_t espAfter;        // 16
    std::uint32_t registers[4];    // 20: EBX, ESI, EDI, EBP after the return
    std::uint32_t eax, edx;        // 36, 40
    std::uint32_t hostEsp;         // 44
    std::uint16_t controlBefore;   // 48
    std::uint16_t padding;         // 50
    std::uint32_t flagsAfter;      // 52: EFLAGS after the return
    std::uint8_t environment[28];  // 56: the x87 environment after the return (fnstenv)
    std::uint8_t top[12];          // 84: the value at the top of the x87 stack, 80 bits
};
static_assert(offsetof(ThunkFrame, outer) == 8 && offsetof(ThunkFrame, espAtCall) == 12);
static_assert(offsetof(ThunkFrame, registers) == 20 && offsetof(ThunkFrame, eax) == 36);
static_assert(offsetof(ThunkFrame, hostEsp) == 44 && offsetof(ThunkFrame, controlBefore) == 48);
static_assert(offsetof(ThunkFrame, flagsAfter) == 52 && offsetof(ThunkFrame, environment) == 56);
static_assert(offsetof(ThunkFrame, top) == 84 && sizeof(ThunkFrame) == 96);

// What the callee-saved registers hold at the call, so that a callee that
// does not restore them shows.
constexpr std::uint32_t kRegisterMarks[4] = {0x1BADB0B1u, 0x2BADB0B2u, 0x3BADB0B3u, 0x4BADB0B4u};

constexpr std::uint32_t kDirectionFlag = 1u << 10;

NativeCallAudit* g_audit = nullptr;

}  // namespace

}  // namespace simhost

// Takes a ThunkFrame.
extern "C" void simhost_native_thunk(void* frame);

// The thunk: saves the host's callee-saved registers and x87 control word,
// links the frame into the chain of calls under way (a destructor may run
// inside a member's call), aligns the stack to 16 bytes, copies the 32 words
// and calls with the marks in EBX, ESI, EDI and EBP.  After the return it
// records what the callee left (the registers, ESP, EFLAGS, the x87
// environment and the top of the x87 stack), empties the x87 stack, restores
// the control word, and returns on the host's own stack pointer.  The frame
// of the innermost call is found again through one static word, reached
// position-independently on Linux.
#if defined(_WIN32)
#define SIMHOST_SYMBOL(name) "_" #name
#define SIMHOST_LOAD_CURRENT(reg) "movl _simhost_thunk_current, " reg "\n"
#define SIMHOST_STORE_CURRENT(reg) "movl " reg ", _simhost_thunk_current\n"
#else
#define SIMHOST_SYMBOL(name) #name
#define SIMHOST_GOT(scratch) \
    "call 1f\n"              \
    "1: popl " scratch       \
    "\n"                     \
    "addl $_GLOBAL_OFFSET_TABLE_+[.-1b], " scratch "\n"
#define SIMHOST_LOAD_CURRENT(reg) SIMHOST_GOT("%ecx") "movl simhost_thunk_current@GOTOFF(%ecx), " reg "\n"
#define SIMHOST_STORE_CURRENT(reg) SIMHOST_GOT("%edx") "movl " reg ", simhost_thunk_current@GOTOFF(%edx)\n"
#endif

// clang-format off
asm(".data\n"
    ".p2align 2\n"
    SIMHOST_SYMBOL(simhost_thunk_current) ":\n"
    ".long 0\n"
    ".text\n"
    ".p2align 4\n"
    ".globl " SIMHOST_SYMBOL(simhost_native_thunk) "\n"
    SIMHOST_SYMBOL(simhost_native_thunk) ":\n"
    "pushl %ebp\n"
    "pushl %ebx\n"
    "pushl %esi\n"
    "pushl %edi\n"
    "movl 20(%esp), %eax\n"            // the frame
    SIMHOST_LOAD_CURRENT("%ecx")
    "movl %ecx, 8(%eax)\n"
    SIMHOST_STORE_CURRENT("%eax")
    "movl %esp, 44(%eax)\n"
    "fnstcw 48(%eax)\n"
    "andl $-16, %esp\n"
    "subl $128, %esp\n"
    "movl 4(%eax), %esi\n"
    "movl %esp, %edi\n"
    "movl $32, %ecx\n"
    "cld\n"
    "rep movsl\n"
    "movl %esp, 12(%eax)\n"
    "movl 0(%eax), %eax\n"
    "movl $0x1BADB0B1, %ebx\n"
    "movl $0x2BADB0B2, %esi\n"
    "movl $0x3BADB0B3, %edi\n"
    "movl $0x4BADB0B4, %ebp\n"
    "call *%eax\n"
    "pushl %eax\n"                     // within the argument words, whatever the callee popped
    "pushl %edx\n"
    SIMHOST_LOAD_CURRENT("%eax")
    "popl 40(%eax)\n"
    "popl 36(%eax)\n"
    "movl %esp, 16(%eax)\n"
    "movl %ebx, 20(%eax)\n"
    "movl %esi, 24(%eax)\n"
    "movl %edi, 28(%eax)\n"
    "movl %ebp, 32(%eax)\n"
    "pushfl\n"
    "popl 52(%eax)\n"
    "fnstenv 56(%eax)\n"               // masks every x87 exception, so the store below cannot trap
    "fstpt 84(%eax)\n"
    "fninit\n"
    "fldcw 48(%eax)\n"
    "movl 8(%eax), %ecx\n"
    SIMHOST_STORE_CURRENT("%ecx")
    "movl 44(%eax), %esp\n"
    "cld\n"
    "popl %edi\n"
    "popl %esi\n"
    "popl %ebx\n"
    "popl %ebp\n"
    "ret\n");
// clang-format on

namespace simhost {

namespace {

std::uint16_t halfWord(const std::uint8_t* at) {
    std::uint16_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Values on the x87 stack: registers whose tag is not "empty" (3).
int x87ValuesOf(const ThunkFrame& frame) {
    const std::uint16_t tags = halfWord(frame.environment + 8);
    int values = 0;
    for (int r = 0; r < 8; ++r) values += ((tags >> (2 * r)) & 3u) != 3u ? 1 : 0;
    return values;
}

NativeCallEffects effectsOf(const ThunkFrame& frame, Kind result) {
    NativeCallEffects e;
    e.stackDelta = static_cast<std::int32_t>(frame.espAfter - frame.espAtCall);
    for (int r = 0; r < 4; ++r)
        if (frame.registers[r] != kRegisterMarks[r]) e.registersChanged |= 1u << r;
    e.x87Values = x87ValuesOf(frame);
    e.x87Expected = result == Kind::Double || result == Kind::Single ? 1 : 0;
    e.controlBefore = frame.controlBefore;
    e.controlAfter = halfWord(frame.environment);
    e.directionFlag = (frame.flagsAfter & kDirectionFlag) != 0;
    return e;
}

std::string hex16(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(v));
    return text;
}

}  // namespace

std::string NativeCallEffects::stackBreach() const {
    if (stackDelta == 0) return {};
    if (stackDelta > 0)
        return "popped " + std::to_string(stackDelta) +
               " bytes of its arguments, as a stdcall function does: the host's caller removes them itself "
               "(declare it with the C convention)";
    return "returned with the stack pointer " + std::to_string(-stackDelta) + " bytes below where it was";
}

std::string NativeCallEffects::registerBreach() const {
    std::string out;
    static const char* const names[] = {"EBX", "ESI", "EDI", "EBP"};
    for (int r = 0; r < 4; ++r)
        if ((registersChanged & (1u << r)) != 0) out += (out.empty() ? "" : ", ") + std::string(names[r]);
    if (!out.empty()) out = "did not restore " + out + ", which the caller keeps across a call";
    if (directionFlag) out += (out.empty() ? "" : "; ") + std::string("returned with the direction flag set");
    return out;
}

std::string NativeCallEffects::x87Breach() const {
    std::string out;
    if (x87Values != x87Expected)
        out = "left " + std::to_string(x87Values) + (x87Values == 1 ? " value" : " values") +
              " on the x87 stack, where the convention leaves " +
              (x87Expected == 1 ? std::string("exactly the floating-point result") : std::string("none"));
    if (controlBefore != controlAfter)
        out += (out.empty() ? "" : "; ") + std::string("changed the x87 control word from ") + hex16(controlBefore) +
               " to " + hex16(controlAfter) + " and did not restore it";
    return out;
}

void setNativeCallAudit(NativeCallAudit* audit) { g_audit = audit; }
NativeCallAudit* nativeCallAudit() { return g_audit; }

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

Value callNativeFunction(Kind result, NativeFunction fn, const WordList& args, NativeCallEffects* measured) {
    ThunkFrame frame{};
    frame.function = fn;
    frame.words = args.words.data();
    simhost_native_thunk(&frame);
    if (measured != nullptr) *measured = effectsOf(frame, result);
    if (g_audit != nullptr) g_audit->called(effectsOf(frame, result));
    long double top = 0;
    static_assert(sizeof top >= 10, "the x87 value is read as an 80-bit long double");
    std::memcpy(&top, frame.top, 10);
    switch (result) {
    case Kind::None: return Value::none();
    case Kind::Integer: return Value::of(static_cast<std::int32_t>(frame.eax));
    case Kind::Boolean: return Value::boolean((frame.eax & 0xFFu) != 0);
    case Kind::Double: return Value::real64(static_cast<double>(top));
    case Kind::Single: return Value::real32(static_cast<float>(top));
    case Kind::Reference: return Value::object(reinterpret_cast<Ref>(static_cast<std::uintptr_t>(frame.eax)));
    }
    return Value::none();
}

}  // namespace simhost
