add_fuzz_target(http_date SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_date.cpp LIBS platform_http)
