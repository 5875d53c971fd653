# What keeps a fresh build short. Four families of targets compile with their own flags and
# share one precompiled header each:
# - library: the folders' libraries and the program, with the build type's flags (the code
#   under test is built as it ships); sources compiled in batches (unity build);
# - test: the test programs at -O0 without debug information (the
#   code under test is the libraries'; -O1 costs a third more to compile and saves the suite only
#   a few seconds); most programs compile their sources in batches too (bq_unity);
# - support: the test support libraries under tests/support at -O1: the simulated venues and peers
#   are the other end of every link the benchmarks time, and must not be what they measure;
# - bench: the benchmarks, optimised like the libraries, without debug information.
# A source that instantiates Beast (the WebSocket and HTTP sessions, the client, the test peers)
# takes far longer than any other: it compiles alone, outside the batches and without the
# precompiled header, so it starts as soon as the build does instead of waiting for that header.

option(BQ_PRECOMPILE_HEADERS "Precompile the standard, JSON, GoogleTest and Benchmark headers" ON)
option(BQ_UNITY_BUILD "Compile each library's sources in batches" ON)
set(BQ_UNITY_BATCH_SIZE 8 CACHE STRING "Sources in one batch of a unity build")
set(BQ_TEST_COMPILE_OPTIONS -O0 -g0 CACHE STRING "Compile options of the test programs, after the build type's")
set(BQ_SUPPORT_COMPILE_OPTIONS -O1 -g0 CACHE STRING "Compile options of the test support libraries, after the build type's")
set(BQ_BENCH_COMPILE_OPTIONS -O2 -g0 CACHE STRING "Compile options of the benchmarks, after the build type's")

# ccache caches a compile that uses a precompiled header only with these settings: the header is
# rebuilt in every fresh tree, so its time stamps and the macros it defines would otherwise make
# ccache give up. The base folder lets a clone elsewhere (as CI makes) hit what another one stored.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true ${CCACHE_PROGRAM})
endif()

# The owner of a family's precompiled header: an object library that compiles nothing else.
# Defined before the folders, so the headers are the first things built.
function(bq_pch_owner family header)
  add_library(bq_pch_${family} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/empty.cpp)
  if(BQ_PRECOMPILE_HEADERS)
    target_precompile_headers(bq_pch_${family} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
  endif()
  target_link_libraries(bq_pch_${family} PRIVATE ${ARGN})
  string(TOUPPER ${family} _F)
  if(DEFINED BQ_${_F}_COMPILE_OPTIONS)
    target_compile_options(bq_pch_${family} PRIVATE ${BQ_${_F}_COMPILE_OPTIONS})
  endif()
endfunction()

# True when the source includes Beast, directly or through the server's internal header.
function(bq_is_beast_source src out)
  file(STRINGS ${src} _hit REGEX "^#include [<\"](boost/beast/|ipn/server_beast\\.hpp)" LIMIT_COUNT 1)
  if(_hit)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(bq_targets_below dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS _subdirs)
    bq_targets_below(${sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# Gives a target the flags, precompiled header and batching of its family.
function(bq_tune_target target family)
  get_target_property(_type ${target} TYPE)
  if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  string(TOUPPER ${family} _F)
  if(DEFINED BQ_${_F}_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${BQ_${_F}_COMPILE_OPTIONS})
  endif()

  get_target_property(_dir ${target} SOURCE_DIR)
  get_target_property(_sources ${target} SOURCES)
  set(_cpp 0)
  foreach(src IN LISTS _sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    math(EXPR _cpp "${_cpp} + 1")
    if(NOT IS_ABSOLUTE ${src})
      set(src ${_dir}/${src})
    endif()
    bq_is_beast_source(${src} _beast)
    if(_beast)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES
        SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()

  # A program that uses neither GoogleTest nor Benchmark gains nothing from their header.
  get_target_property(_libs ${target} LINK_LIBRARIES)
  set(_pch ${BQ_PRECOMPILE_HEADERS})
  if(family MATCHES "^(test|support)$" AND NOT "${_libs}" MATCHES "GTest::|bq_test_")
    set(_pch OFF)
  elseif(family STREQUAL "bench" AND NOT "${_libs}" MATCHES "benchmark::.*(GTest::|bq_test_)|(GTest::|bq_test_).*benchmark::")
    set(_pch OFF)
  endif()
  if(_pch)
    target_precompile_headers(${target} REUSE_FROM bq_pch_${family})
  endif()

  if(family STREQUAL "library" AND BQ_UNITY_BUILD AND _cpp GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BQ_UNITY_BATCH_SIZE})
  endif()
endfunction()

# Sources of a folder whose file-local names clash with another source of the same library
# compile alone, outside the batches.
function(bq_unity_alone)
  foreach(src IN LISTS ARGN)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# A test or benchmark program whose sources compile in batches too; ALONE lists its sources whose
# file-local names clash with another's.
function(bq_unity target)
  cmake_parse_arguments(U "" "" "ALONE" ${ARGN})
  if(BQ_UNITY_BUILD AND TARGET ${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BQ_UNITY_BATCH_SIZE})
    bq_unity_alone(${U_ALONE})
  endif()
endfunction()

# Tunes every target of the tree by where it is defined: tests/ and bench/ have their own family.
function(bq_tune_all_targets)
  bq_targets_below(${PROJECT_SOURCE_DIR} _all)
  foreach(t IN LISTS _all)
    if(t MATCHES "^bq_pch_")
      continue()
    endif()
    get_target_property(_dir ${t} SOURCE_DIR)
    if(_dir MATCHES "^${PROJECT_SOURCE_DIR}/tests/support(/|$)")
      bq_tune_target(${t} support)
    elseif(_dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      bq_tune_target(${t} test)
    elseif(_dir MATCHES "^${PROJECT_SOURCE_DIR}/bench(/|$)")
      bq_tune_target(${t} bench)
    else()
      bq_tune_target(${t} library)
    endif()
  endforeach()
endfunction()
