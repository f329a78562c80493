absensi_test(test_graphql_codegen SOURCES ${CMAKE_CURRENT_LIST_DIR}/codegen_test.cpp LIBS platform_graphql_codegen)
absensi_test(test_graphql_codegen_bindings SOURCES ${CMAKE_CURRENT_LIST_DIR}/bindings_test.cpp
             LIBS tests_graphql_schema platform_graphql_transport)
