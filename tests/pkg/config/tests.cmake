absensi_test(test_pkg_config SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp LIBS pkg_config)
absensi_test(test_pkg_config_watch SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch_test.cpp LIBS pkg_config)
absensi_test(test_pkg_config_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp LIBS pkg_config)
