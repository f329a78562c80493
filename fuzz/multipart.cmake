add_fuzz_target(multipart SOURCES ${CMAKE_CURRENT_LIST_DIR}/multipart.cpp LIBS platform_graphql_transport)
