absensi_test(test_admin SOURCES ${CMAKE_CURRENT_LIST_DIR}/admin_test.cpp LIBS app_admin tests_support)
# Runs the server binary and a Prometheus server as child processes.
absensi_test(test_admin_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/admin_process_test.cpp LIBS platform_http Boost::json)
target_compile_definitions(test_admin_process PRIVATE SERVER_BINARY="$<TARGET_FILE:server>"
                           SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(test_admin_process server)

# The server's command line, run as a child process.
add_test(NAME test_server_cli
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli_test.sh $<TARGET_FILE:server> ${CMAKE_SOURCE_DIR})
set_tests_properties(test_server_cli PROPERTIES TIMEOUT 120 LABELS db)

# The photo route runs in the real server process, which needs a database to start.
absensi_test(test_photo_route SOURCES ${CMAKE_CURRENT_LIST_DIR}/photo_route_test.cpp
             LIBS tests_support internal_transabsensi pkg_database Boost::headers)
target_compile_definitions(test_photo_route PRIVATE SERVER_BINARY="$<TARGET_FILE:server>")
add_dependencies(test_photo_route server)

# The routes and middleware the process serves, built in process.
absensi_test(test_app_routes SOURCES ${CMAKE_CURRENT_LIST_DIR}/routes_test.cpp LIBS app_lib)

# exposeInternalErrors over the routes as the process builds them, with a real database.
absensi_test(test_app_internal_errors SOURCES ${CMAKE_CURRENT_LIST_DIR}/internal_errors_test.cpp
             LIBS app_lib tests_support pkg_jwt Boost::json)

# The build's check of the IDE page's files against their integrity hashes, on a fixture.
add_test(NAME test_ide_files_check COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ide_files_check_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(test_ide_files_check PROPERTIES TIMEOUT 60)

# Notifications to the service manager without one (the process test has one).
absensi_test(test_app_notify SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_test.cpp LIBS app_lib)

# The keys the process knows against the README's settings table.
absensi_test(test_known_keys SOURCES ${CMAKE_CURRENT_LIST_DIR}/known_keys_test.cpp LIBS app_lib)
