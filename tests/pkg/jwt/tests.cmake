absensi_test(test_pkg_jwt SOURCES ${CMAKE_CURRENT_LIST_DIR}/jwt_test.cpp ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp
             LIBS pkg_jwt Boost::json)
