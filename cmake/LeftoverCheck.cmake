# The leftover check: one test that runs after every other test of a CTest run and fails if a
# process one of them started still runs (scripts/check-leftovers.py), then stops it.
#
# CMake 3.25 can set test properties only in the directory that made the test, and gtest
# discovery makes its tests when CTest reads the test files, so the marking happens there: the
# hook below is read before any directory's test file and wraps add_test for all of them. Each
# test (plain, discovered, or added by a helper yet to come) gets the run's marker in its
# environment and requires the pdulink_suite fixture; the check is that fixture's cleanup, so CTest
# runs it last even under -j, and pulls it into any selection (-R, -L soak, -LE soak).
include_guard(GLOBAL)

function(pdulink_add_leftover_check)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(PDULINK_LEFTOVER_CHECK leftover_processes)
  add_test(NAME ${PDULINK_LEFTOVER_CHECK}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check-leftovers.py)
  set_tests_properties(${PDULINK_LEFTOVER_CHECK} PROPERTIES
    FIXTURES_CLEANUP pdulink_suite
    TIMEOUT 60)
  set(hook ${PROJECT_BINARY_DIR}/PdulinkTestRun.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/TestRun.cmake.in ${hook} @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${hook})
endfunction()
