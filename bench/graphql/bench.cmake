# Parse speed of the GraphQL kit; bench/graphql/run.sh sets it beside the reference implementation.
add_executable(bench_graphql_parse ${CMAKE_CURRENT_LIST_DIR}/parse_bench.cpp)
target_link_libraries(bench_graphql_parse PRIVATE platform_graphql_language benchmark::benchmark)
target_compile_definitions(bench_graphql_parse PRIVATE ABSENSI_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
