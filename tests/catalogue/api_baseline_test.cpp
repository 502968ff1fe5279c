// The registered interface of a library, as the host reads it from the built
// file, against its committed baseline api/LIBRARY.api.  A deliberate change
// of the interface regenerates the baselines:
//
//     UPDATE_API_BASELINE=1 ctest --test-dir BUILD -R '^api_'
//
// (or UPDATE_API_BASELINE=1 BUILD/bin/api_baseline LIBRARY); review the diff.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_baseline.h"
#include "library_under_test.h"
#include "simhost.h"

namespace {

std::string baselinePath() { return apiBaselinePath(libraryUnderTest()); }

TEST(ApiBaseline, RegisteredInterfaceMatchesTheBaseline) {
    simhost::Host host;
    const std::string listing = simhost::apiListing(loadLibraryUnderTest(host));
    const std::string path = baselinePath();

    const char* update = std::getenv("UPDATE_API_BASELINE");
    if (update != nullptr && std::string(update) == "1") {
        // Binary, so that both toolchains write the same bytes.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << listing;
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        std::printf("wrote %s\n", path.c_str());
        return;
    }

    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no baseline " << path << "; create it with UPDATE_API_BASELINE=1";
    std::ostringstream baseline;
    baseline << in.rdbuf();
    if (baseline.str() == listing) return;

    const std::vector<std::string> want = linesOf(baseline.str());
    const std::vector<std::string> got = linesOf(listing);
    std::size_t line = 0;
    while (line < want.size() && line < got.size() && want[line] == got[line]) ++line;
    ADD_FAILURE() << path << " differs from what " << libraryUnderTest() << " registers, first at line " << line + 1
                  << ":\n  baseline: " << (line < want.size() ? want[line] : "(end)")
                  << "\n  built:    " << (line < got.size() ? got[line] : "(end)")
                  << "\nIf the change is deliberate, regenerate with UPDATE_API_BASELINE=1 and review the diff.";
}

}  // namespace
