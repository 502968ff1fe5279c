# Builds 32-bit Linux binaries with the host's GCC (or the compiler the
# preset names) and multilib: every compile and link gets -m32.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# Debian's i386 libraries (GoogleTest, Google Benchmark) live here.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
