# Runs a command and fails unless it ends as expected:
#   cmake -DEXPECT=ok|fail -P expect_status.cmake -- COMMAND [ARGS...]
# Its output passes through untouched, so a test can still match it; on the
# wrong exit status this prints "wrong exit status", which the tests that
# use it treat as a failure.
# Everything after the first "--" is the command.
set(command "")
set(in_command FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 0 ${last})
  if(in_command)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(in_command TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "expect_status: no command given")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE rc)
if(EXPECT STREQUAL "ok" AND NOT rc STREQUAL "0")
  message(FATAL_ERROR "wrong exit status: ${rc}, expected 0")
elseif(EXPECT STREQUAL "fail" AND (rc STREQUAL "0" OR NOT rc MATCHES "^[0-9]+$"))
  message(FATAL_ERROR "wrong exit status: ${rc}, expected a failure")
elseif(NOT EXPECT MATCHES "^(ok|fail)$")
  message(FATAL_ERROR "expect_status: EXPECT must be ok or fail")
endif()
