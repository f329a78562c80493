absensi_test(test_internal_staff
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/staff_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pem_test.cpp
             LIBS internal_staff tests_support)
