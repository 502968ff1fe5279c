# Cross-compiles 32-bit Windows binaries with Debian's mingw-w64 toolchain.
# The -posix variants are used because GoogleTest needs std::mutex, which the
# win32 thread model of GCC 12 lacks; everything is linked statically, so the
# built files import only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER   i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  i686-w64-mingw32-windres)
set(CMAKE_OBJDUMP      i686-w64-mingw32-objdump)
set(CMAKE_STRIP        i686-w64-mingw32-strip)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs are Windows programs too: ctest runs them under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Installed with HostPluginKit (lib/cmake/HostPluginKit/ of the kit): the
# kit's own folder is searched too, so that find_package(HostPluginKit)
# finds the kit this file came with.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/HostPluginKitConfig.cmake")
  get_filename_component(HOSTPLUGINKIT_ROOT "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH "${HOSTPLUGINKIT_ROOT}")
endif()
