# Helpers shared by the test, benchmark and fuzz folders.

# Test and fuzz code is compiled for a quick build: it needs line tables for its traces but not
# full debug information, and in a sanitizer tree little optimisation (the library under test keeps
# the tree's own flags).
if(ORV_SANITIZE)
  set(ORV_TEST_CODE_OPTIONS -Og -g1)
else()
  set(ORV_TEST_CODE_OPTIONS -g1)
endif()

# orv_add_gtest(NAME SOURCES... [LIBS libs...] [LABELS labels...] [TIMEOUT seconds] [COST weight])
# Builds a GoogleTest executable, linked with the shared helpers of tests/support, and registers
# every test it holds with CTest (each test may take TIMEOUT seconds, 120 by default). A COST makes
# a parallel ctest start its tests before those without one, so that long waits overlap the rest of
# the run.
# A sanitizer tree never runs the tests labelled "large", and the optimised tree of scripts/test runs
# only those (ORV_LARGE_TESTS_ONLY): an executable whose tests a tree does not run is defined there
# (so that the folder's own settings for it still apply) but not built, and registers no test.
option(ORV_LARGE_TESTS_ONLY "Build only the executables of the tests labelled large" OFF)
function(orv_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} orv_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  if("large" IN_LIST ARG_LABELS)
    set(large TRUE)
  else()
    set(large FALSE)
  endif()
  if((ORV_SANITIZE AND large) OR (ORV_LARGE_TESTS_ONLY AND NOT large))
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_COST)
    list(APPEND props COST ${ARG_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# orv_add_test_support(NAME SOURCES... [LIBS libs...])
# Builds the helpers that several test executables share once, as a static library of the folder
# (whose headers it exports) that those executables link; it is built only for them. Each such
# library may use the shared helpers of tests/support (the library orv_test_support).
function(orv_add_test_support name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT name STREQUAL "orv_test_support")
    list(APPEND ARG_LIBS orv_test_support)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock)
endfunction()

# orv_add_bench(NAME SOURCES... LIBS libs...)
# Builds build/bench/NAME (Google Benchmark); CI builds it but never runs it.
function(orv_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# orv_add_fuzzer(NAME SOURCE LIBS libs... SEEDS dir)
# Builds NAME_fuzz_runner: the libFuzzer entry point in SOURCE driven by a plain main that feeds it
# every file of the seed folder. The seed run is a CTest under whatever sanitizers the tree uses.
# With ORV_LIBFUZZER (clang only) NAME_fuzzer is also built for real fuzzing. SOURCE is NAME_fuzz.cpp.
option(ORV_LIBFUZZER "Also build libFuzzer binaries (needs clang)" OFF)
function(orv_add_fuzzer name source)
  cmake_parse_arguments(ARG "" "SEEDS" "LIBS" ${ARGN})
  get_filename_component(source_name ${source} NAME)
  if(NOT source_name STREQUAL "${name}_fuzz.cpp")
    message(FATAL_ERROR "fuzz target ${name} is built from ${source_name}; name its source ${name}_fuzz.cpp")
  endif()
  if(NOT TARGET orv_fuzz_runner_main)
    add_library(orv_fuzz_runner_main STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/fuzz/fuzz_runner_main.cpp)
  endif()
  add_executable(${name}_fuzz_runner ${source})
  target_link_libraries(${name}_fuzz_runner PRIVATE ${ARG_LIBS} orv_fuzz_runner_main)
  if(ORV_LARGE_TESTS_ONLY)
    set_target_properties(${name}_fuzz_runner PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  add_test(NAME fuzz_seeds.${name} COMMAND ${name}_fuzz_runner ${ARG_SEEDS})
  set_tests_properties(fuzz_seeds.${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  if(ORV_LIBFUZZER)
    add_executable(${name}_fuzzer ${source})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzzer PRIVATE ${ARG_LIBS})
  endif()
endfunction()
