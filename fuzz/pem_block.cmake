add_fuzz_target(pem_block SOURCES ${CMAKE_CURRENT_LIST_DIR}/pem_block.cpp LIBS internal_staff)
