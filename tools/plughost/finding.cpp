// plughost's one finding (see finding.h): what it was made with, in words,
// and findings of one place counted as one.
#include "finding.h"

#include <algorithm>

#include "reports.h"

namespace plughost {

namespace {

bool samePlace(const simhost::Place& a, const simhost::Place& b) {
    return a.kind == b.kind && a.index == b.index && a.className == b.className && a.member == b.member;
}

}  // namespace

std::string CallWith::text() const {
    // "with -1, 0, on instance data filled with 0xA5": the arguments, then
    // what the object's data held when the call began (docs/check-tests.md).
    std::string out;
    for (std::size_t i = 0; i < arguments.size(); ++i) out.append(i == 0 ? "with " : ", ").append(arguments[i]);
    if (fill != Fill::None)
        out.append(out.empty() ? "" : ", ")
            .append(fill == Fill::Zero ? "on instance data filled with 0x00"
                                       : "on instance data whose value fields are filled with 0xA5");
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
    // The hosts group judges each host's start-up apart: what it says is one
    // reason, on one host or on several.
    const bool byReason = f.check.group() == Group::Hosts;
    for (Finding& seen : findings) {
        if (!(seen.check == f.check) || seen.library != f.library || !samePlace(seen.place, f.place)) continue;
        if (byReason && seen.reason != f.reason) continue;
        // A call on a host not named yet counts as that host, not as one
        // more call: "on 6 hosts", not "on 6 hosts; 5 more alike".
        bool newHost = false;
        for (const std::uint16_t host : f.hosts)
            if (std::find(seen.hosts.begin(), seen.hosts.end(), host) == seen.hosts.end()) {
                seen.hosts.push_back(host);
                newHost = true;
            }
        seen.more += (newHost ? 0 : 1) + f.more;
        return false;
    }
    findings.push_back(std::move(f));
    return true;
}

void acceptBy(Finding& f, const reports::Accept& entry, const reports::Date& today) {
    if (f.accepted || entry.expired(today)) return;
    f.accepted = true;
    f.acceptedBecause = entry.reason;
    f.acceptedUntil = entry.until ? reports::dateText(*entry.until) : std::string();
}

}  // namespace plughost
