# The release ZIP of a plug-in project, made by CPack.  Part of the
# HostPluginKit package.
#
#   add_plugin_package(TARGET [FILES file...])
#     `cmake --build --preset win32 --target package` then makes
#     TARGET-VERSION-win32.zip in the build folder (VERSION: add_plugin's,
#     else PROJECT_VERSION), holding the stripped DLL, the FILES (the
#     interface listing, a README, ...) and SHA256SUMS, the SHA-256 of every
#     other file, which `sha256sum -c SHA256SUMS` verifies.  The same commit
#     gives the same bytes, wherever and whenever it is packed: every file
#     takes the commit's time (or SOURCE_DATE_EPOCH) and fixed modes, and the
#     ZIP is packed in UTC.  `cmake --install build --prefix DIR` makes the
#     same tree.  Call it once, in the top folder, after add_plugin().
include_guard(GLOBAL)

set(HOSTPLUGINKIT_RELEASE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/HostPluginKitRelease.cmake)
set(HOSTPLUGINKIT_PACKAGE_TIME ${CMAKE_CURRENT_LIST_DIR}/HostPluginKitPackageTime.cmake)

macro(add_plugin_package target)
  cmake_parse_arguments(HOSTPLUGINKIT_PACKAGE "" "" "FILES" ${ARGN})
  if(HOSTPLUGINKIT_PACKAGE_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_plugin_package(${target}): unknown arguments ${HOSTPLUGINKIT_PACKAGE_UNPARSED_ARGUMENTS}")
  endif()
  _hostpluginkit_package(${target} "${HOSTPLUGINKIT_PACKAGE_FILES}")
  # CPack reads its settings from the scope that includes it.
  include(CPack)
endmacro()

function(_hostpluginkit_package target files)
  get_target_property(version ${target} PLUGIN_VERSION)
  if(NOT version)
    set(version "${PROJECT_VERSION}")
  endif()
  if("${version}" STREQUAL "")
    message(FATAL_ERROR "add_plugin_package(${target}): no version; give the project one, project(NAME VERSION 1.0.0)")
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION . RUNTIME DESTINATION .)
  install(FILES ${files} DESTINATION .)
  install(CODE "
    set(HOSTPLUGINKIT_RELEASE_STRIP \"${CMAKE_STRIP}\")
    set(HOSTPLUGINKIT_RELEASE_STRIPPED \"$<TARGET_FILE_NAME:${target}>\")
    set(HOSTPLUGINKIT_RELEASE_SOURCE \"${CMAKE_SOURCE_DIR}\")
    include(\"${HOSTPLUGINKIT_RELEASE_SCRIPT}\")")
  set(CPACK_GENERATOR ZIP PARENT_SCOPE)
  set(CPACK_PACKAGE_NAME ${target} PARENT_SCOPE)
  set(CPACK_PACKAGE_VERSION ${version} PARENT_SCOPE)
  set(CPACK_PACKAGE_FILE_NAME ${target}-${version}-win32 PARENT_SCOPE)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR} PARENT_SCOPE)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON PARENT_SCOPE)
  set(CPACK_PROJECT_CONFIG_FILE ${HOSTPLUGINKIT_PACKAGE_TIME} PARENT_SCOPE)
endfunction()
