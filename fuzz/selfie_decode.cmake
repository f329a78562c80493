add_fuzz_target(selfie_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/selfie_decode.cpp LIBS internal_transabsensi platform_encoding)
