# The test of plughost_add_api_check(): the interface a built plug-in
# registers against its baseline listing.  Run by ctest:
#   cmake -DPLUGHOST=plughost.exe [-DEMULATOR=wine] -DLIBRARY=Mine.dll -DBASELINE=Mine.api -P HostPluginKitApiCheck.cmake
# With UPDATE_API_BASELINE=1 in the environment it writes the baseline
# instead.
cmake_minimum_required(VERSION 3.20)

if("$ENV{UPDATE_API_BASELINE}" STREQUAL "1")
  execute_process(COMMAND ${EMULATOR} "${PLUGHOST}" api "${LIBRARY}"
    OUTPUT_FILE "${BASELINE}" RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "plughost api ${LIBRARY} failed (${status}): ${errors}")
  endif()
  message(STATUS "${BASELINE}: written from ${LIBRARY}; review its diff")
  return()
endif()

if(NOT EXISTS "${BASELINE}")
  message(FATAL_ERROR "no baseline ${BASELINE}: write it with UPDATE_API_BASELINE=1 ctest -R '^api_'")
endif()
execute_process(COMMAND ${EMULATOR} "${PLUGHOST}" compare --json "${BASELINE}" "${LIBRARY}"
  OUTPUT_VARIABLE report RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status MATCHES "^[01]$")
  message(FATAL_ERROR "plughost compare failed (${status}): ${errors}")
endif()
string(JSON breaking LENGTH "${report}" breaking)
string(JSON compatible LENGTH "${report}" compatible)
if(breaking EQUAL 0 AND compatible EQUAL 0)
  message(STATUS "${LIBRARY}: the interface of ${BASELINE}")
  return()
endif()
execute_process(COMMAND ${EMULATOR} "${PLUGHOST}" compare "${BASELINE}" "${LIBRARY}" OUTPUT_VARIABLE changes)
message(FATAL_ERROR "${changes}The interface differs from its baseline (${breaking} breaking, ${compatible} compatible "
  "changes). After a deliberate change, write the baseline with UPDATE_API_BASELINE=1 ctest -R '^api_' and "
  "review its diff.")
