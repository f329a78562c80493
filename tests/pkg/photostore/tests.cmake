# Against the run's object store (TEST_S3_*; skipped without), and gateways of its own (TEST_S3_DIR).
absensi_test(test_pkg_photostore SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_test.cpp ${CMAKE_CURRENT_LIST_DIR}/upload_test.cpp
             LIBS pkg_photostore pkg_config tests_support)
