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
gtest_discover_tests(tarn_lsp_tests TEST_PREFIX "lsp." DISCOVERY_TIMEOUT 60)

# A real client: Neovim with the shipped set-up.
add_test(NAME lsp.neovim
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/lsp/nvim_test.sh ${CMAKE_SOURCE_DIR}
                 $<TARGET_FILE:tarn-lsp_t>)
# The example programs, as CI checks them: they may warn (some show a mistake on purpose), but
# none has an error. The lexer's refusal cases under examples/lex are broken on purpose.
file(GLOB_RECURSE tarn_checked_examples CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.tn)
list(FILTER tarn_checked_examples EXCLUDE REGEX ".*/examples/lex/.*")
add_test(NAME lsp.check_examples COMMAND tarn-lsp --check ${tarn_checked_examples})
set_tests_properties(lsp.neovim PROPERTIES SKIP_RETURN_CODE 77)
