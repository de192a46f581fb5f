# Helpers that declare the project's targets with one set of flags.
#
#   kestrin_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   kestrin_test(name SOURCES ... DEPS ...)        gtest binary, registered with CTest
#   kestrin_benchmark(name SOURCES ... DEPS ...)   Google Benchmark binary (not a test)
#   kestrin_fuzzer(name SOURCES ... DEPS ...)      libFuzzer binary (KESTRIN_FUZZ builds only)
#
# A library's include root is src/, so headers are included as "url/url.h", "policy/...".
# Layering is enforced by DEPS: a target sees only the headers of what it links.

set(KESTRIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KESTRIN_WARNINGS -Werror)
endif()

set(KESTRIN_SANITIZER_FLAGS "")
if(KESTRIN_SANITIZE STREQUAL "address")
  # vptr checks are off: WebKit's JavaScript engine is built without type information and shares
  # inline shared-pointer code with us, which the check mistakes for a bad dynamic type.
  set(KESTRIN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
elseif(KESTRIN_SANITIZE STREQUAL "thread")
  set(KESTRIN_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT KESTRIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KESTRIN_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(KESTRIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "Fuzz builds need clang (CXX=clang++)")
  endif()
  set(KESTRIN_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
endif()

# Hardening, in every build, as Debian builds its own packages (dpkg-buildflags with
# hardening=+all): stack protector, stack clash protection, control-flow protection, position
# independent executables, read-only relocations bound at start. _FORTIFY_SOURCE needs an
# optimising build and is left to the sanitizers in theirs (they check the same calls, and
# mixed with them it hides faults).
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(KESTRIN_HARDENING_FLAGS -fstack-protector-strong -fstack-clash-protection -fcf-protection)
set(KESTRIN_HARDENING_LINK_FLAGS -Wl,-z,relro -Wl,-z,now)
if(KESTRIN_SANITIZE STREQUAL "" AND NOT KESTRIN_FUZZ)
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  list(APPEND KESTRIN_HARDENING_FLAGS "$<${optimised}:-U_FORTIFY_SOURCE>"
       "$<${optimised}:-D_FORTIFY_SOURCE=3>")
endif()

# Reproducible builds: what is built names neither the source nor the build folder (__FILE__,
# debug information), and no date or time of the build (-Wdate-time, an error with -Werror).
set(KESTRIN_REPRODUCIBLE_FLAGS "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=" -Wdate-time)

function(_kestrin_flags target)
  target_compile_options(${target} PRIVATE ${KESTRIN_WARNINGS} ${KESTRIN_SANITIZER_FLAGS}
                                           ${KESTRIN_HARDENING_FLAGS} ${KESTRIN_REPRODUCIBLE_FLAGS})
  target_link_options(${target} PRIVATE ${KESTRIN_SANITIZER_FLAGS} ${KESTRIN_HARDENING_LINK_FLAGS})
endfunction()

function(kestrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  _kestrin_flags(${name})
endfunction()

function(kestrin_test name)
  if(NOT KESTRIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KESTRIN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  _kestrin_flags(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${ARG_LABEL}")
endfunction()

function(kestrin_benchmark name)
  if(NOT KESTRIN_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE KESTRIN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  _kestrin_flags(${name})
endfunction()

function(kestrin_fuzzer name)
  if(NOT KESTRIN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  _kestrin_flags(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# kestrin_module(name [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
#
# Declares the library kestrin_<name> from the *.cc files of the current folder, and one target
# per *_test.cc (gtest, CTest label <name>), *_bench.cc (benchmark) and *_fuzz.cc (fuzzer) file, named after the
# file. File names are unique across the project, so target names are too. A main.cc (or
# <name>_main.cc) is left out of the library: the module declares its executable itself.
function(kestrin_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(sources)
  set(tests)
  set(benches)
  set(fuzzers)
  foreach(f ${files})
    if(f MATCHES "_test\\.cc$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_bench\\.cc$")
      list(APPEND benches ${f})
    elseif(f MATCHES "_fuzz\\.cc$")
      list(APPEND fuzzers ${f})
    elseif(f MATCHES "/([a-z_]+_)?main\\.cc$")
      # A program's entry point; the module's CMakeLists declares the executable.
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()
  if(sources)
    kestrin_library(kestrin_${name} SOURCES ${sources} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  else()
    add_library(kestrin_${name} INTERFACE)
    target_include_directories(kestrin_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kestrin_${name} INTERFACE ${ARG_DEPS})
  endif()
  set(test_targets)
  foreach(f ${tests})
    get_filename_component(stem ${f} NAME_WE)
    kestrin_test(${stem} SOURCES ${f} DEPS kestrin_${name} ${ARG_TEST_DEPS} LABEL ${name})
    list(APPEND test_targets ${stem})
  endforeach()
  # The modules this one may include: itself and, transitively, the modules it links.
  # "kestrin/build_config.h" belongs to kestrin_config.
  set(allowed ${name})
  foreach(dep ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    if(dep STREQUAL "kestrin_config")
      list(APPEND allowed kestrin)
    elseif(dep MATCHES "^kestrin_(.+)$")
      get_property(dep_allowed GLOBAL PROPERTY KESTRIN_LAYER_${CMAKE_MATCH_1})
      list(APPEND allowed ${dep_allowed})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY KESTRIN_LAYER_${name} ${allowed})
  if(KESTRIN_TESTS)
    string(REPLACE ";" "," allowed_arg "${allowed}")
    add_test(NAME layering.${name}
             COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_CURRENT_SOURCE_DIR} -DMODULE=${name}
                     "-DALLOWED=${allowed_arg}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
    set_tests_properties(layering.${name} PROPERTIES LABELS layering)
  endif()

  # "<name>_tests" builds every test of the module; CTest's label <name> runs them.
  if(KESTRIN_TESTS AND test_targets)
    add_custom_target(${name}_tests DEPENDS ${test_targets})
  endif()
  foreach(f ${benches})
    get_filename_component(stem ${f} NAME_WE)
    kestrin_benchmark(${stem} SOURCES ${f} DEPS kestrin_${name} ${ARG_TEST_DEPS})
  endforeach()
  foreach(f ${fuzzers})
    get_filename_component(stem ${f} NAME_WE)
    kestrin_fuzzer(${stem} SOURCES ${f} DEPS kestrin_${name} ${ARG_TEST_DEPS})
  endforeach()
endfunction()
