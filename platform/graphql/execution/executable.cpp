/*
 * Chooses the root type for an operation and hands it to an executor, either as a coroutine or
 * directly on the calling thread. Both entry points share the choice of root and the answer for
 * unsupported operations. Table, request and resolvers are passed by reference or pointer and must
 * outlive the execution, including the time a coroutine is suspended.
 */
#include "platform/graphql/execution/executable.h"

namespace platform::graphql::execution {

// The introspection names are ruled out first, since they can be selected on a root type without
// running a resolver. Fields of other types are told apart by their parent.
bool ExecutableSchema::CallsResolver(const schema::Field& field) const {
  if (field.name == "__typename" || field.name == "__schema" || field.name == "__type") return false;
  const schema::Schema& s = Schema();
  const schema::Type* parent = field.parent;
  return parent != nullptr && (parent == s.QueryType() || parent == s.MutationType() || parent == s.SubscriptionType());
}

namespace {

// The root type the operation runs on, null for one that is not supported.
const schema::Type* RootOf(const schema::Schema& schema, const RequestContext& request, bool& concurrent) {
  // A missing operation ends as unsupported, and so does a schema without the matching root type,
  // as both give a null root.
  const ast::OperationDefinition* op = request.operation->operation;
  concurrent = false;
  if (op != nullptr && op->operation == ast::OperationType::Query) {
    concurrent = true;
    return schema.QueryType();
  }
  if (op != nullptr && op->operation == ast::OperationType::Mutation) return schema.MutationType();
  return nullptr;
}

Response Unsupported(RequestContext& request) {
  request.errors->Add(GraphQLError("unsupported GraphQL operation"));
  return Response{"null"};
}

}  // namespace

boost::asio::awaitable<Response> ExecOperation(const FieldTable& table, RequestContext& request,
                                               const void* resolvers) {
  bool concurrent = false;
  const schema::Type* root = RootOf(table.schema(), request, concurrent);
  if (root == nullptr) co_return Unsupported(request);
  Executor ex(table, request, resolvers);
  std::string data = co_await ex.ExecuteRoot(root, concurrent);
  co_return Response{std::move(data)};
}

Response ExecOperationInline(const FieldTable& table, RequestContext& request, const void* resolvers) {
  bool concurrent = false;
  const schema::Type* root = RootOf(table.schema(), request, concurrent);
  if (root == nullptr) return Unsupported(request);
  // Mutations are refused here even when none of their fields would wait; concurrent is true only
  // for queries.
  if (!concurrent) throw std::logic_error("a mutation needs a coroutine");
  Executor ex(table, request, resolvers);
  return Response{ex.ExecuteRootInline(root)};
}

}  // namespace platform::graphql::execution
