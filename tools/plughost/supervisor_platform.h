// plughost's supervisor, inside: what each platform does for it, in a file
// of its own (supervisor_linux.cpp, supervisor_windows.cpp), which CMake
// chooses: the child process and its crash reports, the page's memory, the
// pipes, the process's own facts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "supervisor_channel.h"
#include "supervisor_parent.h"

namespace plughost::supervision {

// Appends to a fixed buffer without allocating: usable in a signal handler.
struct SignalSafeLine {
    char text[kTextBytes] = {};
    std::size_t size = 0;
    void add(const char* s) {
        while (*s != '\0' && size < sizeof text - 1) text[size++] = *s++;
        text[size] = '\0';
    }
    void hex(std::uintptr_t v) {
        char digits[2 + 2 * sizeof v + 1];
        int n = 0;
        digits[n++] = '0';
        digits[n++] = 'x';
        for (int shift = 8 * static_cast<int>(sizeof v) - 4; shift >= 0; shift -= 4)
            digits[n++] = "0123456789abcdef"[(v >> shift) & 0xFu];
        digits[n] = '\0';
        add(digits);
    }
};

// The thread running now, by the system's number for it.
std::uint32_t currentThread();
// Whether the code at `code` lies in the image mapped at `module`.
bool sameModule(std::uintptr_t code, const void* module);
// "Mine.dll" of ".../Mine.dll" or "...\\Mine.dll", lower-cased where file
// names are not case-sensitive (Windows).
std::string fileNameKey(std::string_view path);
// 16 bytes nothing in the child can guess by accident.
void randomToken(std::uint8_t (&token)[16]);
// Writes to the result pipe, whole; when the pipe is gone, records that
// and ends the child.
void sendBytes(const char* data, std::size_t size);
// The child's own reports of what ends it: signals or exception filters.
void installCrashReports();
// At the child's exit: which libraries are still mapped.
void recordResidentLibraries();

// The page for one child, fresh and zeroed.
Page* makePage();
void releasePage(Page* page);

// Starts a child for the units from the page's first, watches it until it
// ends, and answers what it gathered; `started` says whether there was a
// child at all (else end.signal says why not).  On Linux the child is a fork
// that runs the units from here.
ChildRun superviseChild(Page& page, std::size_t count, const std::function<std::string(std::size_t)>& unit,
                        Watchdog& watchdog, OutputRelay& stdoutRelay, OutputRelay& stderrRelay, ResultReader& results,
                        bool& started);

// Whether this process is a child made to run units (Windows); it then has
// its page.
bool childMode();

}  // namespace plughost::supervision
