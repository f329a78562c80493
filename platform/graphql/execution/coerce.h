#pragma once
// Input conversions of the built-in scalars, and argument coercion helpers for field bindings.
// Validation refuses ill-typed values before execution, so these failures are guards.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/error/error.h"
#include "platform/graphql/execution/executor.h"
#include "platform/graphql/value/json_value.h"

namespace platform::graphql::execution {

// A text unchanged; a JSON number as its literal text (12.50 stays the five characters 12.50).
MaybeError UnmarshalString(const JsonValue& value, std::string& out);
// A text unchanged; a number (integer literal or JSON number) as its text.
MaybeError UnmarshalID(const JsonValue& value, std::string& out);
// A whole number in the signed 64-bit range.
MaybeError UnmarshalInt(const JsonValue& value, int64_t& out);
MaybeError UnmarshalBoolean(const JsonValue& value, bool& out);

// Argument i of the field's definition from the raw arguments, converted. On failure the error
// is recorded at the field's path followed by the argument's name and false is returned.
// A required text that is missing becomes the empty text; an optional one, or null, absent.
bool ArgString(Executor& ex, const FieldContext& fc, const RawArguments& raw, size_t i, std::string& out);
bool ArgID(Executor& ex, const FieldContext& fc, const RawArguments& raw, size_t i, std::string& out);
bool ArgOptString(Executor& ex, const FieldContext& fc, const RawArguments& raw, size_t i,
                  std::optional<std::string>& out);
bool ArgOptInt(Executor& ex, const FieldContext& fc, const RawArguments& raw, size_t i, std::optional<int64_t>& out);
bool ArgBool(Executor& ex, const FieldContext& fc, const RawArguments& raw, size_t i, bool& out);

}  // namespace platform::graphql::execution
