#pragma once
// A resolver root for echo.graphqls that answers at once, without I/O: echo hands its arguments
// back (the text "fail" fails with "refused: fail"), shout is always refused with "shout refused".
// Calls are counted with relaxed atomics, read once the requests are answered.
#include <atomic>
#include <memory>

#include "tests/platform/graphql/test_schema/generated.h"

namespace test_schema {

class Root : public generated::ResolverRoot {
 public:
  std::unique_ptr<generated::QueryResolver> Query() const override;
  std::unique_ptr<generated::MutationResolver> Mutation() const override;

  mutable std::atomic<int> queries{0};
  mutable std::atomic<int> mutations{0};
};

// The executable schema over `root`.
std::shared_ptr<const platform::graphql::execution::ExecutableSchema> Executable(std::shared_ptr<const Root> root);

}  // namespace test_schema
