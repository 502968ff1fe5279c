# The release package of the win32 build, for users: the four deliverables,
# stripped; a user README (docs/user/README.md; the developer README stays in
# the repository), the CHANGELOG, the reference pages and the lint rules;
# plughost.exe with its guide for plug-in authors; the kit for plug-in
# authors (the HostPluginKit CMake package, its headers, toolchain file and
# template, and the authors' guide); and a SHA-256 list of everything in it.
#   cmake --install build/win32 --prefix DIR     # the tree
#   (cd build/win32 && cpack)                    # build/win32/HostPlugins-<version>-win32.zip
# The same commit gives the same bytes, file times included: see
# cmake/kit/HostPluginKitRelease.cmake, the kit's own finishing step.
if(NOT WIN32)
  return()
endif()

get_property(deliverables GLOBAL PROPERTY DELIVERABLE_PLUGINS)
install(TARGETS ${deliverables} LIBRARY DESTINATION plugins RUNTIME DESTINATION plugins)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/reference/ DESTINATION docs/reference FILES_MATCHING PATTERN "*.md")
install(FILES ${CMAKE_SOURCE_DIR}/docs/lint-rules.md ${CMAKE_SOURCE_DIR}/docs/check-tests.md DESTINATION docs)
install(FILES ${CMAKE_SOURCE_DIR}/docs/user/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/docs/user/plughost.md DESTINATION docs/user)

# The kit: the package root is the prefix of find_package(HostPluginKit).
# plughost finds the built libraries by name in plugins/ beside its own
# folder, and is the kit's HostPluginKit::plughost.
set(kit_cmake lib/cmake/HostPluginKit)
install(TARGETS record_format host_binding plugin_flags plugin_image plughost EXPORT HostPluginKitTargets
  ARCHIVE DESTINATION lib RUNTIME DESTINATION tools)
install(EXPORT HostPluginKitTargets NAMESPACE HostPluginKit:: DESTINATION ${kit_cmake})
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kit/HostPluginKitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_SOURCE_DIR}/cmake/kit/HostPluginKitConfig.cmake
  ${CMAKE_BINARY_DIR}/kit/HostPluginKitConfigVersion.cmake
  ${CMAKE_BINARY_DIR}/kit/HostPluginKitLevels.cmake
  ${CMAKE_SOURCE_DIR}/cmake/kit/HostPluginKitPlugin.cmake
  ${CMAKE_SOURCE_DIR}/cmake/kit/HostPluginKitChecks.cmake
  ${CMAKE_SOURCE_DIR}/cmake/kit/HostPluginKitApiCheck.cmake
  ${CMAKE_SOURCE_DIR}/cmake/kit/HostPluginKitPackage.cmake
  ${CMAKE_SOURCE_DIR}/cmake/kit/HostPluginKitRelease.cmake
  ${CMAKE_SOURCE_DIR}/cmake/kit/HostPluginKitPackageTime.cmake
  ${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
  DESTINATION ${kit_cmake})
install(FILES ${CMAKE_SOURCE_DIR}/host/binding.h ${CMAKE_SOURCE_DIR}/host/inert.h
  ${CMAKE_SOURCE_DIR}/host/records/records.h ${CMAKE_SOURCE_DIR}/host/records/host_services.h
  DESTINATION include/HostPluginKit)
install(FILES ${CMAKE_SOURCE_DIR}/host/entry.cpp DESTINATION share/HostPluginKit)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/template/ DESTINATION share/HostPluginKit/template)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/authors/ DESTINATION docs/authors FILES_MATCHING PATTERN "*.md")

# What the package is built from, for the check that a second build gives it
# byte for byte.
set_property(GLOBAL APPEND PROPERTY PACKAGE_TARGETS ${deliverables} plughost host_binding)

# Last, once every file is in place: strip, fix times and modes, list the
# checksums.  The same for `cmake --install` and CPack.
set(PACKAGE_STRIPPED tools/plughost.exe)
foreach(plugin IN LISTS deliverables)
  list(APPEND PACKAGE_STRIPPED plugins/${plugin}${PLUGIN_SUFFIX})
endforeach()
install(CODE "
  set(HOSTPLUGINKIT_RELEASE_STRIP \"${CMAKE_STRIP}\")
  set(HOSTPLUGINKIT_RELEASE_STRIPPED \"${PACKAGE_STRIPPED}\")
  set(HOSTPLUGINKIT_RELEASE_SOURCE \"${CMAKE_SOURCE_DIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/kit/HostPluginKitRelease.cmake\")")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(package_name ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_FILE_NAME ${package_name})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Four 32-bit plug-in libraries for a BASIC-dialect host, with their reference")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# A ZIP entry's DOS time is local time: pack in UTC so the bytes do not
# depend on the builder's time zone.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/kit/HostPluginKitPackageTime.cmake)
include(CPack)

# Packs into a folder of its own and checks what the ZIP holds.
add_test(NAME release_package
  COMMAND ${CMAKE_COMMAND}
          -DBUILD=${CMAKE_BINARY_DIR}
          -DPACKAGE=${package_name}
          "-DPLUGINS=${deliverables}"
          -DSUFFIX=${PLUGIN_SUFFIX}
          -DOBJDUMP=${CMAKE_OBJDUMP}
          -DDOCS=${CMAKE_SOURCE_DIR}/docs/reference
          -DTEMPLATE=${CMAKE_SOURCE_DIR}/tools/template
          -DAUTHORS=${CMAKE_SOURCE_DIR}/docs/authors
          -DLINK_CHECK=${CMAKE_SOURCE_DIR}/tools/check-doc-links.py
          -P ${CMAKE_SOURCE_DIR}/tools/check-package.cmake)

# The kit as an author meets it: installed into a folder of its own, a
# project made by its plughost new, built out of this tree against the
# installed package with the installed toolchain file, and tested.
add_test(NAME kit_template
  COMMAND ${CMAKE_COMMAND}
          -DBUILD=${CMAKE_BINARY_DIR}
          "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DFIRST_TEMPLATE=${CMAKE_SOURCE_DIR}/tools/template-history/1.0.0
          -DWORKFLOW_CHECK=${CMAKE_SOURCE_DIR}/tools/check-workflow.py
          -DRC=${CMAKE_RC_COMPILER}
          -P ${CMAKE_SOURCE_DIR}/tools/check-kit-template.cmake)

# The same commit, built again at another path, gives the same bytes.
get_property(package_targets GLOBAL PROPERTY PACKAGE_TARGETS)
set(package_files)
foreach(plugin IN LISTS deliverables)
  list(APPEND package_files plugins/${plugin}${PLUGIN_SUFFIX})
endforeach()
add_test(NAME reproducible_build
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE=${CMAKE_SOURCE_DIR}
          -DBUILD=${CMAKE_BINARY_DIR}
          -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
          "-DGENERATOR=${CMAKE_GENERATOR}"
          -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
          "-DTARGETS=${package_targets}"
          "-DFILES=${package_files}"
          -DPACKAGE=${package_name}
          -P ${CMAKE_SOURCE_DIR}/cmake/check-reproducible.cmake)
# Both build the libraries again, which on a machine of two busy cores takes
# minutes: more than the presets' time-out, which is there to catch a hang.
set_tests_properties(kit_template reproducible_build PROPERTIES TIMEOUT 900)
