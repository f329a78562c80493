add_fuzz_target(client_address SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_address.cpp LIBS platform_http)
