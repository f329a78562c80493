#pragma once
// The cost of an operation: how many resolver calls it makes, counted before it runs so that one
// request cannot make an unbounded number of them (thousands of aliases of one field).
//
// Fields are grouped by response key as execution groups them: fragments expanded (each once per
// selection set), aliases apart, @skip/@include applied. Each grouped field that calls a resolver
// counts one; a field below a list counts once, not once per element. Under an interface or a
// union every type condition is taken to apply, so the count is an upper bound there.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/graphql/language/ast.h"
#include "platform/graphql/schema/schema.h"
#include "platform/graphql/value/json_value.h"

namespace platform::graphql::validation {

// Whether selecting the field calls a resolver.
using CallsResolverFunc = std::function<bool(const schema::Field&)>;

// The answer of Count without variables when a @skip or @include condition is a variable.
inline constexpr int64_t kCostDependsOnVariables = -1;

// Built once per schema; read-only afterwards, so any number of threads may count at once.
class CostCounter {
 public:
  CostCounter(const schema::Schema& schema, CallsResolverFunc calls_resolver);

  // The resolver calls of `operation` in `document` (which passed validation), counted no
  // further than limit + 1. With `variables` null, kCostDependsOnVariables when a @skip or
  // @include condition is a variable; otherwise conditions read the coerced variables. A
  // document too intricate to count within a work budget counts limit + 1.
  int64_t Count(const ast::Document& document, const ast::OperationDefinition& operation, const JsonObject* variables,
                int64_t limit) const;

 private:
  friend class CostWalk;
  const schema::Schema& schema_;
  CallsResolverFunc calls_resolver_;
  // By type id: whether a selection below a field of this type can reach a resolver call, so
  // counting never walks sub-selections that cannot add to the cost.
  std::vector<bool> reaches_;
};

}  // namespace platform::graphql::validation
