#pragma once
// The value of a GraphQL literal for an input type, as JSON: what a default value or an argument
// literal stands for once variables are filled in.
#include <optional>

#include "platform/graphql/language/ast.h"
#include "platform/graphql/schema/schema.h"
#include "platform/graphql/value/json_value.h"

namespace platform::graphql {

// Int gives a number in decimal, Float a number as written, String, ID and enum values a string,
// Boolean a bool, lists and input objects (with their field defaults) arrays and objects.
// A custom scalar takes the literal as it is. Variables are looked up in `variables` (none when
// null). Nothing when the literal does not fit the type or a non-null place has no value.
std::optional<JsonValue> ValueFromAst(const ast::Value& value, const schema::Type* type,
                                      const JsonObject* variables = nullptr);

// A literal without a type: numbers, strings, booleans, null, enum names as strings, lists,
// objects; variables from `variables` (null when missing).
JsonValue ValueFromAstUntyped(const ast::Value& value, const JsonObject* variables = nullptr);

}  // namespace platform::graphql
