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

# brenmoor_tests(LIBS <libs...> [SOURCES <extra sources>] [DIRS <sub-folders>])
# Every *_test.cc of the current folder (or of the given sub-folders) becomes one test
# program linked with LIBS, registered test by test under the folder's label.
# The fuzz build compiles no tests.
function(brenmoor_tests)
  if(BRENMOOR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;SOURCES;DIRS" ${ARGN})
  brenmoor_label(label)
  brenmoor_globs(patterns "*_test.cc" ${T_DIRS})
  file(GLOB tests CONFIGURE_DEPENDS ${patterns})
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    set(target ${label}_${name})
    add_executable(${target} ${src} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
    set(properties LABELS ${label})
    if(BRENMOOR_TEST_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT_MODIFICATION ${BRENMOOR_TEST_ENVIRONMENT})
    endif()
    gtest_discover_tests(${target}
      PROPERTIES ${properties}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# The test programs brenmoor_tests made in the current folder, for folders that give
# them more: none in the fuzz build, which compiles no tests.
function(brenmoor_test_targets out)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER targets INCLUDE REGEX "_test$")
  set(${out} ${targets} PARENT_SCOPE)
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
