add_fuzz_target(graphql_validate SOURCES ${CMAKE_CURRENT_LIST_DIR}/graphql_validate.cpp
                LIBS platform_graphql_validation graph_executable_schema)
