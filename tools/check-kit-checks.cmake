# plughost_add_check() as a project's configure meets it: each row configures
# a small project that calls it on a stand-in plug-in, and reads the test
# command it made (ctest --show-only) or the error the configure stopped on.
# Run by ctest:
#   cmake -DKIT=cmake/kit -DLEVELS=build/kit/HostPluginKitLevels.cmake -DWORK=dir -P check-kit-checks.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")

# Each row: its name, the call's arguments, and what must follow:
# "runs: REGEX" for the check's command line, "refused: REGEX" for the
# configure's error.
set(rows
  "default_level|Mine|runs: check --level 3 --run-as [^ ]*/plughost.exe --junit [^ ]*/check_Mine.junit.xml --sarif [^ ]*/check_Mine.sarif [^ ]*/Mine.dll$"
  "level_given|Mine LEVEL 5|runs: check --level 5 "
  "neutral|Mine EXPECT_NEUTRAL|runs: check --level 3 --run-as [^ ]* --junit [^ ]* --sarif [^ ]* --expect-neutral [^ ]*/Mine.dll$"
  "required|Mine REQUIRE members hosts|runs: check --level 3 --run-as [^ ]* --junit [^ ]* --sarif [^ ]* --require members,hosts [^ ]*/Mine.dll$"
  "level_zero|Mine LEVEL 0|refused: LEVEL is 1 to 5, not 0"
  "level_six|Mine LEVEL 6|refused: LEVEL is 1 to 5, not 6"
  "unknown_argument|Mine COLOUR red|refused: unknown arguments COLOUR")

set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 call)
  list(GET row 2 expected)
  set(project "${WORK}/${name}")
  file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.21)
project(Stand NONE)
enable_testing()
# The kit's plughost and a built plug-in, as stand-ins: only the command
# lines are read.
add_executable(HostPluginKit::plughost IMPORTED)
set_target_properties(HostPluginKit::plughost PROPERTIES IMPORTED_LOCATION \"${project}/plughost.exe\")
add_library(Mine MODULE IMPORTED)
set_target_properties(Mine PROPERTIES IMPORTED_LOCATION \"${project}/Mine.dll\")
include(\"${LEVELS}\")
include(\"${KIT}/HostPluginKitChecks.cmake\")
plughost_add_check(${call})
")
  # ctest shows a command only when its program is there.
  file(WRITE "${project}/plughost.exe" "")
  file(CHMOD "${project}/plughost.exe" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "^([a-z]+): " "" pattern "${expected}")
  if(expected MATCHES "^refused: ")
    if(status EQUAL 0 OR NOT output MATCHES "${pattern}")
      string(APPEND failures "${name}: plughost_add_check(${call}) was not refused with \"${pattern}\":\n${output}\n")
    endif()
    continue()
  endif()
  if(NOT status EQUAL 0)
    string(APPEND failures "${name}: plughost_add_check(${call}) did not configure:\n${output}\n")
    continue()
  endif()
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --show-only=json-v1 WORKING_DIRECTORY "${project}/build"
    OUTPUT_VARIABLE tests RESULT_VARIABLE status)
  string(JSON command ERROR_VARIABLE error GET "${tests}" tests 0 command)
  string(JSON test ERROR_VARIABLE error GET "${tests}" tests 0 name)
  # The words after the program, one blank between them.
  string(JSON words ERROR_VARIABLE error LENGTH "${tests}" tests 0 command)
  set(arguments "")
  if(NOT error)
    math(EXPR last "${words} - 1")
    foreach(i RANGE 1 ${last})
      string(JSON word GET "${tests}" tests 0 command ${i})
      list(APPEND arguments "${word}")
    endforeach()
  endif()
  list(JOIN arguments " " arguments)
  if(error OR NOT test STREQUAL "check_Mine" OR NOT arguments MATCHES "^${pattern}")
    string(APPEND failures "${name}: plughost_add_check(${call}) made ${test}: ${arguments}\n  not: ${pattern}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "plughost_add_check: every row as expected")
