# The IDE page in Chromium against the server binary; node and playwright-core come from npm
# (package-lock.json), installed into the build tree at test time.
add_test(NAME test_browser_ide
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run.sh $<TARGET_FILE:server> ${CMAKE_CURRENT_BINARY_DIR}/browser)
set_tests_properties(test_browser_ide PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 LABELS browser)
