# Configures the tree as `make run` does, without the tests, and asks the build for the fake game
# program by name (nothing is compiled). Run by ctest with SOURCE, FOLDER and NINJA set.
# FOLDER is removed before and after: only the test's own folder of that name may be.
if(NOT FOLDER MATCHES "^/.+/without_tests$")
  message(FATAL_ERROR "FOLDER is not the test's own folder (an absolute path ending in without_tests): '${FOLDER}'")
endif()
file(REMOVE_RECURSE ${FOLDER})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${FOLDER} -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
    -DKESTRELINK_TESTS=OFF
  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring without the tests failed:\n${out}")
endif()
execute_process(
  COMMAND ${NINJA} -C ${FOLDER} -t query fake_tsw_server
  RESULT_VARIABLE planned OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE_RECURSE ${FOLDER})
if(NOT planned EQUAL 0)
  message(FATAL_ERROR "a build without the tests has no fake game program:\n${out}")
endif()
