# Builds the release ZIP into a folder of its own and checks what it holds:
# the stripped deliverables, the user README, the CHANGELOG, the reference
# pages and lint rules, plughost.exe with its guide, the kit for plug-in
# authors (headers, CMake package, toolchain file, template, the authors'
# guide), and a SHA-256 list that matches every other file.  Run by ctest:
#   cmake -DBUILD=dir -DPACKAGE=name -DPLUGINS=a;b -DSUFFIX=.dll -DOBJDUMP=objdump -DDOCS=dir
#         -DTEMPLATE=dir -DAUTHORS=dir -DLINK_CHECK=check-doc-links.py -P check-package.cmake
cmake_minimum_required(VERSION 3.25)
set(out "${BUILD}/package-check")
file(REMOVE_RECURSE "${out}")
if(NOT CMAKE_CPACK_COMMAND)
  get_filename_component(bin "${CMAKE_COMMAND}" DIRECTORY)
  set(CMAKE_CPACK_COMMAND "${bin}/cpack")
endif()
execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" --config "${BUILD}/CPackConfig.cmake" -B "${out}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(zip "${out}/${PACKAGE}.zip")
if(NOT status EQUAL 0 OR NOT EXISTS "${zip}")
  message(FATAL_ERROR "cpack did not make ${zip}:\n${output}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${zip}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "(^$|/$)")
list(TRANSFORM entries REPLACE "^${PACKAGE}/" "")

set(expected README.md CHANGELOG.md SHA256SUMS docs/lint-rules.md docs/check-tests.md tools/plughost.exe docs/user/plughost.md)
foreach(p IN LISTS PLUGINS)
  list(APPEND expected "plugins/${p}${SUFFIX}")
endforeach()
file(GLOB pages RELATIVE "${DOCS}" "${DOCS}/*.md")
foreach(page IN LISTS pages)
  list(APPEND expected "docs/reference/${page}")
endforeach()
set(kit lib/cmake/HostPluginKit)
list(APPEND expected
  include/HostPluginKit/binding.h include/HostPluginKit/inert.h include/HostPluginKit/records.h
  include/HostPluginKit/host_services.h
  lib/libhost_binding.a share/HostPluginKit/entry.cpp
  ${kit}/HostPluginKitConfig.cmake ${kit}/HostPluginKitConfigVersion.cmake ${kit}/HostPluginKitLevels.cmake ${kit}/HostPluginKitTargets.cmake
  ${kit}/HostPluginKitTargets-release.cmake ${kit}/HostPluginKitPlugin.cmake ${kit}/HostPluginKitChecks.cmake
  ${kit}/HostPluginKitApiCheck.cmake ${kit}/HostPluginKitPackage.cmake ${kit}/HostPluginKitRelease.cmake
  ${kit}/HostPluginKitPackageTime.cmake ${kit}/mingw-i686.cmake)
file(GLOB_RECURSE template LIST_DIRECTORIES false RELATIVE "${TEMPLATE}" "${TEMPLATE}/*")
foreach(file IN LISTS template)
  list(APPEND expected "share/HostPluginKit/template/${file}")
endforeach()
file(GLOB guide RELATIVE "${AUTHORS}" "${AUTHORS}/*.md")
foreach(page IN LISTS guide)
  list(APPEND expected "docs/authors/${page}")
endforeach()
list(SORT expected)
list(SORT entries)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "${zip} holds\n  ${entries}\nbut should hold\n  ${expected}")
endif()

file(MAKE_DIRECTORY "${out}/unpacked")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${out}/unpacked")
set(root "${out}/unpacked/${PACKAGE}")
file(STRINGS "${root}/SHA256SUMS" sums)
set(listed)
foreach(line IN LISTS sums)
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    message(FATAL_ERROR "SHA256SUMS: malformed line: ${line}")
  endif()
  set(path "${CMAKE_MATCH_2}")
  file(SHA256 "${root}/${path}" actual)
  if(NOT actual STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "SHA256SUMS: ${path} has ${actual}, listed ${CMAKE_MATCH_1}")
  endif()
  list(APPEND listed "${path}")
endforeach()
set(others ${expected})
list(REMOVE_ITEM others SHA256SUMS)
if(NOT listed STREQUAL others)
  message(FATAL_ERROR "SHA256SUMS lists\n  ${listed}\nnot\n  ${others}")
endif()

# A stripped library carries no symbol table.
foreach(p IN LISTS PLUGINS)
  execute_process(COMMAND "${OBJDUMP}" -f "${root}/plugins/${p}${SUFFIX}" OUTPUT_VARIABLE header)
  if(header MATCHES "HAS_SYMS")
    message(FATAL_ERROR "${p}${SUFFIX} in the package is not stripped:\n${header}")
  endif()
endforeach()
# Every link of the package's pages leads to a file of the package.
execute_process(COMMAND python3 "${LINK_CHECK}" links "${root}" RESULT_VARIABLE status OUTPUT_VARIABLE broken
  ERROR_VARIABLE broken)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${zip}: links that lead nowhere in the unpacked package:\n${broken}")
endif()
# The README is the user's, not the repository's developer README.
file(READ "${root}/README.md" readme)
if(NOT readme MATCHES "## Installing" OR readme MATCHES "scripts/test")
  message(FATAL_ERROR "${zip}: README.md is not the user README (docs/user/README.md)")
endif()
message(STATUS "${zip}: ${entries}")
