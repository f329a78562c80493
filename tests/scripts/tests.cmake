# The cluster's ports (scripts/cluster.sh, scripts/free-port.sh), planned without starting it.
add_test(NAME test_cluster_ports COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cluster_ports_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(test_cluster_ports PROPERTIES TIMEOUT 60)
