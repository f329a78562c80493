add_executable(bench_sql ${CMAKE_CURRENT_LIST_DIR}/sql_bench.cpp)
target_link_libraries(bench_sql PRIVATE platform_sql tests_support benchmark::benchmark)
target_compile_definitions(bench_sql PRIVATE ABSENSI_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
