add_executable(bench_services_token ${CMAKE_CURRENT_LIST_DIR}/token_bench.cpp)
target_link_libraries(bench_services_token PRIVATE pkg_jwt pkg_auth benchmark::benchmark)

add_executable(bench_services_db ${CMAKE_CURRENT_LIST_DIR}/services_bench.cpp)
target_link_libraries(bench_services_db PRIVATE internal_staff internal_transabsensi tests_support benchmark::benchmark)
