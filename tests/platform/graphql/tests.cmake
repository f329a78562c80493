absensi_test(test_graphql_error SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_test.cpp LIBS platform_graphql_error)
