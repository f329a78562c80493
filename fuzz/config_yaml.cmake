add_fuzz_target(config_yaml SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_yaml.cpp LIBS pkg_config)
