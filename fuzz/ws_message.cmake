add_fuzz_target(ws_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/ws_message.cpp LIBS platform_graphql_websocket)
