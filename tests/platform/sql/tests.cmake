absensi_test(test_platform_sql SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_test.cpp ${CMAKE_CURRENT_LIST_DIR}/async_test.cpp
             LIBS platform_sql tests_support)
absensi_test(test_platform_sql_frozen SOURCES ${CMAKE_CURRENT_LIST_DIR}/frozen_test.cpp LIBS platform_sql)
