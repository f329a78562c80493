#include "platform/graphql/execution/executable.h"

namespace platform::graphql::execution {

bool ExecutableSchema::CallsResolver(const schema::Field& field) const {
  if (field.name == "__typename" || field.name == "__schema" || field.name == "__type") return false;
  const schema::Schema& s = Schema();
  const schema::Type* parent = field.parent;
  return parent != nullptr &&
         (parent == s.QueryType() || parent == s.MutationType() || parent == s.SubscriptionType());
}

ResponseHandler ExecOperation(const FieldTable& table, RequestContext& request, const void* resolvers) {
  const schema::Schema& schema = table.schema();
  const ast::OperationDefinition* op = request.operation->operation;
  const schema::Type* root = nullptr;
  bool concurrent = false;
  if (op != nullptr && op->operation == ast::OperationType::Query) {
    root = schema.QueryType();
    concurrent = true;
  } else if (op != nullptr && op->operation == ast::OperationType::Mutation) {
    root = schema.MutationType();
  }
  auto done = std::make_shared<bool>(false);
  if (root == nullptr) {
    return [&request, done]() -> std::optional<Response> {
      if (*done) return std::nullopt;
      *done = true;
      request.errors->Add(GraphQLError("unsupported GraphQL operation"));
      return Response{"null"};
    };
  }
  return [&table, &request, resolvers, root, concurrent, done]() -> std::optional<Response> {
    if (*done) return std::nullopt;
    *done = true;
    Executor ex(table, request, resolvers);
    return Response{ex.ExecuteRoot(root, concurrent)};
  };
}

}  // namespace platform::graphql::execution
