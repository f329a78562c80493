# The file sender and the photo route. They need the real platform_http library, which may still
# be a placeholder while the server lands.
get_target_property(_files_http_type platform_http TYPE)
if(NOT _files_http_type STREQUAL "INTERFACE_LIBRARY")
  absensi_test(test_platform_http_files_parts SOURCES ${CMAKE_CURRENT_LIST_DIR}/parts_test.cpp LIBS platform_http)
  absensi_test(test_platform_http_fileserver SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileserver_test.cpp LIBS platform_http)
endif()
