absensi_test(test_graphql_codegen SOURCES ${CMAKE_CURRENT_LIST_DIR}/codegen_test.cpp LIBS platform_graphql_codegen)
