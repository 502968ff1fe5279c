// plughost's one finding (see finding.h): what it was made with, in words,
// and findings of one place counted as one.
#include "finding.h"

#include <algorithm>

namespace plughost {

namespace {

bool samePlace(const simhost::Place& a, const simhost::Place& b) {
    return a.kind == b.kind && a.index == b.index && a.className == b.className && a.member == b.member;
}

}  // namespace

std::string CallWith::text() const {
    std::string out;
    if (fill == Fill::Zero) out = "zero-filled";
    if (fill == Fill::Pattern) out = "pattern-filled";
    for (std::size_t i = 0; i < arguments.size(); ++i)
        out.append(out.empty() ? "" : ", ").append(i == 0 ? "with " : "").append(arguments[i]);
    if (!calling.empty()) out.append(out.empty() ? "" : ", ").append("calling ").append(calling);
    return out;
}

Finding Finding::of(const simhost::Finding& judged) {
    Finding f;
    f.check = judged.rule;
    f.place = judged.place;
    f.reason = judged.reason;
    return f;
}

bool addFinding(std::vector<Finding>& findings, Finding f) {
    for (Finding& seen : findings) {
        if (!(seen.check == f.check) || seen.library != f.library || !samePlace(seen.place, f.place)) continue;
        seen.more += 1 + f.more;
        for (const std::uint16_t host : f.hosts)
            if (std::find(seen.hosts.begin(), seen.hosts.end(), host) == seen.hosts.end()) seen.hosts.push_back(host);
        return false;
    }
    findings.push_back(std::move(f));
    return true;
}

}  // namespace plughost
