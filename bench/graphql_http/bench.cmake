add_executable(bench_graphql_endpoint ${CMAKE_CURRENT_LIST_DIR}/endpoint_bench.cpp)
target_link_libraries(bench_graphql_endpoint
  PRIVATE graph_executable_schema platform_graphql_transport platform_http benchmark::benchmark)
# The fixed-rate load client used by bench/graphql_http/run.sh.
add_executable(rate_load ${CMAKE_CURRENT_LIST_DIR}/rate_load.cpp)
target_link_libraries(rate_load PRIVATE Boost::headers Threads::Threads)
set_target_properties(rate_load PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
