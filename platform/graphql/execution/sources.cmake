list(APPEND GRAPHQL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/executor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coerce.cpp
  ${CMAKE_CURRENT_LIST_DIR}/executable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recover.cpp)
# Stack traces with function names and lines for trapped faults.
list(APPEND GRAPHQL_LIBS boost_stacktrace_backtrace dl)
