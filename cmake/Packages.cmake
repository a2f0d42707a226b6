# veltrin_package(<name> SOURCES ... [DEPS ...])
#   A package library named after its folder.
# veltrin_test(<name> SOURCES ... [DEPS ...])
#   A GoogleTest executable <name>, registered with CTest.
function(veltrin_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${P_SOURCES})
  target_link_libraries(${name} PUBLIC ${P_DEPS})
endfunction()

function(veltrin_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
