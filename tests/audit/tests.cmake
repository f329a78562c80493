# The graphql-http package's GraphQL-over-HTTP server audits against the server binary; the npm
# packages of package-lock.json are installed into the build tree at test time.
add_test(NAME test_http_audit
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run.sh $<TARGET_FILE:server> ${CMAKE_CURRENT_BINARY_DIR}/audit)
set_tests_properties(test_http_audit PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 LABELS audit)
