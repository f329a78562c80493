# Runs the server binary as a child process.
absensi_test(test_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp LIBS platform_http)
target_compile_definitions(test_server PRIVATE SERVER_BINARY="$<TARGET_FILE:server>")
add_dependencies(test_server server)
