# File sending pieces of platform_http: content sniffing, types by extension, ranges,
# conditional requests, HTTP dates and the file sender itself.
list(APPEND PLATFORM_HTTP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sniff.cpp)
