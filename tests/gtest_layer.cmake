# tolvenar_gtest(NAME [LIBRARY...] [RUNS PROGRAM...])
# One gtest executable from NAME.cpp of a layer folder, named and labelled after the
# folder, linked against the libraries its includes name. Each program it RUNS is
# built first and reaches the test as PROGRAM_BIN (radio-sim: RADIO_SIM_BIN).
function(tolvenar_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "RUNS")
  get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(target ${layer}_${name})
  add_executable(${target} ${name}.cpp ${PROJECT_SOURCE_DIR}/tests/support/test_env.cpp)
  target_link_libraries(${target} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE ASSET_DIR="${PROJECT_SOURCE_DIR}/assets")
  foreach(program IN LISTS arg_RUNS)
    string(MAKE_C_IDENTIFIER ${program} macro)
    string(TOUPPER ${macro} macro)
    target_compile_definitions(${target} PRIVATE ${macro}_BIN="$<TARGET_FILE:${program}>")
    add_dependencies(${target} ${program})
  endforeach()
  # What opens a port looks for its other holders in /proc: its own, not the machine's.
  if(NOT layer STREQUAL unit)
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/private_proc.sh)
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES LABELS ${layer}
    DISCOVERY_TIMEOUT 30)
endfunction()

# Every test_*.cpp of a layer folder needs its tolvenar_gtest line; a new file without
# one stops the configure instead of going unbuilt.
function(tolvenar_gtest_check layer)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/test_*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    if(NOT TARGET ${layer}_${name})
      message(FATAL_ERROR "tests/${layer}/${name}.cpp has no tolvenar_gtest line in tests/${layer}/CMakeLists.txt")
    endif()
  endforeach()
endfunction()
