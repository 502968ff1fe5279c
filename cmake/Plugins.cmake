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

if(WIN32)
  # No libgcc, libstdc++ or libwinpthread DLL at load time: link them in.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Plug-in code: nothing thrown across the boundary, no type information, one
# exported symbol, and one native function per record address (identical-code
# folding would merge the inert members that the host must tell apart).
add_library(plugin_flags INTERFACE)
target_compile_options(plugin_flags INTERFACE
  -fno-exceptions -fno-rtti -fno-ipa-icf -fno-threadsafe-statics -fvisibility=hidden)
if(WIN32)
  target_link_options(plugin_flags INTERFACE -Wl,--dynamicbase -Wl,--nxcompat -Wl,--exclude-all-symbols)
else()
  target_link_options(plugin_flags INTERFACE -Wl,--no-undefined -Wl,-z,defs)
endif()

# add_plugin(NAME SOURCES src... [LIBS static-lib...] [TEST])
# A plug-in library named NAME.dll / NAME.so; deliverables go to plugins/,
# test-only plug-ins (TEST) beside the test programs in bin/.  LIBS are the
# project's own static libraries linked in, checked like the plug-in's code.
function(add_plugin name)
  cmake_parse_arguments(P "TEST" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE host_binding plugin_flags ${P_LIBS})
  if(P_TEST)
    set(dir ${CMAKE_BINARY_DIR}/bin)
  else()
    set(dir ${PLUGIN_OUTPUT_DIR})
    set_property(GLOBAL APPEND PROPERTY DELIVERABLE_PLUGINS ${name})
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ${PLUGIN_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${dir} RUNTIME_OUTPUT_DIRECTORY ${dir})

  # The sanitizers add module constructors of their own, so the objects are
  # checked for static constructors in the uninstrumented build only.
  set(objects)
  if(NOT PLUGINS_SANITIZE)
    set(objects $<TARGET_OBJECTS:${name}> $<TARGET_OBJECTS:host_binding>)
    foreach(lib IN LISTS P_LIBS)
      list(APPEND objects $<TARGET_OBJECTS:${lib}>)
    endforeach()
  endif()
  add_test(NAME binary_${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-plugin-binary
            ${CMAKE_OBJDUMP} ${CMAKE_NM} $<TARGET_FILE:${name}> ${objects}
    COMMAND_EXPAND_LISTS)
endfunction()
