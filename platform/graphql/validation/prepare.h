#pragma once
// Request preparation around validation: a document must hold an operation, and the operation to
// run is chosen by name. Errors carry the code GRAPHQL_VALIDATION_FAILED.
#include <optional>
#include <string_view>

#include "platform/graphql/error.h"
#include "platform/graphql/language/ast.h"

namespace platform::graphql::validation {

// "no operation provided" when the document defines no operation (also for no document at all).
std::optional<GraphQLError> CheckHasOperation(const ast::Document* document);

struct OperationChoice {
  const ast::OperationDefinition* operation = nullptr;
  std::optional<GraphQLError> error;  // set when no operation was chosen
};

// With an empty name the document's only operation; otherwise the operation of that name.
// Failing that: "operation %s not found" with the name as given (possibly empty).
OperationChoice ChooseOperation(const ast::Document& document, std::string_view operation_name);

}  // namespace platform::graphql::validation
