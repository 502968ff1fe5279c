# Builds the release a second time, from a copy of the sources at another
# path, in another build folder, at another time and in another time zone,
# and compares the bytes: the DLLs as linked, then both ZIPs (and so the
# stripped DLLs and SHA256SUMS in them).  Run by ctest:
#   cmake -DSOURCE=dir -DBUILD=dir -DTOOLCHAIN=file -DGENERATOR=name -DBUILD_TYPE=type
#         -DTARGETS=a;b -DFILES=plugins/a.dll;... -DPACKAGE=name -P check-reproducible.cmake
cmake_minimum_required(VERSION 3.25)
set(work "${BUILD}/reproducible")
# A longer path than the first build's, so that no path can hide in padding.
set(copy "${work}/another/path/to/the/sources")
set(second "${work}/another-build-folder")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${copy}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${output}")
  endif()
endfunction()

# The sources as they are now, committed or not: what git tracks or would.
execute_process(COMMAND git -C "${SOURCE}" -c core.quotePath=false ls-files --cached --others --exclude-standard
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE}")
endif()
string(REPLACE "\n" ";" sources "${listing}")
foreach(file IN LISTS sources)
  if(file STREQUAL "" OR NOT EXISTS "${SOURCE}/${file}" OR IS_DIRECTORY "${SOURCE}/${file}")
    continue()
  endif()
  get_filename_component(dir "${copy}/${file}" DIRECTORY)
  file(COPY "${SOURCE}/${file}" DESTINATION "${dir}")
endforeach()

# One commit time for both packages: the copy has no git history of its own.
execute_process(COMMAND git -C "${SOURCE}" log -1 --format=%ct
  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  set(epoch 0)
endif()

# The copy's own toolchain file, as a clone would use it.
file(RELATIVE_PATH toolchain "${SOURCE}" "${TOOLCHAIN}")
run("configuring the second build"
  ${CMAKE_COMMAND} -S "${copy}" -B "${second}" -G "${GENERATOR}"
  "-DCMAKE_TOOLCHAIN_FILE=${copy}/${toolchain}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
run("the second build" ${CMAKE_COMMAND} --build "${second}" --target ${TARGETS})

set(differ)
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${BUILD}/${file}" "${second}/${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND differ "${file}")
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "the second build differs in ${differ}")
endif()

if(NOT CMAKE_CPACK_COMMAND)
  get_filename_component(bin "${CMAKE_COMMAND}" DIRECTORY)
  set(CMAKE_CPACK_COMMAND "${bin}/cpack")
endif()
run("packing the first build"
  ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} TZ=UTC
  "${CMAKE_CPACK_COMMAND}" --config "${BUILD}/CPackConfig.cmake" -B "${work}/package-1")
run("packing the second build"
  ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} TZ=America/Los_Angeles
  "${CMAKE_CPACK_COMMAND}" --config "${second}/CPackConfig.cmake" -B "${work}/package-2")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
  "${work}/package-1/${PACKAGE}.zip" "${work}/package-2/${PACKAGE}.zip" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the two packages differ: ${work}/package-1/${PACKAGE}.zip, ${work}/package-2/${PACKAGE}.zip")
endif()
file(SHA256 "${work}/package-1/${PACKAGE}.zip" hash)
message(STATUS "${FILES} and ${PACKAGE}.zip (${hash}): the same bytes from both builds")
file(REMOVE_RECURSE "${copy}" "${second}")
