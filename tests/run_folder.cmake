# Every test runs with its own home, XDG folders and temporary folder inside a
# folder of the test run, so that no test reads the user's library or
# settings, or leaves anything in the user's folders. ctest makes that folder
# fresh before the first test and removes it after the last; a test program
# started by hand makes a private folder of the same shape itself
# (tests/common/test_main.cpp).

# Each variable and the folder it names, below the run's folder.
set(TBX_TEST_FOLDERS
  HOME=home
  XDG_CONFIG_HOME=home/.config
  XDG_DATA_HOME=home/.local/share
  XDG_CACHE_HOME=home/.cache
  XDG_STATE_HOME=home/.local/state
  XDG_RUNTIME_DIR=runtime
  TMPDIR=tmp)
set(TBX_TEST_RUN_DIR ${CMAKE_BINARY_DIR}/test-run)

# TBX_TEST_RUN tells the test programs that ctest has set the folders.
set(TBX_TEST_ENVIRONMENT TBX_TEST_RUN=${TBX_TEST_RUN_DIR})
set(_tbx_test_dirs)
foreach(entry ${TBX_TEST_FOLDERS})
  string(REPLACE "=" ";" entry_parts ${entry})
  list(GET entry_parts 0 variable)
  list(GET entry_parts 1 folder)
  list(APPEND TBX_TEST_ENVIRONMENT ${variable}=${TBX_TEST_RUN_DIR}/${folder})
  list(APPEND _tbx_test_dirs ${folder})
  if(variable STREQUAL "XDG_RUNTIME_DIR")
    set(_tbx_test_runtime ${folder})
  endif()
endforeach()
# tbxtool takes the documents folder from TBX_DOCUMENTS before the home folder.
set(TBX_TEST_UNSET TBX_DOCUMENTS=unset:)

string(REPLACE ";" "," _tbx_test_dirs_arg "${_tbx_test_dirs}")
add_test(NAME run_folder_made
  COMMAND ${CMAKE_COMMAND} -DRUN=${TBX_TEST_RUN_DIR} -DFOLDERS=${_tbx_test_dirs_arg} -DRUNTIME=${_tbx_test_runtime}
          -P ${CMAKE_CURRENT_LIST_DIR}/make_run_folder.cmake)
set_tests_properties(run_folder_made PROPERTIES FIXTURES_SETUP tbx_run_folder)
add_test(NAME run_folder_removed COMMAND ${CMAKE_COMMAND} -E rm -rf ${TBX_TEST_RUN_DIR})
set_tests_properties(run_folder_removed PROPERTIES FIXTURES_CLEANUP tbx_run_folder)

# The main of every test program.
add_library(tbx_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/common/test_main.cpp)
string(REPLACE ";" "," _tbx_test_folders_arg "${TBX_TEST_FOLDERS}")
target_compile_definitions(tbx_test_main PRIVATE TBX_TEST_FOLDERS="${_tbx_test_folders_arg}")
target_link_libraries(tbx_test_main PUBLIC GTest::gtest PRIVATE tbx_engine)

# Runs the named tests (added with add_test) in the run's folder.
function(tbx_test_in_run_folder)
  set_tests_properties(${ARGN} PROPERTIES
    ENVIRONMENT "${TBX_TEST_ENVIRONMENT}"
    ENVIRONMENT_MODIFICATION "${TBX_TEST_UNSET}"
    FIXTURES_REQUIRED tbx_run_folder)
endfunction()

# A GoogleTest program with the shared main, its tests found after it is built
# and run in the run's folder. gtest_discover_tests would split an environment
# of several variables passed through its PROPERTIES, so the tests it finds
# are given theirs by a file ctest reads after its own.
function(tbx_add_gtest target)
  target_link_libraries(${target} PRIVATE tbx_test_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_run_folder.cmake)
  file(WRITE ${file}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES\n"
    "    ENVIRONMENT [==[${TBX_TEST_ENVIRONMENT}]==]\n"
    "    ENVIRONMENT_MODIFICATION [==[${TBX_TEST_UNSET}]==]\n"
    "    FIXTURES_REQUIRED tbx_run_folder)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
