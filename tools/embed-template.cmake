# Writes template_files.cpp, the files of tools/template/ as plughost embeds
# them for `plughost new`, and those of the first template
# (tools/template-history/1.0.0/), which `new --update` takes for a project
# without a record: each file's path (relative, '/' between folders) and
# bytes, in the order of their paths, so that the same templates give the
# same source.  Run at build time:
#   cmake -DSOURCE=tools/template -DFIRST=tools/template-history/1.0.0 -DOUTPUT=template_files.cpp -P embed-template.cmake
cmake_minimum_required(VERSION 3.25)

# The arrays of one template, named PREFIX0, PREFIX1, ..., and its table rows.
function(embed folder prefix arrays_var rows_var)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
  list(SORT files)
  set(arrays "")
  set(rows "")
  set(index 0)
  foreach(file IN LISTS files)
    file(READ "${folder}/${file}" bytes HEX)
    # Lines of 32 bytes, each byte an escape of its own.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${bytes}")
    string(LENGTH "${escaped}" length)
    set(lines "")
    foreach(at RANGE 0 ${length} 128)
      string(SUBSTRING "${escaped}" ${at} 128 line)
      if(NOT line STREQUAL "")
        string(APPEND lines "\n    \"${line}\"")
      endif()
    endforeach()
    if(lines STREQUAL "")
      set(lines " \"\"")
    endif()
    string(APPEND arrays "constexpr char ${prefix}${index}[] =${lines};\n")
    string(APPEND rows "    {\"${file}\", std::string_view(${prefix}${index}, sizeof ${prefix}${index} - 1)},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  if(index EQUAL 0)
    message(FATAL_ERROR "no template files in ${folder}")
  endif()
  set(${arrays_var} "${arrays}" PARENT_SCOPE)
  set(${rows_var} "${rows}" PARENT_SCOPE)
endfunction()

embed("${SOURCE}" kFile arrays rows)
embed("${FIRST}" kFirstFile first_arrays first_rows)
file(CONFIGURE OUTPUT "${OUTPUT}.new" @ONLY CONTENT [=[
// The templates of `plughost new`: the files of tools/template/ and of the
// first template, written at build time by tools/embed-template.cmake.  Do
// not edit.
#include <iterator>

#include "plughost.h"

namespace plughost {

namespace {
@arrays@@first_arrays@}  // namespace

const TemplateFile kTemplateFiles[] = {
@rows@};
const std::size_t kTemplateFileCount = std::size(kTemplateFiles);

const TemplateFile kFirstTemplateFiles[] = {
@first_rows@};
const std::size_t kFirstTemplateFileCount = std::size(kFirstTemplateFiles);

}  // namespace plughost
]=])
# Written only when it changed, so that an unchanged template compiles nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
