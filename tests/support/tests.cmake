# Shared test helpers (a library, not a test): a fresh database per fixture.
add_library(tests_support STATIC ${CMAKE_CURRENT_LIST_DIR}/testdb.cpp)
target_link_libraries(tests_support PUBLIC platform_sql pkg_photostore PkgConfig::MARIADB absensi_headers)
target_compile_definitions(tests_support PRIVATE ABSENSI_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
