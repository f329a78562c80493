absensi_test(test_graph_bindings SOURCES ${CMAKE_CURRENT_LIST_DIR}/bindings_test.cpp
  LIBS graph_executable_schema graph_resolver pkg_auth platform_http)
absensi_test(test_graph_schema SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema_test.cpp
  LIBS graph_executable_schema platform_graphql_validation)
