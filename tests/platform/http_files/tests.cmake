# The file sender and the photo route.
absensi_test(test_platform_http_files_parts SOURCES ${CMAKE_CURRENT_LIST_DIR}/parts_test.cpp LIBS platform_http)
absensi_test(test_platform_http_fileserver SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileserver_test.cpp LIBS platform_http)
absensi_test(test_platform_http_fileserver_beneath SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileserver_beneath_test.cpp
             LIBS platform_http)
# The photo route runs in the real server process, which needs a database to start.
absensi_test(test_photo_route SOURCES ${CMAKE_CURRENT_LIST_DIR}/photo_route_test.cpp
             LIBS tests_support internal_transabsensi pkg_database Boost::headers)
target_compile_definitions(test_photo_route PRIVATE SERVER_BINARY="$<TARGET_FILE:server>")
add_dependencies(test_photo_route server)
