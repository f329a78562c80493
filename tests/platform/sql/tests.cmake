absensi_test(test_platform_sql SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_test.cpp ${CMAKE_CURRENT_LIST_DIR}/async_test.cpp
             LIBS platform_sql tests_support)
absensi_test(test_platform_sql_frozen SOURCES ${CMAKE_CURRENT_LIST_DIR}/frozen_test.cpp LIBS platform_sql)
absensi_test(test_platform_sql_metrics SOURCES ${CMAKE_CURRENT_LIST_DIR}/metrics_test.cpp
             LIBS platform_sql platform_metrics tests_support)
