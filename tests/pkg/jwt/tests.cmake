absensi_test(test_pkg_jwt SOURCES ${CMAKE_CURRENT_LIST_DIR}/jwt_test.cpp
             LIBS pkg_jwt platform_encoding Boost::json OpenSSL::Crypto)
