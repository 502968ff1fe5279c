# Regenerates the reference pages from the built libraries and fails on any
# difference from the committed ones.  Run by ctest:
#   cmake -DPLUGHOST=... [-DEMULATOR=wine] -DCOMMITTED=docs/reference -DGENERATED=dir -P check-docs.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${GENERATED}")
file(MAKE_DIRECTORY "${GENERATED}")
execute_process(COMMAND ${EMULATOR} "${PLUGHOST}" inspect --markdown --output-dir "${GENERATED}"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plughost inspect --markdown failed (${status}): ${errors}")
endif()

file(GLOB committed RELATIVE "${COMMITTED}" "${COMMITTED}/*.md")
file(GLOB generated RELATIVE "${GENERATED}" "${GENERATED}/*.md")
set(differences)
foreach(page IN LISTS generated)
  if(NOT page IN_LIST committed)
    list(APPEND differences "${page} is missing")
    continue()
  endif()
  file(READ "${COMMITTED}/${page}" old)
  file(READ "${GENERATED}/${page}" new)
  if(NOT old STREQUAL new)
    list(APPEND differences "${page} differs")
  endif()
endforeach()
foreach(page IN LISTS committed)
  if(NOT page IN_LIST generated)
    list(APPEND differences "${page} describes no built library")
  endif()
endforeach()

if(differences)
  list(JOIN differences "; " what)
  message(FATAL_ERROR "docs/reference is out of date with the built libraries (${what}); the new pages are in "
    "${GENERATED}. Regenerate with: scripts/update-docs")
endif()
