# plovex_test_suite(<name> SOURCES <files...> [LIBS <targets...>] [PROPERTIES <name value...>])
# One GoogleTest executable per suite, run under CTest, with the real module
# built beside it (PLOVEX_MODULE_PATH) and the test support library.
function(plovex_test_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE plovex_test_support GTest::gtest GTest::gtest_main ${ARG_LIBS})
  add_dependencies(${name} scansyn)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PLOVEX_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}" ${ARG_PROPERTIES})
endfunction()
