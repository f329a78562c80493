#pragma once
// Introspection as ordinary schema: __Schema, __Type, __Field, __InputValue, __EnumValue and
// __Directive are object types whose field functions read the built schema, executed by the
// same machinery as every other type. Records: const schema::Schema*, const schema::Type*, ...
#include "platform/graphql/execution/executor.h"

namespace platform::graphql::introspection {

// Binds the fields of the introspection types and the root fields __schema and __type.
void Bind(execution::FieldTable& table);

// The marshallers of the introspection objects (the field's sub-selection over the record).
bool ___Schema(execution::Executor& ex, const execution::FieldContext& fc, const schema::Schema* s, std::string& out);
bool ___Type(execution::Executor& ex, const execution::FieldContext& fc, const schema::Type* t, std::string& out);

}  // namespace platform::graphql::introspection
