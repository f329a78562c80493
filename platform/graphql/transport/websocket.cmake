# GraphQL over websocket: the message codec and the connection handling.
list(APPEND GRAPHQL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/websocket_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/websocket.cpp)
