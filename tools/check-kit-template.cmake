# The kit as an author meets it, from the outside: installs the release tree
# into a folder of its own, has its plughost write a new project, builds that
# project out of this tree against the installed HostPluginKit package with
# the installed toolchain file and the project's own preset, with strict
# warnings and none of this tree's flags, and runs its tests under wine.
# Then the interface check must fail on a baseline that no longer matches,
# and the version file must keep its rule.  Run by ctest:
#   cmake -DBUILD=dir [-DEMULATOR=wine] -P check-kit-template.cmake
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
foreach(file CMakeLists.txt CMakePresets.json Widget.cpp Widget.api README.md)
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
run("configuring the project" ${CMAKE_COMMAND} --preset win32 "-DCMAKE_CXX_FLAGS=${strict}"
  -DCMAKE_NO_SYSTEM_FROM_IMPORTED=ON WORKING_DIRECTORY "${project}")
run("building the project" ${CMAKE_COMMAND} --build --preset win32 WORKING_DIRECTORY "${project}")
run("the project's tests" ${CMAKE_CTEST_COMMAND} --preset win32 WORKING_DIRECTORY "${project}")
set(tests "${output}")
foreach(test check_Widget api_Widget call_Widget_Add)
  if(NOT tests MATCHES "Test +#[0-9]+: ${test} \\.+ +Passed")
    message(FATAL_ERROR "the project's test ${test} did not pass:\n${tests}")
  endif()
endforeach()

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
