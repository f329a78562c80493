absensi_test(test_platform_offload SOURCES ${CMAKE_CURRENT_LIST_DIR}/cached_file_test.cpp LIBS platform_offload)
