# Helpers for the one-library-per-folder layout.

set(SORVENDA_WARNINGS -Wall -Wextra -Wpedantic)
if(SORVENDA_WERROR)
  list(APPEND SORVENDA_WARNINGS -Werror)
endif()

if(SORVENDA_SANITIZE)
  add_compile_options(-fsanitize=${SORVENDA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SORVENDA_SANITIZE})
endif()

# sorvenda_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [SEPARATE_FILES ...])
# Makes the static library sorvenda_<name>; its headers are included as "<folder>/<file>.h" from src/.
# A library may link only libraries made before it: the folders are added bottom to top, so a
# link to one not yet made would run back up the layers.
# SEPARATE_FILES are compiled on their own, not with the library's other files: they define, in
# their unnamed namespace, a name that another file of the library defines too (most of them their
# own log, `kLog`), or include a header whose macros would reach the next file (X11's).
function(sorvenda_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS;SEPARATE_FILES" ${ARGN})
  foreach(dep IN LISTS ARG_DEPS ARG_PRIVATE_DEPS)
    if(dep MATCHES "^sorvenda_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "sorvenda_${name} links ${dep}, which is not below it in SORVENDA_FOLDERS")
    endif()
  endforeach()
  add_library(sorvenda_${name} STATIC ${ARG_SOURCES})
  target_include_directories(sorvenda_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(sorvenda_${name} PRIVATE ${SORVENDA_WARNINGS})
  target_link_libraries(sorvenda_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  # The files of one library compiled eight at a time: they share most of their headers and the
  # code of their templates, which each file would otherwise parse and generate again, at less
  # than half the compile time under the sanitizers. A file with options of its own is compiled on
  # its own anyway.
  set_target_properties(sorvenda_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_SEPARATE_FILES)
    set_source_files_properties(${ARG_SEPARATE_FILES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# The test framework and nlohmann, precompiled once and reused by every test target: together they
# are most of each test file's compile time. The host target is never linked; it only carries the
# flags (warnings, sanitizers, standard) that every test target shares, as reuse requires.
function(sorvenda_test_pch_host)
  if(TARGET sorvenda_test_pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/sorvenda_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Only the precompiled headers are built from this target.\n")
  endif()
  add_library(sorvenda_test_pch OBJECT ${source})
  target_compile_options(sorvenda_test_pch PRIVATE ${SORVENDA_WARNINGS})
  # libpulse's pkg-config flags define _REENTRANT, which the headers test: every test target
  # defines it, so that one header build serves them all.
  target_compile_definitions(sorvenda_test_pch PRIVATE _REENTRANT)
  target_link_libraries(sorvenda_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  target_precompile_headers(sorvenda_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
endfunction()

# sorvenda_test(<name> LABEL <label> SOURCES ... [DEPS ...] [CONCURRENCY] [SEPARATE_FILES ...]
#               [TIMEOUT s])
# One GoogleTest executable per module, run by CTest under its label.
# CONCURRENCY marks the targets the ThreadSanitizer build compiles (label "concurrency" added).
# SEPARATE_FILES are compiled on their own, not with the target's other files: they define helpers
# under names that another file of the target uses too.
function(sorvenda_test name)
  cmake_parse_arguments(ARG "CONCURRENCY" "LABEL;TIMEOUT" "SOURCES;DEPS;SEPARATE_FILES" ${ARGN})
  if(SORVENDA_CONCURRENCY_ONLY AND NOT ARG_CONCURRENCY)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${SORVENDA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} sorvenda_testing GTest::gtest GTest::gmock GTest::gtest_main
                        nlohmann_json::nlohmann_json)
  sorvenda_test_pch_host()
  target_compile_definitions(${name} PRIVATE _REENTRANT)
  # A target whose flags still differ reads the headers itself, with a warning, not a failure.
  target_compile_options(${name} PRIVATE -Wno-error=invalid-pch)
  target_precompile_headers(${name} REUSE_FROM sorvenda_test_pch)
  # The files of one target compiled together: they share most of their headers and templates
  # (the test framework, nlohmann, the product's inline code), which each file would otherwise
  # parse and generate code for again, at a third of the compile time under the sanitizers.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_SEPARATE_FILES)
    set_source_files_properties(${ARG_SEPARATE_FILES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set(labels ${ARG_LABEL})
  if(ARG_CONCURRENCY)
    list(APPEND labels concurrency)
  endif()
  # A limit for a slow machine, not a measure of speed: the slowest runners take about 10 minutes
  # on loaded cores; a few times that, and still inside the whole run's time.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 1800)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# sorvenda_bench(<name> SOURCES ... [DEPS ...])
function(sorvenda_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${SORVENDA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} sorvenda_testing benchmark::benchmark)
  # The sanitizer build only compiles and links the benchmarks, so that they cannot rot; it never
  # runs them. Their own files skip the instrumentation and the debug information there (a third
  # of their compile time); the libraries they link stay as the tests use them.
  if(SORVENDA_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=all -g0)
  endif()
endfunction()
