# Writes template_files.cpp, the files of tools/template/ as plughost embeds
# them for `plughost new`: each file's path and bytes, in the order of their
# paths, so that the same template gives the same source.  Run at build time:
#   cmake -DSOURCE=tools/template -DOUTPUT=template_files.cpp -P embed-template.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB files LIST_DIRECTORIES false RELATIVE "${SOURCE}" "${SOURCE}/*")
list(SORT files)
set(arrays "")
set(rows "")
set(index 0)
foreach(file IN LISTS files)
  file(READ "${SOURCE}/${file}" bytes HEX)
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
  string(APPEND arrays "constexpr char kFile${index}[] =${lines};\n")
  string(APPEND rows "    {\"${file}\", std::string_view(kFile${index}, sizeof kFile${index} - 1)},\n")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  message(FATAL_ERROR "no template files in ${SOURCE}")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}.new" @ONLY CONTENT [=[
// The template of `plughost new`: the files of tools/template/, written at
// build time by tools/embed-template.cmake.  Do not edit.
#include <iterator>

#include "plughost.h"

namespace plughost {

namespace {
@arrays@}  // namespace

const TemplateFile kTemplateFiles[] = {
@rows@};
const std::size_t kTemplateFileCount = std::size(kTemplateFiles);

}  // namespace plughost
]=])
# Written only when it changed, so that an unchanged template compiles nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
