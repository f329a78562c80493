absensi_test(test_admin SOURCES ${CMAKE_CURRENT_LIST_DIR}/admin_test.cpp LIBS server_admin tests_support)
# Runs the server binary and a Prometheus server as child processes.
absensi_test(test_admin_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp LIBS platform_http Boost::json)
target_compile_definitions(test_admin_process PRIVATE SERVER_BINARY="$<TARGET_FILE:server>")
add_dependencies(test_admin_process server)
