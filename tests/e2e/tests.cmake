absensi_test(test_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_test.cpp
  LIBS app_lib pkg_database tests_support Boost::json
  LABELS db)
