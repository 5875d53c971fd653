# Build number (YY.MM.DD.HHMM of the checked-out commit, UTC) and short commit come from git.
# Outside a checkout the build number is left empty and the program falls back to its compile
# date and time; the commit reads 00000000.
find_package(Git QUIET)
set(BQ_BUILD_NUMBER "")
set(BQ_COMMIT "00000000")
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
      ${GIT_EXECUTABLE} log -1 --format=%cd --date=format-local:%y.%m.%d.%H%M
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _bn OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _r1 ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _cm OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _r2 ERROR_QUIET)
  if(_r1 EQUAL 0 AND NOT _bn STREQUAL "")
    set(BQ_BUILD_NUMBER "${_bn}")
  endif()
  if(_r2 EQUAL 0 AND _cm MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${_cm}" 0 8 BQ_COMMIT)
  endif()
endif()
