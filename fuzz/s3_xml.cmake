add_fuzz_target(s3_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/s3_xml.cpp LIBS platform_s3)
