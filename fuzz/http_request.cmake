add_fuzz_target(http_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_request.cpp LIBS platform_http)
