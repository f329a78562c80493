absensi_test(test_graphql_codegen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codegen_test.cpp ${CMAKE_SOURCE_DIR}/platform/graphql/codegen/names.cpp
          ${CMAKE_SOURCE_DIR}/platform/graphql/codegen/plan.cpp ${CMAKE_SOURCE_DIR}/platform/graphql/codegen/emit.cpp
  LIBS platform_graphql_core)
