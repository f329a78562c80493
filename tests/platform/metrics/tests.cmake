absensi_test(test_platform_metrics SOURCES ${CMAKE_CURRENT_LIST_DIR}/metrics_test.cpp LIBS platform_metrics)
