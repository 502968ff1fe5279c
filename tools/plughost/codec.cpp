// The byte-exact codec between a contained unit and plughost (see codec.h).
#include "codec.h"

#include <stdexcept>

namespace plughost {

namespace {

// No message of plughost holds more of anything: a count beyond it is garbage.
constexpr std::uint64_t kMostItems = std::uint64_t{1} << 32;

// Never returns, so a caller may use a value right after testing it, as check() does when it
// dereferences its optional.
[[noreturn]] void garbled(const char* what) {
    throw std::runtime_error(std::string("a result from the child process ") + what);
}

}  // namespace

// ---- encoding --------------------------------------------------------------------

void Encoder::number(std::uint64_t n) {
    out_ += std::to_string(n);
    out_ += ';';
}

// The length goes first, so the bytes need no escaping: "a;b" is written as "3:a;b", and the
// reader takes three bytes without looking at them.
void Encoder::text(std::string_view s) {
    out_ += std::to_string(s.size());
    out_ += ':';
    out_.append(s);
}

void Encoder::texts(const std::vector<std::string>& list) {
    number(list.size());
    for (const std::string& s : list) text(s);
}

void Encoder::place(const simhost::Place& p) {
    number(static_cast<std::uint64_t>(p.kind));
    text(p.className);
    number(p.index);
    text(p.member);
}

// The order of the fields is the format, since nothing in the message names them. Decoder::finding
// must read the same fields in the same order, so a change here needs its match there.
void Encoder::finding(const Finding& f) {
    number(f.check.code());
    text(f.library);
    place(f.place);
    number(f.hosts.size());
    for (const std::uint16_t h : f.hosts) number(h);
    number(static_cast<std::uint64_t>(f.with.fill));
    texts(f.with.arguments);
    text(f.with.calling);
    text(f.reason);
    number(f.more);
    flag(f.accepted);
    text(f.acceptedBecause);
    text(f.acceptedUntil);
    text(f.source.file);
    number(f.source.line);
    text(f.repeat);
}

void Encoder::findings(const std::vector<Finding>& list) {
    number(list.size());
    for (const Finding& f : list) finding(f);
}

void Encoder::notChecked(const simhost::NotChecked& n) {
    number(static_cast<std::uint64_t>(n.rule));
    text(n.why);
}

// ---- decoding --------------------------------------------------------------------

std::uint64_t Decoder::digitsUntil(char end) {
    std::uint64_t n = 0;
    std::size_t digits = 0;
    // Nineteen digits at most keep n below 10^19, which fits in 64 bits, so the sum cannot wrap
    // round.
    while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9' && digits < 19)
        n = n * 10 + static_cast<std::uint64_t>(in_[at_++] - '0'), ++digits;
    // Throws on no digits, on input that ends early and on another terminator: "12:" is no number,
    // because number() wants ';'.
    if (digits == 0 || at_ >= in_.size() || in_[at_] != end) garbled("does not read back");
    ++at_;
    return n;
}

std::uint64_t Decoder::number() { return digitsUntil(';'); }

std::uint64_t Decoder::below(std::uint64_t limit) {
    const std::uint64_t n = number();
    if (n >= limit) garbled("holds a number out of its range");
    return n;
}

std::string Decoder::text() {
    const std::uint64_t size = digitsUntil(':');
    // Compared with what is left rather than by adding size to at_, which a huge size could wrap.
    // "5:ab" has two bytes left and throws.
    if (size > in_.size() - at_) garbled("is cut short");
    std::string s(in_.substr(at_, static_cast<std::size_t>(size)));
    at_ += static_cast<std::size_t>(size);
    return s;
}

std::vector<std::string> Decoder::texts() {
    std::vector<std::string> out;
    // The count is read once, before the first item. No space is reserved from it, so a wrong
    // count ends in a throw when the input runs out.
    for (std::uint64_t i = 0, n = below(kMostItems); i < n; ++i) out.push_back(text());
    return out;
}

Check Decoder::check() {
    // The limit of 2^32 makes the cast to 32 bits lossless; fromCode then decides whether the
    // number stands for a check.
    const std::optional<Check> c = Check::fromCode(static_cast<std::uint32_t>(below(kMostItems)));
    if (!c) garbled("names no rule or test");
    return *c;
}

simhost::Place Decoder::place() {
    simhost::Place p;
    // The limit is the last enumerator plus one, so MemberCall itself still passes. An enumerator
    // added after it must replace it here.
    p.kind = static_cast<simhost::PlaceKind>(below(static_cast<std::uint64_t>(simhost::PlaceKind::MemberCall) + 1));
    p.className = text();
    p.index = static_cast<std::size_t>(number());
    p.member = text();
    return p;
}

Finding Decoder::finding() {
    Finding f;
    f.check = check();
    f.library = text();
    f.place = place();
    for (std::uint64_t i = 0, n = below(kMostItems); i < n; ++i) f.hosts.push_back(static_cast<std::uint16_t>(below(0x10000)));
    f.with.fill = static_cast<Fill>(below(static_cast<std::uint64_t>(Fill::Pattern) + 1));
    f.with.arguments = texts();
    f.with.calling = text();
    f.reason = text();
    f.more = static_cast<std::size_t>(number());
    f.accepted = flag();
    f.acceptedBecause = text();
    f.acceptedUntil = text();
    f.source.file = text();
    f.source.line = static_cast<std::uint32_t>(below(std::uint64_t{1} << 32));
    f.repeat = text();
    return f;
}

std::vector<Finding> Decoder::findings() {
    std::vector<Finding> out;
    for (std::uint64_t i = 0, n = below(kMostItems); i < n; ++i) out.push_back(finding());
    return out;
}

simhost::NotChecked Decoder::notChecked() {
    // Read into a local first, because the encoder writes the rule ahead of its text.
    const auto rule = static_cast<simhost::Rule>(below(simhost::rules().size()));
    return simhost::NotChecked{rule, text()};
}

}  // namespace plughost
