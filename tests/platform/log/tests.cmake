absensi_test(test_platform_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp LIBS platform_log Boost::json)
absensi_test(test_platform_log_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_file_test.cpp LIBS platform_log)
