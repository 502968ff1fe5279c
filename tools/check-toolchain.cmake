# The kit's toolchain file finds mingw-w64's i686 tools by the names each
# distribution gives them: each row lays out a folder of stand-in tools under
# those names, reads the toolchain file with nothing but that folder on the
# PATH, and checks the compiler it chose, or the error it stopped with.
# Run by ctest:
#   cmake -DTOOLCHAIN=cmake/mingw-i686.cmake -DWORK=dir -P check-toolchain.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
set(reader "${WORK}/read-toolchain.cmake")
file(WRITE "${reader}" "include(\"${TOOLCHAIN}\")\nmessage(\"chose \${CMAKE_CXX_COMPILER} \${CMAKE_C_COMPILER} \${CMAKE_STRIP}\")\n")

set(tools windres objdump strip)
# Each row: name | the tools laid out | the prefix given ("" for none) | what must follow.
set(rows
  "debian_ubuntu|i686-w64-mingw32-: gcc-posix g++-posix gcc g++|-|chose @/i686-w64-mingw32-g\\+\\+-posix @/i686-w64-mingw32-gcc-posix @/i686-w64-mingw32-strip"
  "fedora|i686-w64-mingw32-: gcc g++|-|chose @/i686-w64-mingw32-g\\+\\+ @/i686-w64-mingw32-gcc @/i686-w64-mingw32-strip"
  "a_prefix_of_ones_own|own-mingw-: gcc g++|@/own-mingw-|chose @/own-mingw-g\\+\\+ @/own-mingw-gcc @/own-mingw-strip"
  "none|other-: gcc g++|-|No mingw-w64 i686 tool: tried i686-w64-mingw32-gcc-posix, i686-w64-mingw32-gcc")
set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 layout)
  list(GET row 2 prefix)
  list(GET row 3 expected)
  set(folder "${WORK}/${name}")
  file(MAKE_DIRECTORY "${folder}")
  string(REGEX MATCH "^[^:]*" tool_prefix "${layout}")
  string(REGEX REPLACE "^[^:]*: " "" compilers "${layout}")
  string(REPLACE " " ";" compilers "${compilers}")
  foreach(tool IN LISTS compilers tools)
    file(WRITE "${folder}/${tool_prefix}${tool}" "#!/bin/sh\n")
    file(CHMOD "${folder}/${tool_prefix}${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endforeach()
  set(arguments)
  if(NOT prefix STREQUAL "-")
    string(REPLACE "@" "${folder}" prefix "${prefix}")
    set(arguments "-DHOSTPLUGINKIT_MINGW_PREFIX=${prefix}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PATH=${folder}" "${CMAKE_COMMAND}" ${arguments} -P "${reader}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE "@" "${folder}" pattern "${expected}")
  # CMake wraps an error's lines: compare with one blank between words.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(NOT output MATCHES "${pattern}")
    string(APPEND failures "${name}: the toolchain file said\n${output}\n  not: ${pattern}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "mingw-i686.cmake: every layout of tools as expected")
