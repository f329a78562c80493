absensi_test(test_pkg_auth SOURCES ${CMAKE_CURRENT_LIST_DIR}/middleware_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_throttle_test.cpp LIBS pkg_auth)
