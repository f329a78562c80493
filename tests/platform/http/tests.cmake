absensi_test(test_platform_http_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/path_test.cpp LIBS platform_http)
absensi_test(test_platform_http_router SOURCES ${CMAKE_CURRENT_LIST_DIR}/router_test.cpp LIBS platform_http)
absensi_test(test_platform_http_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp LIBS platform_http)
absensi_test(test_platform_http_hardening SOURCES ${CMAKE_CURRENT_LIST_DIR}/hardening_test.cpp
             LIBS platform_http)
absensi_test(test_platform_http_observe SOURCES ${CMAKE_CURRENT_LIST_DIR}/observe_test.cpp LIBS platform_http Boost::json)
absensi_test(test_platform_http_client_address SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_address_test.cpp LIBS platform_http)
