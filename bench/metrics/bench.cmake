add_executable(bench_metrics ${CMAKE_CURRENT_LIST_DIR}/observe_bench.cpp)
target_link_libraries(bench_metrics PRIVATE platform_http platform_metrics benchmark::benchmark)
