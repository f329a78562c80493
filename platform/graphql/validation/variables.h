#pragma once
// Coercion of the request's variables against an operation's variable definitions: defaults for
// missing ones, required ones present and not null, every value fitting its type. The first
// failure gives one error whose path is "variable", the variable's name and the place inside the
// value, with the code GRAPHQL_VALIDATION_FAILED.
//
// Coerced values are JSON in the shape the executor reads: Int as a decimal number, Float as the
// number's text, String/ID/enum as strings, input objects with their defaults filled in. A JSON
// number given for a String (or an integral one for an ID) is taken as its literal text, so a
// String variable given 12.50 holds the five characters "12.50".
#include <optional>

#include "platform/graphql/error.h"
#include "platform/graphql/language/ast.h"
#include "platform/graphql/schema/schema.h"
#include "platform/graphql/value/json_value.h"

namespace platform::graphql::validation {

struct CoercedVariables {
  JsonObject values;  // in definition order; a variable without value and default is absent
  std::optional<GraphQLError> error;
};

// suggestions: whether messages may end in " Did you mean …?" (see ValidateOptions).
CoercedVariables CoerceVariableValues(const schema::Schema& schema, const ast::OperationDefinition& operation,
                                      const JsonObject& inputs, bool suggestions = true);
// The same, taking `inputs` over: texts move into the coerced values instead of being copied.
CoercedVariables CoerceVariableValues(const schema::Schema& schema, const ast::OperationDefinition& operation,
                                      JsonObject&& inputs, bool suggestions = true);

}  // namespace platform::graphql::validation
