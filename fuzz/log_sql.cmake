add_fuzz_target(log_sql SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_sql.cpp LIBS pkg_database platform_log Boost::json)
