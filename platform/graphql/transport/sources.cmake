list(APPEND GRAPHQL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multipart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trusted.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp)
list(APPEND GRAPHQL_LIBS platform_http Boost::url)
include(${CMAKE_CURRENT_LIST_DIR}/websocket.cmake OPTIONAL)
