# Shared helpers for the folders' CMakeLists.

# The CTest label of a folder is its last path component ("Plugins/Tabula" -> "Tabula").
function(brenmoor_label out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(label ${rel} NAME)
  set(${out} ${label} PARENT_SCOPE)
endfunction()

# brenmoor_tests(LIBS <libs...> [SOURCES <extra sources>])
# Every *_test.cc of the current folder becomes one test program linked with LIBS,
# registered test by test under the folder's label.
function(brenmoor_tests)
  cmake_parse_arguments(T "" "" "LIBS;SOURCES" ${ARGN})
  brenmoor_label(label)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    set(target ${label}_${name})
    add_executable(${target} ${src} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}
      PROPERTIES LABELS ${label}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# The sources of the current folder that are not tests.
function(brenmoor_sources out)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cc$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
