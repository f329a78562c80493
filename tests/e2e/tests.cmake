absensi_test(test_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_test.cpp
  LIBS graph_executable_schema graph_resolver pkg_auth pkg_database platform_graphql_transport platform_http tests_support Boost::json
  LABELS db)
