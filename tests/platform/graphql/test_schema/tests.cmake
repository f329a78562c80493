# A schema of the GraphQL kit's own tests with its generated bindings and a resolver root that
# answers from memory (a library, not a test): the kit's tests never reach the API's schema.
add_library(tests_graphql_schema ${CMAKE_CURRENT_LIST_DIR}/resolvers.cpp)
graphql_codegen_target(tests_graphql_schema ${CMAKE_CURRENT_BINARY_DIR}/test_schema
  SCHEMAS tests/platform/graphql/test_schema/echo.graphqls
  RECORDS Reply=test_schema::Reply
  RECORD_HEADERS tests/platform/graphql/test_schema/records.h
  NAMESPACE test_schema::generated
  HEADER tests/platform/graphql/test_schema/generated.h)
target_link_libraries(tests_graphql_schema PUBLIC absensi_headers)
