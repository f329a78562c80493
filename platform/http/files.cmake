# File sending pieces of platform_http: content sniffing, types by extension, ranges,
# conditional requests, HTTP dates and the file sender itself.
list(APPEND PLATFORM_HTTP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sniff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/range.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httpdate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conditional.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fileserver.cpp ${CMAKE_CURRENT_LIST_DIR}/fileserver_beneath.cpp)
