add_fuzz_target(graphql_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/graphql_parse.cpp LIBS platform_graphql_core)
