# add_plugin(): one plug-in library for the host, built the way the host
# needs it.  Part of the HostPluginKit package (find_package(HostPluginKit
# CONFIG)); the same file builds the kit's own libraries.
#
#   add_plugin(NAME SOURCES src... [LIBS lib...] [C_RUNTIME] [OUTPUT_DIRECTORY dir]
#              [VERSION [x.y.z[.w]]])
#
# Makes the target NAME, the file NAME.dll (NAME.so in a 32-bit Linux build),
# from the sources (C or C++) and the binding layer (HostPluginKit::binding),
# with the rules of plug-in code (HostPluginKit::flags): no exceptions or type
# information across the boundary, nothing exported but REALPluginMain, no
# C++ runtime DLL.  On Windows the DLL gets an entry point of its own instead
# of the C runtime's start-up and links only system libraries
# (HostPluginKit::image); C_RUNTIME keeps the C runtime, for code that calls
# the C library.  LIBS are static or object libraries of the project linked
# into the plug-in, which must follow the same rules.
#
# The kit's flags come first on each compile line, so that what the project
# says wins: the flags of its build type (CMAKE_BUILD_TYPE; the kit's -Os is
# left out of Debug and RelWithDebInfo builds, which keep their own levels)
# and the options, definitions and include folders it gives the target NAME
# (target_compile_options(NAME PRIVATE -O1)) or NAME_objects.
#
# VERSION stamps a Windows version resource into the DLL: FileVersion and
# ProductVersion (x.y.z, default PROJECT_VERSION), ProductName
# (PROJECT_NAME), InternalName and OriginalFilename (NAME.dll) and
# FileDescription (PROJECT_DESCRIPTION, else "NAME plug-in").  Without
# VERSION the DLL carries no resource at all.
#
# The sources are compiled as an object library, NAME_objects, that other
# targets (a test build of the same plug-in) may link.  The file goes to
# OUTPUT_DIRECTORY, else to CMAKE_LIBRARY_OUTPUT_DIRECTORY when it is set,
# else to the current binary folder.  Every plug-in made here is listed, in
# order, in the global property HOSTPLUGINKIT_PLUGINS.
include_guard(GLOBAL)

function(add_plugin name)
  cmake_parse_arguments(P "C_RUNTIME" "OUTPUT_DIRECTORY;VERSION" "SOURCES;LIBS" ${ARGN})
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
  set(version)
  if("VERSION" IN_LIST P_KEYWORDS_MISSING_VALUES)
    set(version "${PROJECT_VERSION}")
    if("${version}" STREQUAL "")
      message(FATAL_ERROR "add_plugin(${name} VERSION): the project has no version; give one, "
        "project(${PROJECT_NAME} VERSION 1.0.0) or VERSION 1.0.0")
    endif()
  elseif(DEFINED P_VERSION)
    set(version "${P_VERSION}")
  endif()

  # The kit's compile flags are the targets' own first options rather than
  # usage requirements, which would come after the project's; the link
  # options still come with the target.
  set(kit_flags $<TARGET_PROPERTY:HostPluginKit::flags,INTERFACE_COMPILE_OPTIONS>)
  add_library(${name}_objects OBJECT ${P_SOURCES})
  target_compile_options(${name}_objects PRIVATE ${kit_flags} $<TARGET_PROPERTY:${name},COMPILE_OPTIONS>)
  target_compile_definitions(${name}_objects PRIVATE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  target_include_directories(${name}_objects PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  target_link_libraries(${name}_objects PUBLIC HostPluginKit::binding $<LINK_ONLY:HostPluginKit::flags> ${P_LIBS})
  set_target_properties(${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(${name} MODULE)
  target_compile_options(${name} PRIVATE ${kit_flags})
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
    PLUGIN_LIBS "${P_LIBS}" PLUGIN_C_RUNTIME ${P_C_RUNTIME} PLUGIN_VERSION "${version}")
  if(NOT "${version}" STREQUAL "" AND WIN32)
    _hostpluginkit_version_resource(${name} "${version}" ${suffix})
  endif()
  set_property(GLOBAL APPEND PROPERTY HOSTPLUGINKIT_PLUGINS ${name})
endfunction()

# The version resource of plug-in `name`: a resource script written at
# configure time and compiled by the toolchain's resource compiler into an
# object of the DLL.  The resource holds no time, so the same version gives
# the same bytes.
function(_hostpluginkit_version_resource name version suffix)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(\\.([0-9]+))?$")
    message(FATAL_ERROR "add_plugin(${name}): VERSION is x.y.z or x.y.z.w, not \"${version}\"")
  endif()
  set(parts ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} 0)
  if(NOT CMAKE_MATCH_5 STREQUAL "")
    list(POP_BACK parts)
    list(APPEND parts ${CMAKE_MATCH_5})
  endif()
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      message(FATAL_ERROR "add_plugin(${name}): each number of VERSION is at most 65535, not ${part} in ${version}")
    endif()
  endforeach()
  list(JOIN parts "," numbers)
  if(NOT CMAKE_RC_COMPILER)
    message(FATAL_ERROR "add_plugin(${name} VERSION): no resource compiler; the kit's toolchain file names "
      "windres (CMAKE_RC_COMPILER)")
  endif()
  set(description "${PROJECT_DESCRIPTION}")
  if(description STREQUAL "")
    set(description "${name} plug-in")
  endif()
  # A quote in a resource string is written twice.
  string(REPLACE "\"" "\"\"" description "${description}")
  string(REPLACE "\"" "\"\"" product "${PROJECT_NAME}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}-version.rc)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}-version.res.obj)
  # FILEOS 0x40004: 32-bit Windows; FILETYPE 2: a DLL.
  file(CONFIGURE OUTPUT ${script} @ONLY CONTENT [=[
1 VERSIONINFO
FILEVERSION @numbers@
PRODUCTVERSION @numbers@
FILEFLAGSMASK 0x3F
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x2
FILESUBTYPE 0x0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileDescription", "@description@"
      VALUE "FileVersion", "@version@"
      VALUE "InternalName", "@name@"
      VALUE "OriginalFilename", "@name@@suffix@"
      VALUE "ProductName", "@product@"
      VALUE "ProductVersion", "@version@"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
]=])
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff -i ${script} -o ${object}
    DEPENDS ${script}
    COMMENT "The version resource of ${name}${suffix}, ${version}"
    VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${name} PRIVATE ${object})
endfunction()
