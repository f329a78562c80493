# JSON values of requests and literal values of documents.
list(APPEND GRAPHQL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/json_value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value_from_ast.cpp)
