// main() of the catalogue test programs: GoogleTest takes its own flags, the
// one argument left names the library ("Pictora", without suffix).
#include "library_under_test.h"

#include <cstdio>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {
std::string libraryName;
}

const std::string& libraryUnderTest() { return libraryName; }

// The method tables that a library adapts for an old host are never freed, by
// design, and outlive the library once the host unloads it.
simhost::Library& loadLibraryUnderTest(simhost::Host& host) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    simhost::Library& library = host.load(simhost::pluginPath(libraryName));
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return library;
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
