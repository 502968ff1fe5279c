// A library that exports REALPluginMain as a variable, not a function: a host
// that called it would jump into data.
extern "C" {
#if defined(_WIN32)
__declspec(dllexport) int REALPluginMain = 0x0BADC0DE;
#else
__attribute__((visibility("default"))) int REALPluginMain = 0x0BADC0DE;
#endif
}
