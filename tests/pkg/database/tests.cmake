absensi_test(test_pkg_database SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_test.cpp LIBS pkg_database pkg_config tests_support Boost::json)
absensi_test(test_db_schema SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema_test.cpp LIBS platform_sql tests_support)
