/*
 * Resolvers for the echo schema, written as coroutines that finish without waiting on anything.
 * Root makes a new query or mutation resolver on each call and lends it a reference to one of its
 * own counters, so counts add up across resolver objects and Root must outlive them. Executable
 * moves the shared root into the generated config and builds the schema from that.
 */
#include "tests/platform/graphql/test_schema/resolvers.h"

namespace test_schema {

namespace {

class Query : public generated::QueryResolver {
 public:
  explicit Query(std::atomic<int>& calls) : calls_(calls) {}
  generated::Awaitable<Reply> Echo(const generated::Context&, const std::string& text,
                                   const std::optional<std::string>& tag, std::optional<int64_t> times,
                                   std::optional<bool> loud) override {
    // Counted before the text is looked at, so a refused echo counts as a call too.
    calls_.fetch_add(1, std::memory_order_relaxed);
    if (text == "fail") co_return generated::Result<Reply>::Fail("refused: " + text);
    co_return generated::Result<Reply>::Ok(std::make_unique<Reply>(Reply{text, tag, times, loud}));
  }

 private:
  std::atomic<int>& calls_;
};

class Mutation : public generated::MutationResolver {
 public:
  explicit Mutation(std::atomic<int>& calls) : calls_(calls) {}
  generated::Awaitable<Reply> Shout(const generated::Context&, const std::string&) override {
    calls_.fetch_add(1, std::memory_order_relaxed);
    co_return generated::Result<Reply>::Fail("shout refused");
  }

 private:
  std::atomic<int>& calls_;
};

static_assert(generated::WritesQueryResolver<Query>());
static_assert(generated::WritesMutationResolver<Mutation>());

}  // namespace

std::unique_ptr<generated::QueryResolver> Root::Query() const { return std::make_unique<test_schema::Query>(queries); }

std::unique_ptr<generated::MutationResolver> Root::Mutation() const {
  return std::make_unique<test_schema::Mutation>(mutations);
}

std::shared_ptr<const platform::graphql::execution::ExecutableSchema> Executable(std::shared_ptr<const Root> root) {
  generated::Config cfg;
  cfg.Resolvers = std::move(root);
  return generated::NewExecutableSchema(std::move(cfg));
}

}  // namespace test_schema
