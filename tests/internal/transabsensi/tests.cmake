absensi_test(test_internal_transabsensi
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/check_distance_test.cpp ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/check_time_attendance_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/idempotency_test.cpp
             LIBS internal_transabsensi tests_support)
