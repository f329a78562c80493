absensi_test(test_graphql_execution SOURCES ${CMAKE_CURRENT_LIST_DIR}/executor_test.cpp LIBS platform_graphql)
