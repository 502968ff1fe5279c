// The plug-in that a catalogue test program examines, named on its command
// line ("inert_catalogue Rolodeck"), so that one program serves every library.
#pragma once

#include <string>

#include "simhost.h"

const std::string& libraryUnderTest();

// Loads the built library into the host.
simhost::Library& loadLibraryUnderTest(simhost::Host& host);
