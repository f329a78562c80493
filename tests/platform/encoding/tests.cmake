absensi_test(test_platform_encoding
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp ${CMAKE_CURRENT_LIST_DIR}/json_string_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/shorten_test.cpp
             LIBS platform_encoding)
