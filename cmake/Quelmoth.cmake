# qm_library(NAME sources... DEPS libs...): a subsystem library with our warnings.
function(qm_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE qm_warnings)
  if(QM_FUZZ)
    # Coverage feedback for the fuzzers comes from the libraries they exercise.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# qm_test(NAME sources... DEPS libs...): a GoogleTest executable whose cases ctest runs one by one.
function(qm_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest GTest::gtest_main qm_warnings)
  target_compile_definitions(${name} PRIVATE
    QM_TESTDATA_DIR="${QM_TESTDATA_DIR}"
    QM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QM_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${A_ENV}" TIMEOUT 300)
endfunction()

# qm_xvfb_test(NAME TARGET FILTER ENV): runs the target's tests matching FILTER once more
# under a virtual X server, when xvfb-run is installed, for tests that need a display.
function(qm_xvfb_test name target filter env)
  find_program(QM_XVFB_RUN xvfb-run)
  if(QM_XVFB_RUN)
    add_test(NAME ${name} COMMAND ${QM_XVFB_RUN} -a $<TARGET_FILE:${target}> --gtest_filter=${filter})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "${env}")
  endif()
endfunction()
