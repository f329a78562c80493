absensi_test(test_graphql_schema
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema_test.cpp
  LIBS platform_graphql_schema)
