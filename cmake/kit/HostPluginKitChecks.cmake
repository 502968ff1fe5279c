# Tests of a plug-in against the simulated host, run by ctest.  Part of the
# HostPluginKit package, with add_plugin(); each test runs the kit's plughost
# (HostPluginKit::plughost) on the built plug-in, under the cross build's
# emulator (wine) when there is one.
#
#   plughost_add_check(TARGET [LEVEL N] [EXPECT_NEUTRAL] [REQUIRE group...])
#     Test check_TARGET: plughost judges the plug-in as the host would and
#     fails on any error it finds.  LEVEL (plughost check's levels, 1 to 5,
#     default 3, as HostPluginKitLevels.cmake gives them) is how far the
#     check goes; EXPECT_NEUTRAL asks every member to answer the neutral value
#     of its declared result, for a library whose classes do no work; REQUIRE
#     fails the test unless every test of those groups (or all) was tried,
#     none skipped.  Each run leaves its JUnit report and its SARIF log,
#     check_TARGET.junit.xml and check_TARGET.sarif, in PLUGHOST_REPORT_DIR
#     (default: plughost-reports/ in the build folder), for CI to collect.
#
#   plughost_add_api_check(TARGET BASELINE file)
#     Test api_TARGET: the interface the built plug-in registers is the one in
#     the baseline file (a `plughost api` listing, kept in the source tree),
#     so that any change of it, compatible or not, shows in review.  On a
#     difference the test prints what changed, breaking or compatible.  After
#     a deliberate change, write the new baseline and review its diff:
#       UPDATE_API_BASELINE=1 ctest -R '^api_'
include_guard(GLOBAL)

# The levels of plughost check, made from its own table at the kit's build.
if(NOT DEFINED HOSTPLUGINKIT_DEFAULT_LEVEL)
  include(${CMAKE_CURRENT_LIST_DIR}/HostPluginKitLevels.cmake)
endif()

set(HOSTPLUGINKIT_API_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/HostPluginKitApiCheck.cmake)
set(PLUGHOST_REPORT_DIR ${CMAKE_BINARY_DIR}/plughost-reports CACHE PATH "Where the check_ tests leave their reports")

function(plughost_add_check target)
  cmake_parse_arguments(C "EXPECT_NEUTRAL" "LEVEL" "REQUIRE" ${ARGN})
  if(C_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "plughost_add_check(${target}): unknown arguments ${C_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED C_LEVEL)
    set(C_LEVEL ${HOSTPLUGINKIT_DEFAULT_LEVEL})
  endif()
  if(NOT C_LEVEL MATCHES "^[0-9]+$" OR C_LEVEL LESS HOSTPLUGINKIT_LOWEST_LEVEL OR C_LEVEL GREATER HOSTPLUGINKIT_HIGHEST_LEVEL)
    message(FATAL_ERROR "plughost_add_check(${target}): LEVEL is ${HOSTPLUGINKIT_LOWEST_LEVEL} to "
                        "${HOSTPLUGINKIT_HIGHEST_LEVEL}, not ${C_LEVEL}")
  endif()
  set(neutral)
  if(C_EXPECT_NEUTRAL)
    set(neutral --expect-neutral)
  endif()
  set(require)
  if(C_REQUIRE)
    list(JOIN C_REQUIRE "," groups)
    set(require --require ${groups})
  endif()
  file(MAKE_DIRECTORY ${PLUGHOST_REPORT_DIR})
  # The repeat lines name plughost as ctest runs it, emulator and all.
  set(run_as)
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR ITEMS $<TARGET_FILE:HostPluginKit::plughost>)
    list(APPEND run_as --run-as ${word})
  endforeach()
  # A path after --expect-neutral is the library to check, not a class name.
  add_test(NAME check_${target}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:HostPluginKit::plughost> check --level ${C_LEVEL} ${run_as}
            --junit ${PLUGHOST_REPORT_DIR}/check_${target}.junit.xml --sarif ${PLUGHOST_REPORT_DIR}/check_${target}.sarif
            ${require} ${neutral} $<TARGET_FILE:${target}>)
  set_tests_properties(check_${target} PROPERTIES LABELS plughost)
endfunction()

function(plughost_add_api_check target)
  cmake_parse_arguments(A "" "BASELINE" "" ${ARGN})
  if(A_UNPARSED_ARGUMENTS OR NOT A_BASELINE)
    message(FATAL_ERROR "plughost_add_api_check(${target} BASELINE file)")
  endif()
  get_filename_component(baseline "${A_BASELINE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  add_test(NAME api_${target}
    COMMAND ${CMAKE_COMMAND}
            "-DPLUGHOST=$<TARGET_FILE:HostPluginKit::plughost>"
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            "-DLIBRARY=$<TARGET_FILE:${target}>"
            "-DBASELINE=${baseline}"
            -P ${HOSTPLUGINKIT_API_CHECK_SCRIPT})
  set_tests_properties(api_${target} PROPERTIES LABELS plughost)
endfunction()
