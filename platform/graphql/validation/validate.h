#pragma once
// Validation of an executable document against a schema: every rule of section 5 of the GraphQL
// specification (October 2021 edition), in one walk, with the messages of the JavaScript
// reference implementation. Each error carries its locations and the code
// GRAPHQL_VALIDATION_FAILED. Safe to call from any number of threads at once (no shared state).
#include <cstddef>

#include "platform/graphql/error.h"
#include "platform/graphql/language/ast.h"
#include "platform/graphql/schema/schema.h"

namespace platform::graphql::validation {

struct ValidateOptions {
  // After this many errors one more error says the limit was reached, and validation stops.
  std::size_t max_errors = 100;
  // " Did you mean …?" after messages; off where the schema is not to be disclosed (no
  // introspection), as the suggestions name its fields, arguments, types and enum values.
  bool suggestions = true;
};

ErrorList Validate(const schema::Schema& schema, const ast::Document& document, const ValidateOptions& options = {});

}  // namespace platform::graphql::validation
