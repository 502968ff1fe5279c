# Regenerates the reference pages from the built libraries (with the
# programmer's part of each from GUIDES), the lint rules page from the tool's
# rule table and the check tests page from its test table, and fails on any
# difference from the committed ones, or on a copy of a fact in the pages of
# SOURCE that no longer says what its home says (DOC_CHECK facts).
# Run by ctest:
#   cmake -DPLUGHOST=... [-DEMULATOR=wine] -DCOMMITTED=docs/reference -DGUIDES=docs/programmer
#         -DCOMMITTED_RULES=docs/lint-rules.md -DCOMMITTED_CHECK_TESTS=docs/check-tests.md
#         -DGENERATED=dir -DSOURCE=tree -DDOC_CHECK=check-doc-links.py -P check-docs.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${GENERATED}")
file(MAKE_DIRECTORY "${GENERATED}/reference")
execute_process(COMMAND ${EMULATOR} "${PLUGHOST}" inspect --markdown --probe --guides "${GUIDES}" --output-dir "${GENERATED}/reference"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plughost inspect --markdown failed (${status}): ${errors}")
endif()
execute_process(COMMAND ${EMULATOR} "${PLUGHOST}" lint --rules-markdown OUTPUT_FILE "${GENERATED}/lint-rules.md"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plughost lint --rules-markdown failed (${status}): ${errors}")
endif()

execute_process(COMMAND ${EMULATOR} "${PLUGHOST}" check --tests-markdown OUTPUT_FILE "${GENERATED}/check-tests.md"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plughost check --tests-markdown failed (${status}): ${errors}")
endif()

file(GLOB committed RELATIVE "${COMMITTED}" "${COMMITTED}/*.md")
file(GLOB generated RELATIVE "${GENERATED}/reference" "${GENERATED}/reference/*.md")
set(differences)
foreach(page IN LISTS generated)
  if(NOT page IN_LIST committed)
    list(APPEND differences "${page} is missing")
    continue()
  endif()
  file(READ "${COMMITTED}/${page}" old)
  file(READ "${GENERATED}/reference/${page}" new)
  if(NOT old STREQUAL new)
    list(APPEND differences "${page} differs")
  endif()
endforeach()
foreach(page IN LISTS committed)
  if(NOT page IN_LIST generated)
    list(APPEND differences "${page} describes no built library")
  endif()
endforeach()
file(READ "${COMMITTED_RULES}" old)
file(READ "${GENERATED}/lint-rules.md" new)
if(NOT old STREQUAL new)
  list(APPEND differences "lint-rules.md differs from the rule table")
endif()

file(READ "${COMMITTED_CHECK_TESTS}" old)
file(READ "${GENERATED}/check-tests.md" new)
if(NOT old STREQUAL new)
  list(APPEND differences "check-tests.md differs from the test table")
endif()

file(GLOB top_pages "${SOURCE}/*.md")
file(GLOB_RECURSE pages "${SOURCE}/docs/*.md" "${SOURCE}/tools/*.md")
list(APPEND pages ${top_pages})
execute_process(COMMAND python3 "${DOC_CHECK}" facts ${pages} RESULT_VARIABLE status OUTPUT_VARIABLE drifted
  ERROR_VARIABLE drifted)
if(NOT status EQUAL 0)
  string(STRIP "${drifted}" drifted)
  list(APPEND differences "${drifted}")
endif()

if(differences)
  list(JOIN differences "; " what)
  message(FATAL_ERROR "docs/ is out of date with the built libraries and the tool (${what}); the new pages are in "
    "${GENERATED}. Regenerate with: scripts/update-docs")
endif()
