# Holds the library's rooms to the order the data flows through them: each
# room under src/ (and each public header under include/talvane/) includes
# only its own room and the rooms below it. Run by CTest:
#
#   cmake -DSOURCE_DIR=<repository> -P cmake/check_include_direction.cmake
#
# Every `#include "..."` line is read; an edge that points up, or sideways to
# another room of the same level, fails the check and is named.

# The rooms from the bottom up, as "room:level". Text and the thread helpers
# (the annotated mutex, starting threads, taking work in order) need nothing
# of the system's own. libcrypto is used only in crypto. Every file is read
# and written through io (descriptors, the read and write loops, the durable
# replace, the failures and their texts), beside the JSON reader and below the
# evidence that both serve. trust checks who signed evidence, beside the
# checks of what it says. The work profile sits beside trust, below the
# verification, whose log pass fills it. Recording sits on the verification,
# because a seal verifies the evidence it writes before it puts
# the manifest in place; the report (a set's outcome and how it is written)
# sits on both. The review service keeps what it receives in the store room
# (the storage interface, its databases, the objects on disk) and speaks HTTP
# in the serve room, which writes with the report and keeps with the store;
# the programs sit on top.
set(rooms
  text:0
  threads:0
  crypto:1
  json:2
  io:2
  evidence:3
  checks:4
  trust:5
  profile:5
  verify:6
  record:7
  report:8
  store:9
  serve:10
  bin:11)

# Each public header belongs to the room that implements it.
set(public_headers
  utf8:text
  display_text:text
  result:text
  json:json
  io_failure:io
  file_rules:io
  evidence:evidence
  digest:checks
  checks:checks
  signature:trust
  profile:profile
  verify:verify
  record:record)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# Sets <prefix><key> to <value> for every "key:value" of a table.
macro(read_table prefix)
  foreach(entry IN ITEMS ${ARGN})
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 key)
    list(GET parts 1 value)
    set(${prefix}${key} ${value})
  endforeach()
endmacro()
read_table(level_of_ ${rooms})
read_table(room_of_header_ ${public_headers})

# The room an include path names: "json/reader.hpp" is in json,
# "talvane/verify.hpp" in verify. Empty when it names none.
function(room_of_include path result)
  set(room "")
  if(path MATCHES "^talvane/([^/]+)\\.hpp$")
    set(room "${room_of_header_${CMAKE_MATCH_1}}")
    if(room STREQUAL "")
      set(room "unlisted public header ${path}")
    endif()
  elseif(path MATCHES "^([^/]+)/")
    set(room "${CMAKE_MATCH_1}")
  endif()
  set(${result} "${room}" PARENT_SCOPE)
endfunction()

set(failures "")
set(edges 0)
file(GLOB_RECURSE room_files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.hpp"
  "${SOURCE_DIR}/include/talvane/*.hpp")
foreach(file IN LISTS room_files)
  if(file MATCHES "^src/([^/]+)/")
    set(from "${CMAKE_MATCH_1}")
  else()
    string(REGEX REPLACE "^include/" "" header "${file}")
    room_of_include("${header}" from)
  endif()
  if(NOT DEFINED level_of_${from})
    list(APPEND failures "${file}: in no room of the table (${from})")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" path "${line}")
    math(EXPR edges "${edges} + 1")
    room_of_include("${path}" to)
    if(NOT DEFINED level_of_${to})
      list(APPEND failures "${file}: includes \"${path}\", in no room of the table")
    elseif(NOT to STREQUAL from AND NOT level_of_${to} LESS level_of_${from})
      list(APPEND failures "${file}: ${from} includes \"${path}\" of ${to}, which is not below it")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "includes against the direction of the rooms:\n  ${text}")
endif()
message(STATUS "${edges} includes read; every one points down or stays in its room")
