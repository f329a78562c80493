absensi_test(test_graphql_transport SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint_test.cpp
  LIBS tests_graphql_schema platform_graphql_transport platform_graphql_cache platform_http)
absensi_test(test_graphql_websocket SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_test.cpp
             LIBS tests_graphql_schema platform_graphql_websocket platform_http)
