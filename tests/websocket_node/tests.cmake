# The websocket transport with the ws package's client against the server binary; the npm packages
# of package-lock.json are installed into the build tree at test time.
add_test(NAME test_websocket_node
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run.sh $<TARGET_FILE:server> ${CMAKE_CURRENT_BINARY_DIR}/websocket_node)
set_tests_properties(test_websocket_node PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS db)
