# The files in deploy/, checked with the tools that read them: systemd-analyze, nginx, logrotate.
add_test(NAME test_deploy_systemd
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/systemd_test.sh $<TARGET_FILE:server> ${CMAKE_SOURCE_DIR})
add_test(NAME test_deploy_proxy
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/proxy_test.sh $<TARGET_FILE:server> ${CMAKE_SOURCE_DIR})
add_test(NAME test_deploy_logrotate
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/logrotate_test.sh $<TARGET_FILE:server> ${CMAKE_SOURCE_DIR})
set_tests_properties(test_deploy_systemd test_deploy_proxy test_deploy_logrotate PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 120)
set_tests_properties(test_deploy_proxy test_deploy_logrotate PROPERTIES LABELS db)
# The shipped Prometheus rules: well-formed, and each alert fires on synthetic series where it must
# and stays quiet where it must not.
add_test(NAME test_deploy_prometheus_rules
  COMMAND promtool test rules absensi_rules_test.yml
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(test_deploy_prometheus_rules PROPERTIES TIMEOUT 60)
