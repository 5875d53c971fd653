# Checks that every arrow between the folders points down the layers:
# - a source of a folder includes headers only of its own folder or of a lower layer;
# - a folder's library links libraries only of lower layers (LINKS, written by the configure step).
# Run: cmake -DROOT=<source root> [-DLINKS=<build>/bq_link_lines.txt] -P scripts/check-layers.cmake
# Prints each offending file with its include (or library with its link) and fails.

# Bottom to top; folders on one line share a layer and may not include each other.
set(LAYERS
  "core"
  "blockchain messaging"
  "ipn"
  "cloud"
  "journal"
  "adapters"
  "statistics"
  "algo"
  "algo/universal"
  "algo/abx algo/hh"
  "app")

# Arrows that still point up and wait for a change on another branch. Each entry is
# "<file or library> -> <folder>". An entry that no longer matches anything fails the check too,
# so that the list is emptied as the arrows go.
set(WAITING
)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the source root) is not set")
endif()

set(_folders "")
set(_level 0)
foreach(line IN LISTS LAYERS)
  string(REPLACE " " ";" _names "${line}")
  foreach(f IN LISTS _names)
    list(APPEND _folders ${f})
    set(LEVEL_${f} ${_level})
  endforeach()
  math(EXPR _level "${_level} + 1")
endforeach()

# The deepest listed folder that holds a path ("algo/universal/k.hpp" -> algo/universal).
function(folder_of path out)
  set(_best "")
  foreach(f IN LISTS _folders)
    string(LENGTH "${f}/" _n)
    string(SUBSTRING "${path}" 0 ${_n} _head)
    if(_head STREQUAL "${f}/")
      string(LENGTH "${_best}" _bn)
      string(LENGTH "${f}" _fn)
      if(_fn GREATER _bn)
        set(_best ${f})
      endif()
    endif()
  endforeach()
  set(${out} "${_best}" PARENT_SCOPE)
endfunction()

set(_failures "")
set(_used_waiting "")

function(judge from from_folder to_folder what)
  if(to_folder STREQUAL "" OR to_folder STREQUAL from_folder)
    return()
  endif()
  if(LEVEL_${to_folder} LESS LEVEL_${from_folder})
    return()
  endif()
  set(_entry "${from} -> ${to_folder}")
  list(FIND WAITING "${_entry}" _w)
  if(_w GREATER -1)
    set(_used_waiting ${_used_waiting} "${_entry}" PARENT_SCOPE)
    return()
  endif()
  set(_failures "${_failures}  ${from} (${from_folder}) ${what} (${to_folder})\n" PARENT_SCOPE)
endfunction()

foreach(f IN LISTS _folders)
  file(GLOB _files RELATIVE ${ROOT} ${ROOT}/${f}/*.hpp ${ROOT}/${f}/*.cpp ${ROOT}/${f}/*.h ${ROOT}/${f}/*.def)
  foreach(file IN LISTS _files)
    folder_of(${file} _own)
    file(STRINGS ${ROOT}/${file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(inc IN LISTS _includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" _path "${inc}")
      string(REGEX MATCH "^[^/]+" _top "${_path}")
      if(_top STREQUAL "tests" OR _top STREQUAL "bench")
        set(_failures "${_failures}  ${file} (${_own}) includes ${_path} (${_top}: not a library)\n")
        continue()
      endif()
      folder_of(${_path} _target)
      judge(${file} ${_own} "${_target}" "includes ${_path}")
    endforeach()
  endforeach()
endforeach()

if(LINKS)
  file(STRINGS ${LINKS} _lines)
  foreach(line IN LISTS _lines)
    string(REGEX REPLACE "^(bq_[a-z_]+):.*$" "\\1" _lib "${line}")
    string(REGEX REPLACE "^bq_[a-z_]+:" "" _deps "${line}")
    string(REGEX REPLACE "^bq_" "" _own "${_lib}")
    foreach(dep IN LISTS _deps)
      if(dep MATCHES "^bq_([a-z_]+)$")
        set(_dep_folder ${CMAKE_MATCH_1})
        if(NOT DEFINED LEVEL_${_dep_folder})
          continue()
        endif()
        if(_dep_folder STREQUAL _own)
          set(_failures "${_failures}  ${_lib} links itself\n")
          continue()
        endif()
        judge(${_lib} ${_own} ${_dep_folder} "links ${dep}")
      endif()
    endforeach()
  endforeach()
endif()

foreach(w IN LISTS WAITING)
  list(FIND _used_waiting "${w}" _u)
  if(_u EQUAL -1)
    string(REGEX MATCH "^bq_" _is_link "${w}")
    if(_is_link AND NOT LINKS)
      continue()
    endif()
    set(_failures "${_failures}  waiting arrow \"${w}\" is gone: remove it from WAITING in scripts/check-layers.cmake\n")
  endif()
endforeach()

if(NOT _failures STREQUAL "")
  message(FATAL_ERROR "Arrows that point up the layers (lower folder -> higher folder):\n${_failures}")
endif()
list(REMOVE_DUPLICATES _used_waiting)
list(LENGTH _used_waiting _n)
message(STATUS "Every include and link points down the layers (${_n} waiting arrows listed)")
