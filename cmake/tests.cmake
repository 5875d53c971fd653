# How a folder's tests are built and registered; the folders' tests/<folder>/CMakeLists.txt call these.

# One test executable per source folder, named tests_<folder>, discovered with the folder as prefix
# (or PREFIX, for a subfolder's executable that shares its parent's prefix).
function(bq_add_test folder)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  if(NOT T_PREFIX)
    set(T_PREFIX ${folder})
  endif()
  add_executable(tests_${folder} ${T_SOURCES})
  target_link_libraries(tests_${folder} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(tests_${folder} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(tests_${folder} TEST_PREFIX "${T_PREFIX}." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "BQ_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# A test executable that starts the real bq-core: its main() (tests/app/main.cpp) first moves the
# test process into private mount and network namespaces, so it links GoogleTest without its main.
function(bq_add_core_test folder)
  cmake_parse_arguments(T "" "" "SOURCES" ${ARGN})
  add_executable(tests_${folder} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/app/main.cpp)
  target_link_libraries(tests_${folder} PRIVATE bq_app bq_test_support bq_test_ipn GTest::gtest GTest::gmock
    SQLite::SQLite3 Threads::Threads)
  target_include_directories(tests_${folder} PRIVATE ${PROJECT_SOURCE_DIR})
  if(TARGET bq-core)
    target_compile_definitions(tests_${folder} PRIVATE BQ_CORE_BINARY="$<TARGET_FILE:bq-core>")
    add_dependencies(tests_${folder} bq-core)
  endif()
  gtest_discover_tests(tests_${folder} TEST_PREFIX "${folder}." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "BQ_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Fails when a file of a lower layer includes a header of a higher one, or when a folder's library
# links the library of a higher one. The libraries' own link lines are written for it here.
function(bq_add_layer_check)
  set(_lines "")
  foreach(dir IN LISTS BQ_FOLDERS)
    if(TARGET bq_${dir})
      get_target_property(_libs bq_${dir} LINK_LIBRARIES)
      string(APPEND _lines "bq_${dir}:${_libs}\n")
    endif()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/bq_link_lines.txt "${_lines}")
  add_test(NAME build.layers
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DLINKS=${CMAKE_BINARY_DIR}/bq_link_lines.txt
            -P ${PROJECT_SOURCE_DIR}/scripts/check-layers.cmake)
  # The check itself, on a sample tree with one upward include.
  add_test(NAME build.layers_name_an_upward_include
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}/tests/support/layers -P ${PROJECT_SOURCE_DIR}/scripts/check-layers.cmake)
  set_tests_properties(build.layers_name_an_upward_include PROPERTIES
    PASS_REGULAR_EXPRESSION "core/low.hpp \\(core\\) includes app/high.hpp \\(app\\)")
endfunction()
