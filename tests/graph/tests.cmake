absensi_test(test_graph_generated SOURCES ${CMAKE_CURRENT_LIST_DIR}/generated_test.cpp
  LIBS graph_generated graph_resolver pkg_auth platform_http)
