absensi_test(test_graphql_transport SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint_test.cpp
  LIBS graph_generated platform_graphql platform_http)
