# The file sender.
absensi_test(test_platform_http_files_parts SOURCES ${CMAKE_CURRENT_LIST_DIR}/parts_test.cpp LIBS platform_http)
absensi_test(test_platform_http_fileserver SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileserver_test.cpp LIBS platform_http)
absensi_test(test_platform_http_fileserver_beneath SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileserver_beneath_test.cpp
             LIBS platform_http)
