# Cross-compiles 32-bit Windows binaries with mingw-w64's i686 toolchain,
# found by the names distributions give it: Debian's and Ubuntu's -posix
# compilers first (GoogleTest needs std::mutex, which the win32 thread model
# of GCC 12 lacks), then the plain names (Fedora's, and Debian's win32
# model).  HOSTPLUGINKIT_MINGW_PREFIX names another prefix than
# i686-w64-mingw32- (a toolchain of one's own: /opt/mingw/bin/i686-w64-mingw32-),
# and CMAKE_C_COMPILER and CMAKE_CXX_COMPILER given on the command line win.
# Everything is linked statically, so the built files import only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT DEFINED HOSTPLUGINKIT_MINGW_PREFIX)
  set(HOSTPLUGINKIT_MINGW_PREFIX i686-w64-mingw32-)
endif()
# try_compile runs this file again in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOSTPLUGINKIT_MINGW_PREFIX)
set(prefix "${HOSTPLUGINKIT_MINGW_PREFIX}")
function(hostpluginkit_find_tool variable)
  if(${variable})
    return()
  endif()
  set(names ${ARGN})
  list(TRANSFORM names PREPEND "${prefix}")
  find_program(found NAMES ${names} NO_CACHE)
  if(NOT found)
    list(JOIN names ", " tried)
    message(FATAL_ERROR "No mingw-w64 i686 tool: tried ${tried}. Install mingw-w64 (Debian, Ubuntu: "
      "g++-mingw-w64-i686-posix; Fedora: mingw32-gcc-c++), or name its prefix with "
      "-DHOSTPLUGINKIT_MINGW_PREFIX=/path/to/i686-w64-mingw32-")
  endif()
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()
hostpluginkit_find_tool(CMAKE_C_COMPILER gcc-posix gcc)
hostpluginkit_find_tool(CMAKE_CXX_COMPILER g++-posix g++)
hostpluginkit_find_tool(CMAKE_RC_COMPILER windres)
hostpluginkit_find_tool(CMAKE_OBJDUMP objdump)
hostpluginkit_find_tool(CMAKE_STRIP strip)

# The target's libraries and headers: Debian's and Ubuntu's folder, or
# Fedora's sys-root.
set(CMAKE_FIND_ROOT_PATH)
foreach(root /usr/i686-w64-mingw32 /usr/i686-w64-mingw32/sys-root/mingw)
  if(EXISTS "${root}/include")
    list(APPEND CMAKE_FIND_ROOT_PATH "${root}")
  endif()
endforeach()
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
