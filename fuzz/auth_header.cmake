add_fuzz_target(auth_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_header.cpp LIBS pkg_auth)
