absensi_test(test_platform_metrics SOURCES ${CMAKE_CURRENT_LIST_DIR}/metrics_test.cpp LIBS platform_metrics)
absensi_test(test_platform_sql_metrics SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_metrics_test.cpp
             LIBS platform_sql platform_metrics tests_support)
