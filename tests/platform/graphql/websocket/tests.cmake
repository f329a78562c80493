absensi_test(test_graphql_websocket SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_test.cpp
             LIBS platform_graphql_websocket graph_executable_schema graph_resolver)
