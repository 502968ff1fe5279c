# The checks of the pages refuse what they are for: each row lays out a small
# tree of pages with one fault and runs check-doc-links.py on it, which must
# exit 1 naming the fault; the same tree without the fault must pass.
# Run by ctest:
#   cmake -DCHECK=tools/check-doc-links.py -DWORK=dir -P check-doc-checks.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")

# Each row: name | mode | page with the fault | the same page without it | the fault's words.
set(home "# Home\n\n## The rule\n\n<!-- fact: rule -->\nA kit 1.4 serves 1.0.\n<!-- /fact -->\n")
set(rows
  "broken_link|links|[on](docs/gone.md)|[on](docs/there.md)|the link docs/gone.md leads to no file"
  "broken_heading|links|[on](docs/there.md#no-such-part)|[on](docs/there.md#the-rule)|leads to no heading of docs/there.md"
  "outside_the_tree|links|[on](../elsewhere.md)|[on](docs/there.md)|the link ../elsewhere.md leads to no file"
  "drifted_fact|facts|<!-- fact: rule, as docs/there.md states it -->\nA kit 1.5 serves 1.0.\n<!-- /fact -->|<!-- fact: rule, as docs/there.md states it -->\nA kit 1.4 serves 1.0.\n<!-- /fact -->|the fact rule differs from its home, docs/there.md"
  "homeless_fact|facts|<!-- fact: other, as docs/there.md states it -->\nx\n<!-- /fact -->|<!-- fact: rule, as docs/there.md states it -->\nA kit 1.4 serves 1.0.\n<!-- /fact -->|the fact other has no home in docs/there.md")
set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 mode)
  foreach(variant faulty sound)
    if(variant STREQUAL "faulty")
      list(GET row 2 page)
    else()
      list(GET row 3 page)
    endif()
    set(tree "${WORK}/${name}-${variant}")
    file(WRITE "${tree}/docs/there.md" "${home}")
    file(WRITE "${tree}/README.md" "# Readme\n\n${page}\n")
    if(mode STREQUAL "links")
      set(arguments links "${tree}")
    else()
      set(arguments facts "${tree}/README.md" "${tree}/docs/there.md")
    endif()
    execute_process(COMMAND python3 "${CHECK}" ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    list(GET row 4 fault)
    if(variant STREQUAL "faulty" AND (NOT status EQUAL 1 OR NOT output MATCHES "${fault}"))
      string(APPEND failures "${name}: not refused with \"${fault}\" (${status}):\n${output}\n")
    elseif(variant STREQUAL "sound" AND NOT status EQUAL 0)
      string(APPEND failures "${name}: the sound tree was refused (${status}):\n${output}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "check-doc-links.py: every fault refused, every sound tree passed")
