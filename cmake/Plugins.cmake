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

# Plug-in code: nothing thrown across the boundary, no type information, one
# exported symbol, and one native function per record address: GCC is told
# not to fold identical functions (the flag is GCC's), since the host tells
# inert members apart by address.  The api_ baselines number the native
# functions of the built DLLs by address, so a merge would show there.
add_library(plugin_flags INTERFACE)
target_compile_options(plugin_flags INTERFACE
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fvisibility=hidden
  $<$<CXX_COMPILER_ID:GNU>:-fno-ipa-icf>)
if(WIN32)
  # The deliverables are sized for the host's download, not for speed: -Os
  # keeps the 200-odd one-instruction inert functions unpadded.  32-bit
  # Windows unwinds through SEH, never through .eh_frame, and nothing in a
  # plug-in throws.
  target_compile_options(plugin_flags INTERFACE -Os -fno-asynchronous-unwind-tables -fno-unwind-tables)
  target_link_options(plugin_flags INTERFACE -Wl,--dynamicbase -Wl,--nxcompat -Wl,--exclude-all-symbols)
else()
  target_link_options(plugin_flags INTERFACE -Wl,--no-undefined -Wl,-z,defs)
endif()

# A plug-in image without the C runtime's start-up code: its own entry point
# (host/entry.cpp, which returns TRUE and does nothing else), the system
# libraries only, and NO_SEH, since no plug-in installs an exception handler.
# libgcc supplies the helpers the compiler may call (64-bit division).
if(WIN32)
  add_library(plugin_image INTERFACE)
  target_sources(plugin_image INTERFACE ${CMAKE_SOURCE_DIR}/host/entry.cpp)
  target_link_options(plugin_image INTERFACE
    -nostartfiles -nostdlib -Wl,--entry,_pluginEntry@12 -Wl,--no-seh)
  target_link_libraries(plugin_image INTERFACE kernel32 gcc)
  # Exactly what a deliverable imports: the process heap for the method
  # tables of old hosts.
  set(PLUGIN_IMPORTS KERNEL32.dll:GetProcessHeap KERNEL32.dll:HeapAlloc)
endif()

# add_plugin(NAME SOURCES src... [LIBS lib...] [TEST] [C_RUNTIME] [INERT] [MAX_STRIPPED_SIZE bytes])
# A plug-in library named NAME.dll / NAME.so; deliverables go to plugins/,
# test-only plug-ins (TEST) beside the test programs in bin/.  LIBS are the
# project's own libraries linked in, checked like the plug-in's code.  The
# sources are an OBJECT library NAME_objects, so that test builds of a
# deliverable link the same objects.  C_RUNTIME (test plug-ins only) keeps
# mingw's C runtime for code that calls the C library.  A deliverable states
# the size its stripped DLL must not grow past; INERT marks an inert
# catalogue, which the inert_ checks then call member by member.
#
# The deliverables, in the order of their add_plugin calls, are the global
# property DELIVERABLE_PLUGINS: the one list from which the package, the
# tests of every deliverable (binary_, api_, inert_, the fault matrix) and
# plughost's library names (deliverables.h) derive.
function(add_plugin name)
  cmake_parse_arguments(P "TEST;C_RUNTIME;INERT" "MAX_STRIPPED_SIZE" "SOURCES;LIBS" ${ARGN})
  if(NOT P_TEST AND (P_C_RUNTIME OR NOT P_MAX_STRIPPED_SIZE))
    message(FATAL_ERROR "add_plugin(${name}): a deliverable has no C runtime and a MAX_STRIPPED_SIZE")
  endif()
  add_library(${name}_objects OBJECT ${P_SOURCES})
  target_link_libraries(${name}_objects PUBLIC host_binding plugin_flags ${P_LIBS})
  set_target_properties(${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(${name} MODULE)
  target_link_libraries(${name} PRIVATE ${name}_objects ${P_LIBS})
  if(WIN32 AND NOT P_C_RUNTIME)
    target_link_libraries(${name} PRIVATE plugin_image)
  endif()
  if(P_TEST)
    set(dir ${CMAKE_BINARY_DIR}/bin)
  else()
    set(dir ${PLUGIN_OUTPUT_DIR})
    set_property(GLOBAL APPEND PROPERTY DELIVERABLE_PLUGINS ${name})
    set_property(TARGET ${name} PROPERTY PLUGIN_MAX_STRIPPED_SIZE ${P_MAX_STRIPPED_SIZE})
  endif()
  set_target_properties(${name} PROPERTIES PLUGIN_INERT ${P_INERT})
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ${PLUGIN_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${dir} RUNTIME_OUTPUT_DIRECTORY ${dir})

  # A deliverable as it ships: stripped, within its size, importing exactly
  # the expected functions, with the marks a security scanner looks for.
  set(release_checks)
  if(NOT P_TEST AND WIN32)
    list(JOIN PLUGIN_IMPORTS "," imports)
    set(release_checks --strip ${CMAKE_STRIP} --max-stripped-size ${P_MAX_STRIPPED_SIZE} --imports ${imports})
  endif()
  # The sanitizers add module constructors of their own, so the objects are
  # checked for static constructors in the uninstrumented build only.
  set(objects)
  if(NOT PLUGINS_SANITIZE)
    set(objects $<TARGET_OBJECTS:${name}_objects> $<TARGET_OBJECTS:host_binding>)
    foreach(lib IN LISTS P_LIBS)
      list(APPEND objects $<TARGET_OBJECTS:${lib}>)
    endforeach()
  endif()
  add_test(NAME binary_${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-plugin-binary ${release_checks}
            ${CMAKE_OBJDUMP} ${CMAKE_NM} $<TARGET_FILE:${name}> ${objects}
    COMMAND_EXPAND_LISTS)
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
