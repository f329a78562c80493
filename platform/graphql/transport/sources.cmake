list(APPEND GRAPHQL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multipart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport_metrics.cpp)
list(APPEND GRAPHQL_LIBS platform_http platform_metrics Boost::url)
include(${CMAKE_CURRENT_LIST_DIR}/websocket.cmake OPTIONAL)
