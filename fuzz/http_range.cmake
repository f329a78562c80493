add_fuzz_target(http_range SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_range.cpp LIBS platform_http)
