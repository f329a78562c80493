absensi_test(test_platform_sql SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_test.cpp LIBS platform_sql tests_support)
