/*
 * Settles which operation a request runs. CheckHasOperation stops at the first operation it finds,
 * while ChooseOperation scans the definitions for a name, or counts them when no name is given.
 */
#include "platform/graphql/validation/prepare.h"

#include <string>

#include "platform/encoding/shorten.h"

namespace platform::graphql::validation {

std::optional<GraphQLError> CheckHasOperation(const ast::Document* document) {
  if (document != nullptr) {
    for (const ast::Definition* definition : document->definitions) {
      if (definition->kind == ast::Kind::OperationDefinition) return std::nullopt;
    }
  }
  GraphQLError error("no operation provided");
  error.WithCode(kCodeValidationFailed);
  return error;
}

OperationChoice ChooseOperation(const ast::Document& document, std::string_view operation_name) {
  const ast::OperationDefinition* only = nullptr;
  std::size_t count = 0;
  for (const ast::Definition* definition : document.definitions) {
    if (definition->kind != ast::Kind::OperationDefinition) continue;
    const auto* operation = ast::As<ast::OperationDefinition>(definition);
    ++count;
    only = operation;
    // A name match returns at once, so the first of two operations with the same name would win.
    if (!operation_name.empty() && operation->name.value == operation_name) return OperationChoice{operation, {}};
  }
  // only holds the last operation seen, so it is usable just when count is 1. Two operations and
  // an empty name end in the error below.
  if (operation_name.empty() && count == 1) return OperationChoice{only, {}};
  GraphQLError error("operation " + encoding::Shorten(operation_name) + " not found");
  error.WithCode(kCodeValidationFailed);
  return OperationChoice{nullptr, std::move(error)};
}

}  // namespace platform::graphql::validation
