# add_plugin(): one plug-in library for the host, built the way the host
# needs it.  Part of the HostPluginKit package (find_package(HostPluginKit
# CONFIG)); the same file builds the kit's own libraries.
#
#   add_plugin(NAME SOURCES src... [LIBS lib...] [C_RUNTIME] [OUTPUT_DIRECTORY dir])
#
# Makes the target NAME, the file NAME.dll (NAME.so in a 32-bit Linux build),
# from the sources and the binding layer (HostPluginKit::binding), with the
# rules of plug-in code (HostPluginKit::flags): no exceptions or type
# information across the boundary, nothing exported but REALPluginMain, no
# C++ runtime DLL.  On Windows the DLL gets an entry point of its own instead
# of the C runtime's start-up and links only system libraries
# (HostPluginKit::image); C_RUNTIME keeps the C runtime, for code that calls
# the C library.  LIBS are static or object libraries of the project linked
# into the plug-in, which must follow the same rules.
#
# The sources are compiled as an object library, NAME_objects, that other
# targets (a test build of the same plug-in) may link.  The file goes to
# OUTPUT_DIRECTORY, else to CMAKE_LIBRARY_OUTPUT_DIRECTORY when it is set,
# else to the current binary folder.  Every plug-in made here is listed, in
# order, in the global property HOSTPLUGINKIT_PLUGINS.
include_guard(GLOBAL)

function(add_plugin name)
  cmake_parse_arguments(P "C_RUNTIME" "OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_plugin(${name}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT P_SOURCES)
    message(FATAL_ERROR "add_plugin(${name}): no SOURCES")
  endif()
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR "add_plugin(${name}): the host loads 32-bit plug-ins only; configure with a 32-bit "
      "toolchain (the kit's mingw-i686.cmake)")
  endif()

  add_library(${name}_objects OBJECT ${P_SOURCES})
  target_link_libraries(${name}_objects PUBLIC HostPluginKit::binding HostPluginKit::flags ${P_LIBS})
  set_target_properties(${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(${name} MODULE)
  target_link_libraries(${name} PRIVATE ${name}_objects ${P_LIBS})
  if(WIN32 AND NOT P_C_RUNTIME)
    target_link_libraries(${name} PRIVATE HostPluginKit::image)
  endif()

  if(P_OUTPUT_DIRECTORY)
    set(dir ${P_OUTPUT_DIRECTORY})
  elseif(CMAKE_LIBRARY_OUTPUT_DIRECTORY)
    set(dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  else()
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(WIN32)
    set(suffix .dll)
  else()
    set(suffix .so)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ${suffix}
    LIBRARY_OUTPUT_DIRECTORY ${dir} RUNTIME_OUTPUT_DIRECTORY ${dir}
    PLUGIN_LIBS "${P_LIBS}" PLUGIN_C_RUNTIME ${P_C_RUNTIME})
  set_property(GLOBAL APPEND PROPERTY HOSTPLUGINKIT_PLUGINS ${name})
endfunction()
