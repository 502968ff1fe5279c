# The release package of the win32 build: the four deliverables, stripped,
# their reference pages, the README and a SHA-256 list of everything in it.
#   cmake --install build/win32 --prefix DIR     # the tree
#   (cd build/win32 && cpack)                    # build/win32/HostPlugins-<version>-win32.zip
if(NOT WIN32)
  return()
endif()

get_property(deliverables GLOBAL PROPERTY DELIVERABLE_PLUGINS)
foreach(plugin IN LISTS deliverables)
  install(FILES $<TARGET_FILE:${plugin}> DESTINATION plugins)
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/reference/ DESTINATION docs/reference FILES_MATCHING PATTERN "*.md")
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)

# Stripping and the checksum list run after the files are in place, at
# install time, so that `cmake --install` and CPack give the same tree.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  foreach(plugin ${deliverables})
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \"\${root}/plugins/\${plugin}${PLUGIN_SUFFIX}\"
      RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"cannot strip \${plugin}${PLUGIN_SUFFIX}\")
    endif()
  endforeach()
  file(GLOB_RECURSE files RELATIVE \"\${root}\" \"\${root}/*\")
  list(REMOVE_ITEM files SHA256SUMS)
  list(SORT files)
  set(sums \"\")
  foreach(f IN LISTS files)
    file(SHA256 \"\${root}/\${f}\" hash)
    string(APPEND sums \"\${hash}  \${f}\\n\")
  endforeach()
  file(WRITE \"\${root}/SHA256SUMS\" \"\${sums}\")
  message(STATUS \"Checksums: \${root}/SHA256SUMS\")
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(package_name ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_FILE_NAME ${package_name})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Four 32-bit plug-in libraries for a BASIC-dialect host, with their reference")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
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
          -P ${CMAKE_SOURCE_DIR}/tools/check-package.cmake)
