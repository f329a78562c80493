# CONTRIBUTING.md's "Adding a field" applied to a copy of the files it names and compiled, with the
# bindings generated from its schema change, in every build: the walk cannot drift from the code.
include(${CMAKE_CURRENT_LIST_DIR}/walk.cmake)
set(walk_dir ${CMAKE_CURRENT_BINARY_DIR}/contributing_walk)
contributing_walk(${CMAKE_SOURCE_DIR}/CONTRIBUTING.md "Adding a field" ${walk_dir}/tree walk_sources)
add_library(contributing_walk OBJECT ${walk_sources})
graphql_codegen_target(contributing_walk ${walk_dir}/bindings ${GRAPH_BINDINGS} OVERLAY ${walk_dir}/tree)
# The changed copies come before the tree they shadow.
target_include_directories(contributing_walk BEFORE PRIVATE ${walk_dir}/tree)
target_link_libraries(contributing_walk PRIVATE internal_services pkg_auth tests_support GTest::gtest absensi_headers)

# The build errors the walk quotes are the ones the generator writes.
add_test(NAME test_contributing_walk
         COMMAND ${CMAKE_COMMAND} -DDOC=${CMAKE_SOURCE_DIR}/CONTRIBUTING.md
                 -DBINDINGS=${walk_dir}/bindings/graph/generated -P ${CMAKE_CURRENT_LIST_DIR}/quoted_error.cmake)
