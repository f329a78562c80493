absensi_test(graphql_validation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/validation_test.cpp
  LIBS platform_graphql_validation)
absensi_test(graphql_variables_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/variables_test.cpp
  LIBS platform_graphql_validation)
