add_fuzz_target(graphql_post_body SOURCES ${CMAKE_CURRENT_LIST_DIR}/graphql_post_body.cpp
                LIBS graph_executable_schema platform_graphql_transport platform_http)
