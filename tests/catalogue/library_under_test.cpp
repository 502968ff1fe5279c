// main() of the catalogue test programs: GoogleTest takes its own flags, the
// one argument left names the library ("Pictora", without suffix).
#include "library_under_test.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace {
std::string libraryName;
}

const std::string& libraryUnderTest() { return libraryName; }

simhost::Library& loadLibraryUnderTest(simhost::Host& host) {
    return host.load(simhost::pluginPath(libraryName));
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [gtest flags] LIBRARY  (e.g. Pictora)\n", argv[0]);
        return 2;
    }
    libraryName = argv[1];
    return RUN_ALL_TESTS();
}
