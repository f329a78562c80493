absensi_test(test_admin SOURCES ${CMAKE_CURRENT_LIST_DIR}/admin_test.cpp LIBS server_admin tests_support)
