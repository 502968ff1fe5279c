# Build rules shared by the plug-ins, the simulated host and the tests.

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "The plug-ins speak 32-bit records: configure with the win32 or linux32 preset.")
endif()

set(PLUGIN_OUTPUT_DIR ${CMAKE_BINARY_DIR}/plugins)   # the four deliverables
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(WIN32)
  set(PLUGIN_SUFFIX .dll)
else()
  set(PLUGIN_SUFFIX .so)
endif()

add_compile_options(-Wall -Wextra)

option(PLUGINS_SANITIZE "Build everything with AddressSanitizer and UBSan" OFF)
if(PLUGINS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# The sanitized test build (preset linux32) at -O1, after its build type's
# level: it finds what it finds at -O2, and builds in less time.  The fuzz
# targets and the measured builds keep their levels.
option(PLUGINS_SANITIZE_O1 "Compile the sanitized build at -O1" OFF)
if(PLUGINS_SANITIZE AND PLUGINS_SANITIZE_O1)
  add_compile_options(-O1)
endif()
# The libFuzzer targets (tests/fuzz, clang): all code instrumented for the
# fuzzer's coverage, the fuzz programs linked with its driver.
option(PLUGINS_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(PLUGINS_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(WIN32)
  # No libgcc, libstdc++ or libwinpthread DLL at load time: link them in.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # The same commit gives the same bytes wherever and whenever it is built:
  # no link time in the PE headers, and no build path in the binaries.
  add_link_options(-Wl,--no-insert-timestamp)
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
endif()

# The kit's own functions, used here as an author uses them:
# add_plugin() and plughost_add_check() (cmake/kit/, installed with the
# HostPluginKit package).  The kit's targets are defined in host/, under the
# names the installed package gives them (HostPluginKit::binding, ...).
include(${CMAKE_CURRENT_LIST_DIR}/kit/HostPluginKitPlugin.cmake)
# plughost check's levels, read from the tool's own table (checks.h), the one
# place that states them; installed beside the kit's functions.
file(STRINGS ${CMAKE_SOURCE_DIR}/tools/plughost/checks.h check_levels REGEX "^constexpr int k[A-Za-z]+Level = [0-9]+;")
set(check_level_lines "# plughost check's levels, made from tools/plughost/checks.h.\n")
foreach(line IN LISTS check_levels)
  string(REGEX REPLACE "^constexpr int k([A-Za-z]+)Level = ([0-9]+);.*" "\\1;\\2" pair "${line}")
  list(GET pair 0 which)
  list(GET pair 1 value)
  string(TOUPPER "${which}" which)
  string(APPEND check_level_lines "set(HOSTPLUGINKIT_${which}_LEVEL ${value})\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kit/HostPluginKitLevels.cmake CONTENT "${check_level_lines}")
include(${CMAKE_BINARY_DIR}/kit/HostPluginKitLevels.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/kit/HostPluginKitChecks.cmake)

if(WIN32)
  # Exactly what a deliverable imports: the process heap for the method
  # tables of old hosts.
  set(PLUGIN_IMPORTS KERNEL32.dll:GetProcessHeap KERNEL32.dll:HeapAlloc)
endif()

# add_deliverable(NAME MAX_STRIPPED_SIZE bytes [INERT])
# Makes the plug-in NAME, built by add_plugin(), one of the deliverables: its
# DLL goes to plugins/, it must stay within the size stated for its stripped
# DLL, and INERT marks an inert catalogue, which the inert_ checks then call
# member by member.
#
# The deliverables, in the order of their add_deliverable calls, are the
# global property DELIVERABLE_PLUGINS: the one list from which the package,
# the tests of every deliverable (binary_, api_, inert_, the fault matrix)
# and plughost's library names (deliverables.h) derive.
function(add_deliverable name)
  cmake_parse_arguments(D "INERT" "MAX_STRIPPED_SIZE" "" ${ARGN})
  get_target_property(c_runtime ${name} PLUGIN_C_RUNTIME)
  if(c_runtime OR NOT D_MAX_STRIPPED_SIZE OR D_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_deliverable(${name}): a deliverable has no C runtime and a MAX_STRIPPED_SIZE")
  endif()
  set_property(GLOBAL APPEND PROPERTY DELIVERABLE_PLUGINS ${name})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PLUGIN_OUTPUT_DIR} RUNTIME_OUTPUT_DIRECTORY ${PLUGIN_OUTPUT_DIR}
    PLUGIN_MAX_STRIPPED_SIZE ${D_MAX_STRIPPED_SIZE} PLUGIN_INERT ${D_INERT})
endfunction()

# add_plugin_binary_checks(): the test binary_NAME for every plug-in made by
# add_plugin.  Called once, after the last folder that makes one.
#
# plughost lint's binary rules on the built file, and for a deliverable as
# it ships: stripped, the same rules again, within its size, importing
# exactly the expected functions, with NO_SEH set.
function(add_plugin_binary_checks)
  get_property(plugins GLOBAL PROPERTY HOSTPLUGINKIT_PLUGINS)
  foreach(name IN LISTS plugins)
    set(release_checks)
    get_target_property(limit ${name} PLUGIN_MAX_STRIPPED_SIZE)
    if(limit AND WIN32)
      list(JOIN PLUGIN_IMPORTS "," imports)
      set(release_checks --strip ${CMAKE_STRIP} --max-stripped-size ${limit} --imports ${imports})
    endif()
    add_test(NAME binary_${name}
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-plugin-binary ${release_checks}
              ${CMAKE_OBJDUMP} $<TARGET_FILE:${name}>)
  endforeach()
endfunction()
# deliverables.h (target plugin_deliverables): the deliverables' names as a
# C++ array, for the programs that name every library.  Called once, after
# the last deliverable's folder.
function(write_deliverables_header)
  get_property(deliverables GLOBAL PROPERTY DELIVERABLE_PLUGINS)
  list(JOIN deliverables "\", \"" names)
  set(dir ${CMAKE_BINARY_DIR}/generated)
  file(CONFIGURE OUTPUT ${dir}/deliverables.h @ONLY CONTENT [=[
// The deliverables of this build, in build order: written by CMake from its
// list of deliverables (cmake/Plugins.cmake).
#pragma once

inline constexpr const char* kDeliverables[] = {"@names@"};
]=])
  add_library(plugin_deliverables INTERFACE)
  target_include_directories(plugin_deliverables INTERFACE ${dir})
endfunction()
