# The server's command line, run as a child process.
add_test(NAME test_server_cli
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli_test.sh $<TARGET_FILE:server> ${CMAKE_SOURCE_DIR})
set_tests_properties(test_server_cli PROPERTIES TIMEOUT 120 LABELS db)
