# Runs the server binary as a child process.
absensi_test(test_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp LIBS platform_http tests_support Boost::json)
target_compile_definitions(test_server PRIVATE SERVER_BINARY="$<TARGET_FILE:server>")
add_dependencies(test_server server)

# 10,000 requests in flight over a frozen database: few threads, bounded memory, prompt errors, recovery.
add_test(NAME test_server_stalled_db COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/stalled_db_test.py $<TARGET_FILE:server> ${CMAKE_SOURCE_DIR})
set_tests_properties(test_server_stalled_db PROPERTIES TIMEOUT 120)
