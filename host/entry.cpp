// The DLL's own entry point, in place of the C runtime's start-up code.  A
// plug-in has no static constructors, no thread-local data and no exception
// handlers, and calls no C library function, so there is nothing to set up
// or tear down: the loader's notifications are acknowledged and nothing else
// happens under the loader lock.
#include <windows.h>

extern "C" BOOL WINAPI pluginEntry(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
