# veltrin_package(<name> [DEPS libs...] [TEST_DEPS libs...])
#
# A package is its folder: every *.cpp except *_test.cpp, *_fuzz.cpp and
# *_main.cpp goes into the library <name>; every *_test.cpp into the test
# program <name>_test, registered with CTest; every <x>_fuzz.cpp becomes the
# libFuzzer target <x>_fuzz when BUILD_FUZZERS is on, else the CTest test
# <x>_fuzz_replay over its seeds in testdata/<x>_fuzz/; every <x>_main.cpp
# becomes the program <x>.
function(veltrin_package name)
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  set(fuzz_sources "")
  set(main_sources "")
  foreach(f ${all})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${f})
    elseif(f MATCHES "_main\\.cpp$")
      list(APPEND main_sources ${f})
    else()
      list(APPEND lib_sources ${f})
    endif()
  endforeach()

  set_property(GLOBAL APPEND PROPERTY VELTRIN_PACKAGES ${name})
  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    target_link_libraries(${name} PUBLIC ${P_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${P_DEPS})
  endif()

  if(test_sources)
    add_executable(${name}_test ${test_sources})
    target_link_libraries(${name}_test PRIVATE ${name} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()

  foreach(f ${main_sources})
    get_filename_component(prog ${f} NAME_WE)
    string(REGEX REPLACE "_main$" "" prog ${prog})
    add_executable(${prog} ${f})
    target_link_libraries(${prog} PRIVATE ${name} ${P_TEST_DEPS})
  endforeach()

  foreach(f ${fuzz_sources})
    get_filename_component(fuzz ${f} NAME_WE)
    if(BUILD_FUZZERS)
      add_executable(${fuzz} ${f})
      target_compile_options(${fuzz} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${fuzz} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_libraries(${fuzz} PRIVATE ${name})
    else()
      # Any compiler: the harness replays its seed corpus, testdata/<x>_fuzz/.
      add_executable(${fuzz}_replay ${f} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
      target_link_libraries(${fuzz}_replay PRIVATE ${name})
      add_test(NAME ${fuzz}_replay
               COMMAND ${fuzz}_replay ${PROJECT_SOURCE_DIR}/testdata/${fuzz})
    endif()
  endforeach()
endfunction()
