// plughost check's reports: the summary, text for people, JSON for programs,
// JUnit XML for CI systems, and docs/check-tests.md from the test table.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "check.h"
#include "plughost.h"

namespace plughost::check {

using json = nlohmann::ordered_json;
using simhost::printable;

namespace {

// Only exactly 1 takes the singular, so zero reads "0 tests".
std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// True if the require list holds "all" or this group's exact name. The match is case-sensitive,
// and an empty list requires nothing.
bool isRequired(const Options& options, Group group) {
    return std::ranges::any_of(options.require, [&](const std::string& r) { return r == "all" || r == groupName(group); });
}

// Builds "where: reason (on HOST; 2 more alike)". An empty where drops its prefix, and the
// brackets appear only if there is a host or a count above zero. Text taken from the finding goes
// through printable() here, so checkText adds the result as it is.
std::string findingText(const Finding& f) {
    std::string out = printable(f.where.empty() ? f.reason : f.where + ": " + f.reason);
    std::string context;
    if (!f.host.empty()) context = "on " + printable(f.host);
    if (f.more > 0) context += (context.empty() ? "" : "; ") + std::to_string(f.more) + " more alike";
    return context.empty() ? out : out + " (" + context + ")";
}

// Three decimals, so 1.5 gives "1.500". snprintf cuts longer text to 31 characters and still ends
// it with a null.
std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

// Text made safe for XML 1.0: one line (printable() escapes every control
// byte and every byte that is not UTF-8), then the five markup characters.
std::string xml(std::string_view text) {
    // Each character is looked at once and its replacement goes to a separate string, so the
    // ampersand that begins an entity is not escaped again.
    std::string out;
    for (const char c : printable(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// Works in two passes: the first counts states and collects unmet requirements over all libraries,
// the second groups the reasons for untried work library by library. Both keep the order of the
// results. Strings are stored unescaped, because checkText escapes them when printing and
// checkJson passes them on raw.
Summary summarise(const std::vector<LibraryResult>& results, const Options& options,
                  const std::vector<std::string>& fixed) {
    Summary s;
    s.fixed = fixed;
    for (const LibraryResult& l : results)
        for (const TestResult& t : l.tests) {
            ++s.tests;
            // There is no default case, so a new State needs its own counter here; without one its
            // tests would count in the total but under no state.
            switch (t.state) {
            case State::Passed: ++s.passed; break;
            case State::Failed: ++s.failed; break;
            case State::Crashed: ++s.crashed; break;
            case State::TimedOut: ++s.timedOut; break;
            case State::Skipped: ++s.skipped; break;
            }
            // A test of a required group is unmet if it was skipped or left any part untried, even
            // if its state is Passed. A failed test that tried everything is not listed here, and
            // a test is listed at most once however many parts it missed.
            const std::string name = l.library + " " + t.test->id;
            if (isRequired(options, t.test->group) && (t.state == State::Skipped || !t.notTried.empty()))
                s.unmetRequirements.push_back(name);
        }
    // Each reason once per library, with the tests it stands for.
    for (const LibraryResult& l : results) {
        // A vector rather than a map keeps the reasons in the order they were first met; the price
        // is a linear search for each note.
        std::vector<std::pair<std::string, std::string>> reasons;  // why, tests
        // Adds the id to an entry with the same reason, or starts a new one. If tests a and b are
        // both skipped for reason R, the result is one entry, R with "a, b".
        const auto note = [&](const std::string& why, const std::string& id) {
            for (auto& [w, ids] : reasons)
                if (w == why) return void(ids += ", " + id);
            reasons.emplace_back(why, id);
        };
        for (const TestResult& t : l.tests) {
            // A skipped test can also have untried parts, and both are noted. The "not tried: "
            // prefix keeps a part from merging with a skip reason of the same wording.
            if (t.state == State::Skipped) note(t.skipped, t.test->id);
            for (const std::string& part : t.notTried) note("not tried: " + part, t.test->id);
        }
        for (const auto& [why, ids] : reasons) {
            std::string line = l.library;
            line.append(" ").append(ids).append(": ").append(why);
            s.skippedWhy.push_back(std::move(line));
        }
    }
    return s;
}

// Writes each library's crashes and findings first, then the totals, then the skip, fixed and
// requirement lines. The counts of tests come from the summary, so it must have been made from
// these same results.
std::string checkText(const std::vector<LibraryResult>& results, const Summary& summary) {
    std::string out;
    for (const LibraryResult& l : results) {
        const std::string library = printable(l.library);
        std::size_t passed = 0;
        for (const TestResult& t : l.tests) {
            const std::string head = library + ": " + t.test->id + ": ";
            const std::string repeat = "; repeat: " + printable(t.repeat);
            // A crash or timeout gets its own line ahead of the findings, which are still listed
            // after it.
            if (t.state == State::Crashed || t.state == State::TimedOut)
                out.append(head).append(stateName(t.state)).append(": ").append(printable(t.crash)).append(repeat) += '\n';
            for (const Finding& f : t.findings) {
                out += head;
                // The warning flag is tested first, so a finding that is both a warning and
                // accepted prints as a warning. Only findings that are neither carry the repeat
                // text.
                if (f.warning)
                    out.append("warning: ").append(findingText(f)) += '\n';
                else if (f.accepted)
                    out.append("accepted: ").append(findingText(f)) += '\n';
                else
                    out.append(findingText(f)).append(repeat) += '\n';
            }
            passed += t.state == State::Passed ? 1 : 0;
        }
        // One skipped test is enough to suppress this line, since only Passed counts. A library
        // with no tests compares 0 with 0 and prints "0 tests passed".
        if (passed == l.tests.size()) out += library + ": " + counted(passed, "test", "tests") + " passed\n";
    }
    out += "check: " + counted(results.size(), "library", "libraries") + ", " + counted(summary.tests, "test", "tests") +
           ": " + std::to_string(summary.passed) + " passed, " + std::to_string(summary.failed) + " failed, " +
           std::to_string(summary.crashed) + " crashed, " + std::to_string(summary.timedOut) + " timed out, " +
           std::to_string(summary.skipped) + " skipped\n";
    for (const std::string& s : summary.skippedWhy) out += "skipped: " + printable(s) + "\n";
    for (const std::string& f : summary.fixed)
        out += "fixed: " + printable(f) + " (accepted in the baseline, no longer seen)\n";
    for (const std::string& r : summary.unmetRequirements) out += "required but not wholly tried: " + printable(r) + "\n";
    return out;
}

json checkJson(const std::vector<LibraryResult>& results, const Summary& summary, const Options& options) {
    // An empty string becomes null, so a program can tell "nothing to say" from text. Fields that
    // bypass this, such as reason and repeat, stay strings even when empty.
    const auto orNull = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
    // Starting from json::array() matters for empty lists here and below: a default-constructed
    // json would be written as null instead of [].
    json libraries = json::array();
    for (const LibraryResult& l : results) {
        json tests = json::array();
        for (const TestResult& t : l.tests) {
            json findings = json::array();
            for (const Finding& f : t.findings)
                findings.push_back({{"where", orNull(f.where)},
                                    {"host", orNull(f.host)},
                                    {"reason", f.reason},
                                    {"warning", f.warning},
                                    {"accepted", f.accepted},
                                    {"moreCalls", f.more}});
            tests.push_back({{"id", t.test->id},
                             {"group", groupName(t.test->group)},
                             {"level", t.test->level},
                             {"state", stateName(t.state)},
                             {"seconds", t.seconds},
                             {"findings", findings},
                             {"skipped", orNull(t.skipped)},
                             {"notTried", t.notTried},
                             {"crash", orNull(t.crash)},
                             {"crashAt", orNull(t.crashAt)},
                             {"repeat", t.repeat}});
        }
        libraries.push_back({{"library", l.library}, {"file", l.file}, {"tests", tests}});
    }
    // Two keys named "skipped" differ: the one inside "summary" is a count of tests, the outer one
    // is the list of reason lines.
    return envelope("check", {{"level", options.level},
                              {"seed", options.seed},
                              {"summary",
                               {{"tests", summary.tests},
                                {"passed", summary.passed},
                                {"failed", summary.failed},
                                {"crashed", summary.crashed},
                                {"timedOut", summary.timedOut},
                                {"skipped", summary.skipped}}},
                              {"libraries", libraries},
                              {"skipped", summary.skippedWhy},
                              {"fixed", summary.fixed},
                              {"unmetRequirements", summary.unmetRequirements}});
}

// Counts the states itself instead of taking a Summary. The totals are attributes of the opening
// tags, which come before the content they describe, so test cases and suites are buffered in
// their own streams and written after the counts are known.
std::string checkJunit(const std::vector<LibraryResult>& results) {
    std::ostringstream body;
    std::size_t all = 0, failures = 0, errors = 0, skipped = 0;
    double time = 0.0;
    for (const LibraryResult& l : results) {
        std::size_t f = 0, e = 0, s = 0;
        double t = 0.0;
        std::ostringstream cases;
        for (const TestResult& r : l.tests) {
            cases << "    <testcase classname=\"" << xml(l.library) << "." << groupName(r.test->group) << "\" name=\""
                  << xml(r.test->id) << "\" time=\"" << seconds(r.seconds) << "\">\n";
            // Warnings and accepted findings are left out, and the collected lines are used only
            // for a failed, crashed or timed out test.
            std::string lines;
            for (const Finding& finding : r.findings)
                if (!finding.warning && !finding.accepted) lines += xml(findingText(finding)) + "\n";
            // A passed test matches none of these branches and gets no result element. Crashes and
            // timeouts both count as errors, apart from failures.
            if (r.state == State::Failed) {
                ++f;
                cases << R"(      <failure type="failed" message=")" << xml(r.test->purpose) << "\">" << lines
                      << "repeat: " << xml(r.repeat) << "</failure>\n";
            } else if (r.state == State::Crashed || r.state == State::TimedOut) {
                ++e;
                cases << "      <error type=\"" << (r.state == State::Crashed ? "crashed" : "timed out") << "\" message=\""
                      << xml(r.crash) << "\">" << lines << "repeat: " << xml(r.repeat) << "</error>\n";
            } else if (r.state == State::Skipped) {
                ++s;
                cases << "      <skipped message=\"" << xml(r.skipped) << "\"/>\n";
            }
            // Stands outside the branches above, so a test that passed with parts untried still
            // reports them.
            if (!r.notTried.empty()) {
                cases << "      <system-out>";
                for (const std::string& part : r.notTried) cases << "not tried: " << xml(part) << "\n";
                cases << "</system-out>\n";
            }
            cases << "    </testcase>\n";
            t += r.seconds;
        }
        body << "  <testsuite name=\"" << xml(l.library) << "\" tests=\"" << l.tests.size() << "\" failures=\"" << f
             << "\" errors=\"" << e << "\" skipped=\"" << s << "\" time=\"" << seconds(t) << "\">\n"
             << cases.str() << "  </testsuite>\n";
        // The suite's counts are added to the totals only after its tests are done. Times are
        // summed unrounded, so the total can differ from the sum of the printed values: two suites
        // of 0.0004 s each print 0.000, while the total prints 0.001.
        all += l.tests.size();
        failures += f;
        errors += e;
        skipped += s;
        time += t;
    }
    std::ostringstream out;
    out << R"(<?xml version="1.0" encoding="UTF-8"?>)"
        << "\n"
        << R"(<testsuites name="plughost check" tests=")" << all << "\" failures=\"" << failures << "\" errors=\""
        << errors << "\" skipped=\"" << skipped << "\" time=\"" << seconds(time) << "\">\n"
        << body.str() << "</testsuites>\n";
    return out.str();
}

// Uses only the test table and the level constants, with no run results, so the same build gives
// the same text each time.
std::string checkTestsMarkdown() {
    std::ostringstream out;
    out << "# Check tests\n\n";
    out << "<!-- Generated by `plughost check --tests-markdown` from the tool's test table: make it anew rather "
           "than edit it. -->\n\n";
    out << "`plughost check DLL...` runs the tests of its level on each library and gives each a state: passed, "
           "failed, crashed, timed out or skipped. Exit status 0 means every test passed, 1 that a test failed, "
           "crashed or timed out (or that a group named by `--require` was not wholly tried), 2 that plughost could "
           "not run.\n\n";
    out << "| Level | Adds |\n|---|---|\n";
    // Both ends are included, so the highest level gets a row too.
    for (int level = kLowestLevel; level <= kHighestLevel; ++level)
        out << "| " << level << (level == kDefaultLevel ? " (default)" : "") << " | " << levelAdds(level) << " |\n";
    // The leading newline leaves a blank line that ends the Markdown table; without it this
    // sentence would be read as another row.
    out << "\nThe binary and registration tests are the rules of `plughost lint`, one test each; "
           "[lint-rules.md](lint-rules.md) says why the host needs each.\n\n";
    out << "| Test | Group | Level | Checks |\n|---|---|---|---|\n";
    // Rows follow the table's own order. The purpose goes in unescaped, so it must hold no pipe or
    // line break, which would split the row.
    for (const TestDefinition& t : testTable())
        out << "| `" << t.id << "` | " << groupName(t.group) << " | " << t.level << " | " << t.purpose << " |\n";
    return out.str();
}

}  // namespace plughost::check
