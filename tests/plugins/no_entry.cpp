// A well-formed library without REALPluginMain: the host must refuse it.
extern "C" int notAPlugin() { return 0; }
