# Validation speed of the GraphQL kit; bench/graphql/validate_run.sh sets it beside the reference.
add_executable(bench_graphql_validate ${CMAKE_CURRENT_LIST_DIR}/validate_bench.cpp)
target_link_libraries(bench_graphql_validate
  PRIVATE platform_graphql_validation graph_executable_schema benchmark::benchmark)
target_compile_definitions(bench_graphql_validate PRIVATE ABSENSI_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
