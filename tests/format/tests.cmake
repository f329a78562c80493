# The C++ sources as the committed .clang-format lays them out (scripts/format.sh fixes them).
add_test(NAME test_format COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/format.sh --check)
set_tests_properties(test_format PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
