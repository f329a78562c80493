# Validation rules (one per file under rules/), request preparation and variable coercion.
file(GLOB GRAPHQL_VALIDATION_RULES ${CMAKE_CURRENT_LIST_DIR}/rules/*.cpp)
list(APPEND GRAPHQL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suggestions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/validate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prepare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/variables.cpp
  ${GRAPHQL_VALIDATION_RULES})
