# cmake -DDOC=CONTRIBUTING.md -DBINDINGS=DIR -P quoted_error.cmake
# Fails unless every "generated.h: error: static assertion failed: MESSAGE" line of DOC (or
# generated.cpp) quotes a MESSAGE that the file of that name below DIR holds.
file(READ ${DOC} doc)
string(REGEX MATCHALL "generated\\.(h|cpp): error: static assertion failed: [^\n]+" quotes "${doc}")
if(NOT quotes)
  message(FATAL_ERROR "${DOC} quotes no error of the generated files")
endif()
foreach(quote ${quotes})
  string(REGEX MATCH "^generated\\.(h|cpp): error: static assertion failed: (.+)$" _ "${quote}")
  set(file ${BINDINGS}/generated.${CMAKE_MATCH_1})
  set(message "${CMAKE_MATCH_2}")
  file(READ ${file} text)
  string(FIND "${text}" "\"${message}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} does not write the error ${DOC} quotes: ${message}")
  endif()
endforeach()
