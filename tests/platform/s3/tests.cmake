absensi_test(test_platform_s3_signing SOURCES ${CMAKE_CURRENT_LIST_DIR}/sigv4_test.cpp ${CMAKE_CURRENT_LIST_DIR}/xml_test.cpp
             LIBS platform_s3)
# Against the run's object store (TEST_S3_*; skipped without), and gateways of its own (TEST_S3_DIR).
absensi_test(test_platform_s3_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp
             LIBS platform_s3 platform_metrics OpenSSL::Crypto)
