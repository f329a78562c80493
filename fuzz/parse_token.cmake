add_fuzz_target(parse_token SOURCES ${CMAKE_CURRENT_LIST_DIR}/parse_token.cpp LIBS pkg_jwt)
