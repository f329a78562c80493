add_executable(bench_http ${CMAKE_CURRENT_LIST_DIR}/router_bench.cpp)
target_link_libraries(bench_http PRIVATE platform_http benchmark::benchmark)
