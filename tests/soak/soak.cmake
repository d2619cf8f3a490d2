# The concurrency soak: four passes looping on one bus while a checker reads every report.
# The short form runs with the suite; SOAK_SECONDS=600 runs the long form by hand (see
# bench/README.md). Both soaks run the soak build (below), whose project folder is its own:
# they take turns with each other but run beside the tests that share the scratch folder.
# Here nothing serves the soak build's hosts, so every request of the passes fails at once.
add_test(NAME soak.concurrent_passes
         COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/soak/soak.py
                 --binary $<TARGET_FILE:gototarn_soak>
                 --project ${CMAKE_BINARY_DIR}/soak-root
                 --source ${CMAKE_SOURCE_DIR})
set_tests_properties(soak.concurrent_passes PROPERTIES RESOURCE_LOCK soak_root LABELS soak
                     TIMEOUT 900 COST 60)

# The same with real answers: the soak build's hosts are a local port where the script serves
# HTTPS under an authority it makes in the path that build trusts.
add_test(NAME soak.real_answers
         COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/soak/soak.py
                 --binary $<TARGET_FILE:gototarn_soak>
                 --project ${CMAKE_BINARY_DIR}/soak-root
                 --source ${CMAKE_SOURCE_DIR}
                 --serve ${TARN_SOAK_PORT} --pki ${CMAKE_BINARY_DIR}/soak-pki)
set_tests_properties(soak.real_answers PROPERTIES RESOURCE_LOCK soak_root LABELS soak
                     TIMEOUT 900 COST 60 SKIP_RETURN_CODE 77)
