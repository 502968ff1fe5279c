# The kit as an author meets it, from the outside: installs the release tree
# into a folder of its own, has its plughost write a new project, builds that
# project out of this tree against the installed HostPluginKit package with
# the installed toolchain file and the project's own preset, with strict
# warnings and none of this tree's flags, and runs its tests under wine.
# Then: the deepest check, every test tried; the DLL's version resource,
# read back; the release ZIP, built twice with the same bytes and checksums
# that verify; the CI workflow, read as YAML; the author's own flags last on
# the compile line, and the debug preset at -O0 -g; the C template, built
# and tested the same way; a project of the first template brought to this
# one by `new --update`, built and tested; the interface check failing on a
# baseline that no longer matches; the check failing a member that ignores a
# failed allocation, naming the host whose heap ran dry, and one that pops
# its own arguments; and the version file's rule.  Run by ctest:
#   cmake -DBUILD=dir [-DEMULATOR=wine] -DFIRST_TEMPLATE=dir -DWORKFLOW_CHECK=file [-DRC=windres]
#         -P check-kit-template.cmake
cmake_minimum_required(VERSION 3.25)
set(work "${BUILD}/kit-template")
set(kit "${work}/kit")
set(project "${work}/projects/Widget")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/projects")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run("installing the kit" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${kit}")
run("plughost new" ${EMULATOR} "${kit}/tools/plughost.exe" new Widget "${project}")
foreach(file CMakeLists.txt CMakePresets.json Widget.cpp Widget.api README.md .github/workflows/build.yml
             .plughost-template.json)
  if(NOT EXISTS "${project}/${file}")
    message(FATAL_ERROR "plughost new wrote no ${file}:\n${output}")
  endif()
endforeach()
file(READ "${project}/Widget.cpp" source)
if(source MATCHES "Counter" OR NOT source MATCHES "\\.className = \"Widget\"")
  message(FATAL_ERROR "plughost new did not name the class Widget in Widget.cpp")
endif()

# An author's environment: the kit named by HOSTPLUGINKIT_ROOT, as the
# template's preset reads it, and warnings that this tree does not use, on
# the kit's headers too (not taken as system headers here).
set(ENV{HOSTPLUGINKIT_ROOT} "${kit}")
set(strict "-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wcast-align")
string(APPEND strict " -Wzero-as-null-pointer-constant -Wuseless-cast -Werror")
# Configures, builds and tests a project with its preset; every test named
# must pass.
function(build_and_test folder preset flags)
  run("configuring ${folder}" ${CMAKE_COMMAND} --preset ${preset} ${flags} -DCMAKE_NO_SYSTEM_FROM_IMPORTED=ON
    WORKING_DIRECTORY "${folder}")
  run("building ${folder}" ${CMAKE_COMMAND} --build --preset ${preset} WORKING_DIRECTORY "${folder}")
  run("the tests of ${folder}" ${CMAKE_CTEST_COMMAND} --preset ${preset} WORKING_DIRECTORY "${folder}")
  foreach(test IN LISTS ARGN)
    if(NOT output MATCHES "Test +#[0-9]+: ${test} \\.+ +Passed")
      message(FATAL_ERROR "the test ${test} of ${folder} did not pass:\n${output}")
    endif()
  endforeach()
endfunction()
build_and_test("${project}" win32 "-DCMAKE_CXX_FLAGS=${strict}" check_Widget api_Widget call_Widget_Add)
# The template's plug-in passes the deepest check too, every test tried.
run("plughost check --level 5 --require all" ${EMULATOR} "${kit}/tools/plughost.exe" check --level 5 --require all
  "${project}/build/Widget.dll")

# The check's reports, where the workflow collects them.
file(READ "${project}/build/plughost-reports/check_Widget.sarif" sarif)
string(JSON sarif_version ERROR_VARIABLE sarif_error GET "${sarif}" version)
file(READ "${project}/build/plughost-reports/check_Widget.junit.xml" junit)
if(NOT sarif_version STREQUAL "2.1.0" OR NOT junit MATCHES "<testsuite")
  message(FATAL_ERROR "check_Widget left no SARIF 2.1.0 log (${sarif_error}) or no JUnit report in plughost-reports/")
endif()

# The version resource, read back from the DLL by the resource compiler.
execute_process(COMMAND ${RC} --input-format=coff --output-format=rc -i "${project}/build/Widget.dll"
  OUTPUT_VARIABLE resource RESULT_VARIABLE status ERROR_VARIABLE errors)
foreach(value "FILEVERSION 1, 0, 0, 0" "VALUE \"FileVersion\", \"1.0.0\"" "VALUE \"ProductVersion\", \"1.0.0\""
              "VALUE \"ProductName\", \"Widget\"" "VALUE \"OriginalFilename\", \"Widget.dll\"")
  string(FIND "${resource}" "${value}" at)
  if(NOT status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "Widget.dll carries no ${value} in its version resource (${status}):\n${resource}${errors}")
  endif()
endforeach()

# The release ZIP, twice from two build folders in two time zones: the same
# bytes, and what the ZIP holds with checksums that verify.
run("packing" ${CMAKE_COMMAND} --build --preset win32 --target package WORKING_DIRECTORY "${project}")
set(zip "${project}/build/Widget-1.0.0-win32.zip")
file(SHA256 "${zip}" first)
set(ENV{TZ} "Pacific/Kiritimati")
run("configuring a second build" ${CMAKE_COMMAND} --preset win32 -B "${project}/build-again" WORKING_DIRECTORY "${project}")
run("packing again" ${CMAKE_COMMAND} --build "${project}/build-again" --target package)
unset(ENV{TZ})
file(SHA256 "${project}/build-again/Widget-1.0.0-win32.zip" second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "two builds of one commit packed different ZIPs: ${first}, ${second}")
endif()
file(MAKE_DIRECTORY "${work}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${work}/unpacked")
file(GLOB_RECURSE packed RELATIVE "${work}/unpacked/Widget-1.0.0-win32" "${work}/unpacked/Widget-1.0.0-win32/*")
list(SORT packed)
if(NOT packed STREQUAL "README.md;SHA256SUMS;Widget.api;Widget.dll")
  message(FATAL_ERROR "the release ZIP holds ${packed}")
endif()
run("checking SHA256SUMS" sha256sum -c SHA256SUMS WORKING_DIRECTORY "${work}/unpacked/Widget-1.0.0-win32")

# The CI workflow, read as YAML, with the steps it promises.
run("reading the workflow" python3 "${WORKFLOW_CHECK}" "${project}/.github/workflows/build.yml" Widget)

# The author's flags come after the kit's on the compile line, the build
# type's level too: the debug preset compiles at -O0 -g, without -Os.
file(APPEND "${project}/CMakeLists.txt" "target_compile_options(Widget PRIVATE -fexceptions)\n")
build_and_test("${project}" win32-debug "" check_Widget api_Widget call_Widget_Add)
execute_process(COMMAND ninja -C "${project}/build-debug" -t commands Widget OUTPUT_VARIABLE commands)
string(REGEX MATCH "[^\n]*-c [^\n]*Widget\\.cpp" compile "${commands}")
if(NOT compile MATCHES " -O0 -g .*-fno-exceptions.* -fexceptions" OR compile MATCHES " -Os")
  message(FATAL_ERROR "the debug build does not compile at -O0 -g with the author's flag last:\n${compile}")
endif()

# The C template, with strict C warnings on its source and the kit's headers.
set(gauge "${work}/projects/Gauge")
run("plughost new --lang c" ${EMULATOR} "${kit}/tools/plughost.exe" new --lang c Gauge "${gauge}")
set(strict_c "-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wcast-align -Wstrict-prototypes -Werror")
build_and_test("${gauge}" win32 "-DCMAKE_C_FLAGS=${strict_c}" check_Gauge api_Gauge call_Gauge_Add)

# A project of the first template, as kit 1.0.0 wrote it (no record), brought
# to this template: every file it left alone takes the change, the source the
# author edited is listed, and the project builds and passes its tests.
set(older "${work}/projects/Older")
file(GLOB_RECURSE first_files LIST_DIRECTORIES false RELATIVE "${FIRST_TEMPLATE}" "${FIRST_TEMPLATE}/*")
foreach(file IN LISTS first_files)
  file(READ "${FIRST_TEMPLATE}/${file}" text)
  string(REPLACE "Counter" "Older" text "${text}")
  string(REPLACE "Counter" "Older" file "${file}")
  file(WRITE "${older}/${file}" "${text}")
endforeach()
file(APPEND "${older}/Older.cpp" "// the author's line\n")
execute_process(COMMAND ${EMULATOR} "${kit}/tools/plughost.exe" new --update "${older}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT output MATCHES "from the template of kit 1\\.0\\.0" OR NOT output MATCHES "  updated   CMakeLists.txt"
   OR NOT output MATCHES "  added     \\.github/workflows/build.yml")
  message(FATAL_ERROR "new --update did not bring the first template's project along (${status}):\n${output}")
endif()
file(READ "${older}/Older.cpp" source)
if(NOT source MATCHES "// the author's line\n$")
  message(FATAL_ERROR "new --update changed Older.cpp, which the author had changed")
endif()
build_and_test("${older}" win32 "" check_Older api_Older call_Older_Add)

# A baseline that no longer matches the DLL fails its test, naming the change.
file(READ "${project}/Widget.api" baseline)
string(REGEX REPLACE "\n  constant [^\n]*" "" changed "${baseline}")
if(changed STREQUAL baseline)
  message(FATAL_ERROR "Widget.api lists no constant:\n${baseline}")
endif()
file(WRITE "${project}/Widget.api" "${changed}")
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --preset win32 -R "^api_Widget$" WORKING_DIRECTORY "${project}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0 OR NOT output MATCHES "compatible +Widget: constant added: kWidgetLimit")
  message(FATAL_ERROR "api_Widget passed, or did not name the change, with a constant missing from Widget.api:\n${output}")
endif()

# A member that writes through what a failed allocation gave it fails the
# check, which names the host whose heap ran dry.
file(READ "${project}/Widget.cpp" source)
string(REPLACE "std::int32_t Add(HostObject self, std::int32_t amount) {"
               "std::int32_t Add(HostObject self, std::int32_t amount) {
    auto* scratch = static_cast<std::int32_t*>(HeapAlloc(GetProcessHeap(), 0, sizeof(std::int32_t)));
    *scratch = amount;
    HeapFree(GetProcessHeap(), 0, scratch);" careless "${source}")
if(careless STREQUAL source)
  message(FATAL_ERROR "Widget.cpp holds no Add to allocate in")
endif()
file(WRITE "${project}/Widget.cpp" "#include <windows.h>\n${careless}")
run("building the project with a member that ignores a failed allocation" ${CMAKE_COMMAND} --build --preset win32
  WORKING_DIRECTORY "${project}")
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --preset win32 -R "^check_Widget$" --output-on-failure
  WORKING_DIRECTORY "${project}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0 OR NOT output MATCHES "Widget\\.Add[^\n]* crashed \\(access violation writing 0x00000000\\) after HeapAlloc failed"
   OR NOT output MATCHES "whose heap runs dry")
  message(FATAL_ERROR "check_Widget passed, or named no host whose heap ran dry, with a member that ignores a failed "
                      "allocation:\n${output}")
endif()
file(WRITE "${project}/Widget.cpp" "${source}")

# A member that pops its own arguments (stdcall) fails the check and the
# call alike: plughost judges every call of plug-in code the same way.
file(READ "${project}/Widget.cpp" source)
string(REPLACE "std::int32_t Add(HostObject self, std::int32_t amount) {"
               "__attribute__((stdcall)) std::int32_t Add(HostObject self, std::int32_t amount) {" stdcall "${source}")
if(stdcall STREQUAL source)
  message(FATAL_ERROR "Widget.cpp holds no Add to declare stdcall")
endif()
file(WRITE "${project}/Widget.cpp" "${stdcall}")
file(WRITE "${project}/Widget.api" "${baseline}")
run("building the project with a stdcall member" ${CMAKE_COMMAND} --build --preset win32 WORKING_DIRECTORY "${project}")
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --preset win32 -R "^(check_Widget|call_Widget_Add)$"
  WORKING_DIRECTORY "${project}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
foreach(test check_Widget call_Widget_Add)
  if(NOT output MATCHES "Test +#[0-9]+: ${test} \\.+\\*+Failed")
    message(FATAL_ERROR "the project's test ${test} passed with a stdcall member:\n${output}")
  endif()
endforeach()

# The version file: the same major version, up to this one, for 32-bit builds.
file(STRINGS "${kit}/lib/cmake/HostPluginKit/HostPluginKitConfigVersion.cmake" version_line
  REGEX "^set\\(PACKAGE_VERSION \"")
string(REGEX REPLACE "^set\\(PACKAGE_VERSION \"([0-9]+)\\.([0-9]+)\\.[0-9]+\"\\)$" "\\1;\\2" version "${version_line}")
list(GET version 0 major)
list(GET version 1 minor)
math(EXPR next_major "${major} + 1")
math(EXPR next_minor "${minor} + 1")
function(compatible wanted pointer expected)
  set(PACKAGE_FIND_VERSION ${wanted})
  string(REPLACE "." ";" parts ${wanted})
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
  set(CMAKE_SIZEOF_VOID_P ${pointer})
  include("${kit}/lib/cmake/HostPluginKit/HostPluginKitConfigVersion.cmake")
  set(answer FALSE)
  if(PACKAGE_VERSION_COMPATIBLE AND NOT PACKAGE_VERSION_UNSUITABLE)
    set(answer TRUE)
  endif()
  if(NOT answer STREQUAL expected)
    message(FATAL_ERROR "kit ${PACKAGE_VERSION} for find_package(HostPluginKit ${wanted}) in a ${pointer}-byte build: "
      "${answer}, not ${expected}")
  endif()
endfunction()
compatible(${major}.0 4 TRUE)
compatible(${major}.${minor} 4 TRUE)
compatible(${major}.${next_minor} 4 FALSE)
compatible(${next_major}.0 4 FALSE)
compatible(${major}.0 8 FALSE)
if(major GREATER 0)
  math(EXPR previous_major "${major} - 1")
  compatible(${previous_major}.0 4 FALSE)
endif()
message(STATUS "kit ${major}.${minor}: Widget built against the installed package and tested")
