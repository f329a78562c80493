absensi_test(test_platform_s3_signing SOURCES ${CMAKE_CURRENT_LIST_DIR}/sigv4_test.cpp ${CMAKE_CURRENT_LIST_DIR}/xml_test.cpp
             LIBS platform_s3)
