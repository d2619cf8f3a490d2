# Tests of tarn-lsp. Its project folder is a small fixture folder of the tests' own
# (tests/lsp/root), so that gate files resolve the same on every machine; nothing writes there.
tarn_config(tarn_config_lsp_test "${CMAKE_SOURCE_DIR}/tests/lsp/root")
add_executable(tarn-lsp_t ${CMAKE_SOURCE_DIR}/lsp/main.cpp)
target_link_libraries(tarn-lsp_t PRIVATE tarn_lsp_lib tarn_config_lsp_test)

file(GLOB tarn_lsp_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/lsp/*.cpp)
add_executable(tarn_lsp_tests ${tarn_lsp_test_sources})
target_link_libraries(tarn_lsp_tests PRIVATE tarn_lsp_lib tarn_config_lsp_test GTest::gtest_main)
tarn_test_code_options(tarn_lsp_tests)
target_compile_definitions(tarn_lsp_tests PRIVATE
    TARN_LSP_BINARY="$<TARGET_FILE:tarn-lsp_t>"
    TARN_LSP_FIXTURES="${CMAKE_SOURCE_DIR}/tests/lsp/fixtures"
    TARN_LSP_ROOT="${CMAKE_SOURCE_DIR}/tests/lsp/root")
add_dependencies(tarn_lsp_tests tarn-lsp_t)
gtest_discover_tests(tarn_lsp_tests DISCOVERY_TIMEOUT 60)
