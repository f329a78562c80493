// The database client's counts: each statement timed once, a wait for a free connection of a
// capped pool counted with its time, failed statements by class, and pool figures that stay true
// while the server goes away or does not answer.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

#include "platform/metrics/registry.h"
#include "platform/sql/async.h"
#include "tests/support/free_port.h"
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
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          platform::MaybeError err = co_await db->Exec("DO SLEEP(0.2)");
          EXPECT_FALSE(err) << err->message;
          ++done;
        },
        asio::detached);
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

// db_errors_total{class}, as a scrape reads it.
uint64_t Errors(const std::string& cls) {
  const std::string text = metrics::Default().Expose("");
  const std::string name = "db_errors_total{class=\"" + cls + "\"} ";
  size_t at = text.find("\n" + name);
  return at == std::string::npos ? ~uint64_t{0} : std::stoull(text.substr(at + 1 + name.size()));
}

// An event loop on a thread of its own, as the server runs them, so that this thread may survey.
struct Loop {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  ~Loop() {
    work.reset();
    thread.join();
  }
  template <class T>
  T Run(asio::awaitable<T> a) {
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }
};

// The server's refusals by their error numbers (raised with SIGNAL, so each one is the server's
// own answer), real ones, and the client's own failures: each failed statement counts once, in
// its class, however often it was tried (a deadlock is tried three times).
TEST(SqlMetrics, FailedStatementsCountOnceByClass) {
  if (!tests::support::TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST not set";
  tests::support::TestDatabase tdb;
  tdb.Exec("CREATE TABLE once (id INT PRIMARY KEY)");
  auto options = tdb.options();
  options.max_open = 1;
  options.queue_timeout = std::chrono::milliseconds(100);
  auto db = platform::sql::AsyncDB::Open(options);
  auto signal = [](unsigned code) {
    return "BEGIN NOT ATOMIC SIGNAL SQLSTATE 'HY000' SET MYSQL_ERRNO = " + std::to_string(code) + "; END";
  };
  struct Case {
    std::string statement;
    std::vector<platform::sql::Param> params;
    const char* cls;
  };
  const Case cases[] = {
      {signal(1213), {}, "deadlock"},
      {signal(1062), {}, "duplicate"},
      {"INSERT INTO once VALUES (?)", {int64_t{1}}, "duplicate"},  // the second of two
      {signal(1205), {}, "timeout"},
      {signal(1969), {}, "timeout"},
      {signal(1040), {}, "connection"},
      {"SELEKT 1", {}, "other"},
      {"SELECT * FROM nowhere WHERE id = ?", {int64_t{1}}, "other"},
  };
  ASSERT_FALSE(platform::sql::RunBlocking(db->Exec("INSERT INTO once VALUES (?)", {int64_t{1}})));
  Loop loop;
  for (const Case& c : cases) {
    const uint64_t before = Errors(c.cls);
    platform::MaybeError err = loop.Run(db->Exec(c.statement, c.params));
    EXPECT_TRUE(err) << c.statement;
    EXPECT_EQ(Errors(c.cls) - before, 1u) << c.statement << ": " << (err ? err->message : "");
  }

  // No free connection within the queue time-out.
  uint64_t before = Errors("timeout");
  platform::MaybeError waited;
  asio::co_spawn(loop.io, db->Exec("DO SLEEP(0.5)"), asio::detached);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  waited = loop.Run(db->Exec("DO 1"));
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->message, "sql: timed out waiting for a free connection");
  EXPECT_EQ(Errors("timeout") - before, 1u);

  // Nothing listens: no connection; a ping is no statement and counts nothing.
  platform::sql::Options closed;
  closed.host = "127.0.0.1";
  closed.port = tests::support::FreePort();
  auto nowhere = platform::sql::AsyncDB::Open(closed);
  before = Errors("connection");
  EXPECT_TRUE(loop.Run(nowhere->Ping()));
  EXPECT_EQ(Errors("connection"), before);
  EXPECT_TRUE(loop.Run(nowhere->Exec("DO 1")));
  EXPECT_EQ(Errors("connection") - before, 1u);
}

// Idle connections the server closed are not counted once surveyed, though no statement came to
// find them; the cap is DBmaxOpen per loop with a pool.
TEST(SqlMetrics, SurveyDropsIdleConnectionsTheServerClosed) {
  if (!tests::support::TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST not set";
  tests::support::TestDatabase tdb;
  auto options = tdb.options();
  options.max_open = 3;
  auto db = platform::sql::AsyncDB::Open(options);
  Loop loop;
  // Two connections at once, each telling its id; both go idle.
  std::vector<std::future<platform::sql::Row>> rows;
  for (int i = 0; i < 2; ++i) {
    rows.push_back(asio::co_spawn(loop.io, db->QueryRow("SELECT CONNECTION_ID(), SLEEP(0.2)"), asio::use_future));
  }
  std::vector<int64_t> ids;
  for (auto& f : rows) {
    int64_t id = 0, slept = 0;
    platform::MaybeError err = f.get().Scan(id, slept);
    ASSERT_FALSE(err) << err->message;
    ids.push_back(id);
  }
  platform::sql::AsyncDB::Stats st = db->Survey(std::chrono::seconds(1));
  EXPECT_EQ(st.idle, 2u);
  EXPECT_EQ(st.open, 2u);
  EXPECT_EQ(st.max_open, 3u);

  for (int64_t id : ids) tdb.Exec("KILL " + std::to_string(id));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(db->GetStats().idle, 2u);  // nothing has looked at them yet
  st = db->Survey(std::chrono::seconds(1));
  EXPECT_EQ(st.idle, 0u);
  EXPECT_EQ(st.open, 0u);
  EXPECT_EQ(st.max_open, 3u);
  int64_t one = 0;
  platform::MaybeError err = loop.Run(db->QueryRow("SELECT 1")).Scan(one);
  EXPECT_FALSE(err) << err->message;
}

// A connection being opened to a server that never answers is counted as opening, not in use,
// until the connect time-out ends it.
TEST(SqlMetrics, ConnectionsBeingOpenedAreNotInUse) {
  asio::io_context accept_io;
  asio::ip::tcp::acceptor silent(accept_io, {asio::ip::make_address("127.0.0.1"), 0});
  platform::sql::Options options;
  options.host = "127.0.0.1";
  options.port = silent.local_endpoint().port();
  options.connect_timeout = std::chrono::milliseconds(1000);
  auto db = platform::sql::AsyncDB::Open(options);
  Loop loop;
  const uint64_t before = Errors("connection");
  auto pending = asio::co_spawn(loop.io, db->Exec("DO 1"), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  platform::sql::AsyncDB::Stats st = db->Survey(std::chrono::milliseconds(100));
  EXPECT_EQ(st.opening, 1u);
  EXPECT_EQ(st.open, 1u);
  EXPECT_EQ(st.idle, 0u);
  EXPECT_TRUE(pending.get());
  st = db->GetStats();
  EXPECT_EQ(st.opening, 0u);
  EXPECT_EQ(st.open, 0u);
  EXPECT_EQ(Errors("connection") - before, 1u);
}

}  // namespace
