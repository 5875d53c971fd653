# Build number and short commit come from git; outside a checkout the fallbacks apply.
find_package(Git QUIET)
set(BQ_BUILD_NUMBER "0")
set(BQ_COMMIT "00000000")
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _bn OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _r1 ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _cm OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _r2 ERROR_QUIET)
  if(_r1 EQUAL 0 AND NOT _bn STREQUAL "")
    set(BQ_BUILD_NUMBER "${_bn}")
  endif()
  if(_r2 EQUAL 0 AND NOT _cm STREQUAL "")
    set(BQ_COMMIT "${_cm}")
  endif()
endif()
