#pragma once
// The endpoint's counts in the default registry: graphql_operations_total{operation, outcome},
// websocket_connections (open now), websocket_connections_total, websocket_operations_total.
#include <string_view>

#include "platform/graphql/language/ast.h"

namespace platform::graphql::transport {

enum class Outcome {
  kData,          // executed without errors
  kFieldErrors,   // executed, with errors at fields
  kRequestError,  // not executed (parse, validation, variables, limits) or a fault
};

// The label of an operation: its first root field's name when that is a field of the schema
// (a validated operation names only such fields, and the __ fields), else "other"; so the label
// takes only the schema's root field names.
std::string_view OperationLabel(const ast::OperationDefinition* operation);

void CountOperation(const ast::OperationDefinition* operation, Outcome outcome);

// +1 when a websocket connection opens, -1 when it ends.
void CountWebsocketConnection(int delta);
void CountWebsocketOperation();

}  // namespace platform::graphql::transport
