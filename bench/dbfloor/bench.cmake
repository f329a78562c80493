# The database floor: the scenarios' statements on the server's own client, without the server.
add_executable(bench_dbfloor ${CMAKE_CURRENT_LIST_DIR}/dbfloor.cpp)
target_link_libraries(bench_dbfloor PRIVATE platform_sql)
# GCC 12 pairs a coroutine frame's inlined aligned_alloc with the frame's own operator delete and
# warns; asio allocates and frees the frame through matching calls.
target_compile_options(bench_dbfloor PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
