# Shared compile settings: warnings are errors everywhere, sanitizers when asked for.
add_library(ostrel_options INTERFACE)
target_compile_options(ostrel_options INTERFACE -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor)
target_include_directories(ostrel_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(ostrel_options INTERFACE OSTREL_VERSION="${PROJECT_VERSION}")

if(OSTREL_SANITIZE STREQUAL "address")
  # The sanitizer instrumentation makes GCC 12 report uninitialised reads inside <regex> and <functional>
  # that are not there; the normal build keeps the warning.
  target_compile_options(ostrel_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                                                  -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  target_link_options(ostrel_options INTERFACE -fsanitize=address,undefined)
elseif(OSTREL_SANITIZE STREQUAL "thread")
  target_compile_options(ostrel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ostrel_options INTERFACE -fsanitize=thread)
elseif(NOT OSTREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OSTREL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The fuzz build: libFuzzer steers by the coverage of the whole program, so every library is instrumented,
# not only the targets' own files.
if(OSTREL_FUZZ)
  target_compile_options(ostrel_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# ostrel_library(NAME SOURCES... [DEPS ...]): one static library per subsystem folder.
function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ostrel_options ${ARG_DEPS})
endfunction()

# ostrel_test(NAME SOURCES... DEPS ...): one GoogleTest program, its cases discovered by CTest.
function(ostrel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ostrel_options ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} NO_PRETTY_VALUES WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "OSTREL_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures"
                                  ENVIRONMENT_MODIFICATION "${OSTREL_TEST_ENVIRONMENT}")
endfunction()
