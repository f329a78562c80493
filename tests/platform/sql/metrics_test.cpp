// The database client's counts: each statement timed once, and a wait for a free connection of a
// capped pool counted with its time.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/metrics/registry.h"
#include "platform/sql/async.h"
#include "tests/support/testdb.h"

namespace {

namespace asio = boost::asio;
namespace metrics = platform::metrics;

// The figures, read through the registry as a scrape would.
struct Figures {
  uint64_t statements = 0, waits = 0;
  double wait_seconds = 0;
};
Figures Read() {
  const std::string text = metrics::Default().Expose("");
  auto value = [&](const std::string& name) {
    size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + name.size() + 2));
  };
  return Figures{static_cast<uint64_t>(value("db_statement_duration_seconds_count")),
                 static_cast<uint64_t>(value("db_pool_waits_total")), value("db_pool_wait_seconds_total")};
}

TEST(SqlMetrics, StatementsAndWaitsForAFreeConnection) {
  if (!tests::support::TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST not set";
  tests::support::TestDatabase tdb;
  auto options = tdb.options();
  options.max_open = 1;
  auto db = platform::sql::AsyncDB::Open(options);
  const Figures before = Read();
  asio::io_context io(1);
  int done = 0;
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      platform::MaybeError err = co_await db->Exec("DO SLEEP(0.2)");
      EXPECT_FALSE(err) << err->message;
      ++done;
    }, asio::detached);
  }
  io.run();
  ASSERT_EQ(done, 2);
  (void)platform::sql::RunBlocking(db->Ping());  // a ping is no statement
  const Figures after = Read();
  EXPECT_EQ(after.statements - before.statements, 2u);
  EXPECT_EQ(after.waits - before.waits, 1u);
  EXPECT_GE(after.wait_seconds - before.wait_seconds, 0.15);
  EXPECT_LT(after.wait_seconds - before.wait_seconds, 5.0);
}

}  // namespace
