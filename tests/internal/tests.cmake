absensi_test(test_internal_dependencies SOURCES ${CMAKE_CURRENT_LIST_DIR}/dependencies_test.cpp
  LIBS internal_dependencies pkg_config)
