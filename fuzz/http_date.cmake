add_fuzz_target(http_date SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_date.cpp
                ${CMAKE_SOURCE_DIR}/platform/http/httpdate.cpp ${CMAKE_SOURCE_DIR}/platform/http/conditional.cpp)
