# Run at install time, after every file of a release tree is in place (by
# `cmake --install` and by CPack alike): strips the DLLs, gives every file and
# folder the commit's time and fixed modes, and writes SHA256SUMS.  Two builds
# of one commit thus give the same tree and the same ZIP, byte for byte,
# wherever and whenever they run.  Part of the HostPluginKit package, and the
# finishing step of this project's own release.
#
# Included by install(CODE) with, set before:
#   HOSTPLUGINKIT_RELEASE_STRIP      the toolchain's strip
#   HOSTPLUGINKIT_RELEASE_STRIPPED   the files to strip, relative to the tree
#   HOSTPLUGINKIT_RELEASE_SOURCE     the source folder, whose commit gives the time
#
# The time is SOURCE_DATE_EPOCH when set, else the commit time of the source
# tree, else 0 (a tree without git history).  strip honours it for the PE
# time stamp it writes.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
# `cmake --install --prefix DIR` may pass DIR as given: the files went to it
# relative to the working folder, which file() would not take it against.
if(NOT IS_ABSOLUTE "${root}")
  execute_process(COMMAND pwd OUTPUT_VARIABLE cwd OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(root "${cwd}/${root}")
endif()

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${HOSTPLUGINKIT_RELEASE_SOURCE}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_status)
  if(NOT git_status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 0)
  endif()
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

foreach(file IN LISTS HOSTPLUGINKIT_RELEASE_STRIPPED)
  execute_process(COMMAND "${HOSTPLUGINKIT_RELEASE_STRIP}" --strip-all "${root}/${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot strip ${file}")
  endif()
endforeach()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 "${root}/${file}" hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE "${root}/SHA256SUMS" "${sums}")

file(GLOB_RECURSE folders LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
list(REMOVE_ITEM folders ${files} SHA256SUMS)
list(TRANSFORM folders PREPEND "${root}/")
list(TRANSFORM files PREPEND "${root}/")
file(CHMOD "${root}/SHA256SUMS" ${files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD "${root}" ${folders} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND touch -h -d "@${epoch}" "${root}" ${folders} ${files} "${root}/SHA256SUMS"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot set the file times of ${root}")
endif()
message(STATUS "Release tree: ${root}, time ${epoch}, checksums in SHA256SUMS")
