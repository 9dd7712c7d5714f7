# One gtest executable per test_*.cpp of a layer folder, linked against the program's
# library (and the emulator's protocol core where a test needs it).
function(tolvenar_gtest_layer layer)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${layer}_${name})
    add_executable(${target} ${src} ${CMAKE_SOURCE_DIR}/tests/support/test_env.cpp)
    target_link_libraries(${target} PRIVATE tolvenar_core GTest::gtest_main GTest::gmock util)
    if(TARGET radio_sim_core)
      target_link_libraries(${target} PRIVATE radio_sim_core)
    endif()
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE
      RADIO_SIM_BIN="$<TARGET_FILE:radio-sim>"
      TOLVENAR_BIN="$<TARGET_FILE:tolvenar>"
      ASSET_DIR="${CMAKE_SOURCE_DIR}/assets")
    add_dependencies(${target} radio-sim tolvenar)
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES LABELS ${layer}
      DISCOVERY_TIMEOUT 30)
  endforeach()
endfunction()
