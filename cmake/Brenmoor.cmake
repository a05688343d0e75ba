# Shared helpers for the folders' CMakeLists.

# The CTest label of a folder is its last path component ("Plugins/Tabula" -> "Tabula").
function(brenmoor_label out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(label ${rel} NAME)
  set(${out} ${label} PARENT_SCOPE)
endfunction()

# Glob patterns for `name` in the current folder, or in each of the given sub-folders.
function(brenmoor_globs out name)
  set(patterns "")
  if(ARGN)
    foreach(dir IN LISTS ARGN)
      list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${name})
    endforeach()
  else()
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endif()
  set(${out} ${patterns} PARENT_SCOPE)
endfunction()

# The test framework's headers and the standard ones most tests use, precompiled once for
# every test program: reading them is most of a small test file's compile time, and making
# them (about 8 s) once per program cost minutes on a small machine. A program that is
# never run, BrenmoorTestHeaders, makes them; GCC takes them only from a compile with the
# same options, which it shares with the test programs (brenmoor_test_options). Not with a
# compiler launcher such as ccache, which would compile every test file again each time
# (it cannot tell a rebuilt precompiled header from a changed one), where its cache is
# quicker anyway.
set(BRENMOOR_TEST_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <sstream> <string> <thread> <vector>)

# What every test program is compiled with.
function(brenmoor_test_options target)
  target_link_libraries(${target} PRIVATE GTest::gtest_main GTest::gmock)
  # Test files share fixture and helper names, and their compile time is their own code.
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  # The code under test is the libraries', built optimised; the tests' own code is only
  # run, and compiles in less than half the time without the optimiser's passes.
  target_compile_options(${target} PRIVATE -Og)
endfunction()

set(BRENMOOR_SHARED_TEST_HEADERS OFF)
if(NOT BRENMOOR_FUZZ AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  add_executable(BrenmoorTestHeaders EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/TestHeaders.cc)
  brenmoor_test_options(BrenmoorTestHeaders)
  target_precompile_headers(BrenmoorTestHeaders PRIVATE ${BRENMOOR_TEST_HEADERS})
  set(BRENMOOR_SHARED_TEST_HEADERS ON)
endif()

# The limit of a test that repeats a hundred process starts or more (the crash tests'
# kills): an unloaded two-processor machine runs such a test for minutes, a loaded one for
# several times that, where the rest take seconds and keep ctest's --timeout. Such tests
# start first (their cost), so that a run does not end waiting on one started last.
set(BRENMOOR_LONG_TEST_TIMEOUT 1800)

# One test program: `sources` linked with `libs`, each of its tests registered by name
# under `label`; the tests matching the gtest filter patterns after `libs`, if any, with
# the long tests' limit. A test's CTest name is its gtest name, for a parameterised case
# the one its name generator gives: NO_PRETTY_VALUES keeps the module from adding the
# parameter as gtest prints it (an address, bytes of memory), which differs between builds.
function(brenmoor_test_program target label sources libs)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${libs})
  brenmoor_test_options(${target})
  if(BRENMOOR_SHARED_TEST_HEADERS)
    target_precompile_headers(${target} REUSE_FROM BrenmoorTestHeaders)
  endif()
  set(properties LABELS ${label})
  if(BRENMOOR_TEST_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT_MODIFICATION ${BRENMOOR_TEST_ENVIRONMENT})
  endif()
  if(ARGN)
    list(JOIN ARGN ":" long)
    gtest_discover_tests(${target} TEST_FILTER "-${long}"
      PROPERTIES ${properties}
      DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
    gtest_discover_tests(${target} TEST_FILTER "${long}"
      PROPERTIES ${properties} TIMEOUT ${BRENMOOR_LONG_TEST_TIMEOUT} COST 1000
      DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  else()
    gtest_discover_tests(${target}
      PROPERTIES ${properties}
      DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  endif()
endfunction()

# brenmoor_tests(LIBS <libs...> [SOURCES <extra sources>] [DIRS <sub-folders>]
#                [ALONE <names...>] [LONG <gtest filter patterns...>])
# The *_test.cc of the current folder (or of the given sub-folders) become one test
# program, <label>_tests, linked with LIBS; its tests are registered test by test under
# the folder's label, and each still runs in a process of its own. A file named in ALONE
# (without ".cc") gets a program of its own, <label>_<name>: its fixture has the name of
# another file's. The tests that LONG's patterns match get the long tests' limit (above).
# Linking and compiling the framework's headers once per folder rather
# than once per file keeps the build short. Sets BRENMOOR_TEST_PROGRAMS in the caller to
# the programs made, to which the folder adds what its tests need. The fuzz build compiles
# no tests.
function(brenmoor_tests)
  set(BRENMOOR_TEST_PROGRAMS "" PARENT_SCOPE)
  if(BRENMOOR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;SOURCES;DIRS;ALONE;LONG" ${ARGN})
  brenmoor_label(label)
  brenmoor_globs(patterns "*_test.cc" ${T_DIRS})
  file(GLOB tests CONFIGURE_DEPENDS ${patterns})
  set(together "")
  set(programs "")
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    if(name IN_LIST T_ALONE)
      brenmoor_test_program(${label}_${name} ${label} "${src};${T_SOURCES}" "${T_LIBS}"
                            ${T_LONG})
      list(APPEND programs ${label}_${name})
    else()
      list(APPEND together ${src})
    endif()
  endforeach()
  if(together)
    brenmoor_test_program(${label}_tests ${label} "${together};${T_SOURCES}" "${T_LIBS}"
                          ${T_LONG})
    list(APPEND programs ${label}_tests)
  endif()
  set(BRENMOOR_TEST_PROGRAMS ${programs} PARENT_SCOPE)
endfunction()

# The sources of the current folder (or of the sub-folders given after `out`) that are
# not tests.
function(brenmoor_sources out)
  brenmoor_globs(patterns "*.cc" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${patterns})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cc$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# Tests of the data stack over the sample shop's tables: the data access server, the table
# store and the business objects, registered in the test's scratch registry. Targets that
# do not exist are passed over.
function(brenmoor_data_stack_tests)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      continue()
    endif()
    target_link_libraries(${target} PRIVATE CWDAL CWCache)
    add_dependencies(${target} Lattice Strata Tabula regsvr)
    target_compile_definitions(${target} PRIVATE
      SHOP_DATA="${CMAKE_SOURCE_DIR}/sample/shop/data"
      CWDAL_TESTDATA="${CMAKE_SOURCE_DIR}/CWDAL/testdata"
      LATTICE_TESTDATA="${CMAKE_SOURCE_DIR}/ZORBusinessObjects/testdata"
      RECORDING_PLUGIN=""
      TABULA_PLUGIN="$<TARGET_FILE:Tabula>"
      STRATA_LIBRARY="$<TARGET_FILE:Strata>"
      LATTICE_LIBRARY="$<TARGET_FILE:Lattice>"
      REGSVR="$<TARGET_FILE:regsvr>")
  endforeach()
endfunction()

# Tests of the real stack over the sample shop (GroceryRules/testdata/ShopStack.h): the data
# stack and the grocery rules.
function(brenmoor_shop_stack_tests)
  brenmoor_data_stack_tests(${ARGN})
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      add_dependencies(${target} PellamyGrocery)
      target_compile_definitions(${target} PRIVATE
        PELLAMY_GROCERY_LIBRARY="$<TARGET_FILE:PellamyGrocery>")
    endif()
  endforeach()
endfunction()
