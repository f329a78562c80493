#pragma once
// What the endpoint needs of a schema's executable form: the schema to validate against, the
// per-field complexity hook, which fields call resolvers (for the endpoint's cost limit), and the
// execution of one prepared operation.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/graphql/execution/executor.h"
#include "platform/graphql/schema/schema.h"
#include "platform/graphql/value/json_value.h"

namespace platform::graphql::execution {

// One response of an operation: its data as JSON text; the errors stay in the request's list.
struct Response {
  std::string data;
};

class ExecutableSchema {
 public:
  virtual ~ExecutableSchema() = default;
  virtual const schema::Schema& Schema() const = 0;
  // The cost of type.field for a child complexity and raw arguments, and whether one is defined.
  virtual std::pair<int64_t, bool> Complexity(std::string_view type, std::string_view field, int64_t child,
                                              const JsonObject& raw_args) const = 0;
  // Executes the operation as a coroutine on the calling one's event loop.
  virtual boost::asio::awaitable<Response> Exec(RequestContext& request) const = 0;
  // The same on the calling thread, for an operation whose root fields call no resolver.
  virtual Response ExecInline(RequestContext& request) const = 0;
  // Whether selecting the field calls a resolver: the unit of the endpoint's per-operation cost
  // limit. By default the fields of the root operation types apart from __typename, __schema
  // and __type.
  virtual bool CallsResolver(const schema::Field& field) const;
};

// Dispatch by operation type: a query runs its root fields concurrently, a mutation one after
// another; anything else answers data null and "unsupported GraphQL operation".
boost::asio::awaitable<Response> ExecOperation(const FieldTable& table, RequestContext& request, const void* resolvers);
// The same for a query whose root fields have no coroutine (see Executor::ExecuteRootInline).
Response ExecOperationInline(const FieldTable& table, RequestContext& request, const void* resolvers);

}  // namespace platform::graphql::execution
