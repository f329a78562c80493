absensi_test(test_graphql_language
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parser_test.cpp ${CMAKE_CURRENT_LIST_DIR}/printer_test.cpp
  LIBS platform_graphql_language)
