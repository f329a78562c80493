absensi_test(test_ratelimit SOURCES ${CMAKE_CURRENT_LIST_DIR}/token_bucket_test.cpp LIBS platform_ratelimit)
