# Tests of the machine side (install, manual pages, completion, the timer units, editor
# support, the paths the documents name), driven by shell scripts. Exit status 77 means that a tool they need is missing
# on this machine: ctest shows the test as skipped with the script's reason.
set(tarn_house_tests ${CMAKE_SOURCE_DIR}/tests/house)
set(tarn_editor_tests ${CMAKE_SOURCE_DIR}/tests/editors)

add_test(NAME house.man_lint COMMAND bash ${tarn_house_tests}/man_test.sh ${CMAKE_SOURCE_DIR})
add_test(NAME house.completion
         COMMAND bash ${tarn_house_tests}/completion_test.sh ${CMAKE_SOURCE_DIR})
add_test(NAME house.doc_paths
         COMMAND bash ${tarn_house_tests}/doc_paths_test.sh ${CMAKE_SOURCE_DIR})
add_test(NAME house.systemd_units
         COMMAND bash ${tarn_house_tests}/systemd_test.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE:gototarn>
                 $<TARGET_FILE:gototarn-notify>)
add_test(NAME house.install
         COMMAND bash ${tarn_house_tests}/install_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME editors.textmate_grammar
         COMMAND bash ${tarn_editor_tests}/grammar_test.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE:gototarn>)
add_test(NAME editors.vim_syntax
         COMMAND bash ${tarn_editor_tests}/vim_syntax_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(house.man_lint house.completion house.systemd_units house.install
                     editors.textmate_grammar editors.vim_syntax PROPERTIES SKIP_RETURN_CODE 77)

# The reports: JUnit files against the schema and a second reader; the metrics, badge and
# status.json read by promtool, node_exporter and xmllint; the status page in a headless
# browser, its screenshots left in the build tree. Each on a project folder of its own.
foreach(name junit summaries browser)
    set(tarn_reports_root_${name} ${CMAKE_BINARY_DIR}/test-roots/reports_${name})
endforeach()
add_test(NAME reports.junit
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/phases/reports/junit_test.sh ${CMAKE_SOURCE_DIR}
                 $<TARGET_FILE:gototarn_t> ${tarn_reports_root_junit})
add_test(NAME reports.summaries
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/phases/reports/summaries_test.sh ${CMAKE_SOURCE_DIR}
                 $<TARGET_FILE:gototarn_t> ${tarn_reports_root_summaries})
add_test(NAME reports.browser
         COMMAND node ${CMAKE_SOURCE_DIR}/tests/browser/page_test.js $<TARGET_FILE:gototarn_t>
                 ${tarn_reports_root_browser} ${CMAKE_BINARY_DIR}/reports-browser)
set_tests_properties(reports.junit reports.summaries reports.browser PROPERTIES SKIP_RETURN_CODE 77)
foreach(name junit summaries browser)
    set_tests_properties(reports.${name} PROPERTIES
                         ENVIRONMENT "TARN_TEST_PROJECT_ROOT=${tarn_reports_root_${name}}")
endforeach()
