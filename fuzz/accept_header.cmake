add_fuzz_target(accept_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/accept_header.cpp LIBS platform_graphql)
