// The coroutine client on one event loop: a capped pool shared by many coroutines, prepared
// statements kept per connection, the retry rule for rolled-back refusals.
#include "platform/sql/async.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <thread>

#include "tests/support/run_until_done.h"
#include "tests/support/testdb.h"

namespace {

namespace asio = boost::asio;
using platform::sql::AsyncDB;
using platform::sql::Param;
using tests::support::TestDatabase;

class AsyncSqlTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST not set";
    tdb_ = std::make_unique<TestDatabase>();
    tdb_->Exec("CREATE TABLE v (id INT PRIMARY KEY, n INT NULL)");
  }

  // Runs the coroutine on the test's loop until it and everything it started are done.
  template <class T>
  T Await(asio::awaitable<T> a) {
    return tests::support::RunUntilDone(io_, std::move(a));
  }

  // A session figure of the connection a one-connection pool holds.
  int64_t SessionStatus(AsyncDB& db, const std::string& name) {
    std::string variable;
    int64_t value = -1;
    auto err = Await(db.QueryRow("SHOW SESSION STATUS LIKE '" + name + "'")).Scan(variable, value);
    EXPECT_FALSE(err) << err->message;
    return value;
  }

  std::unique_ptr<TestDatabase> tdb_;
  asio::io_context io_{1};
};

// Far more coroutines than connections: each statement waits its turn and none fails.
TEST_F(AsyncSqlTest, ManyCoroutinesShareACappedPool) {
  auto opts = tdb_->options();
  opts.max_open = 4;
  auto db = AsyncDB::Open(opts);
  int failures = 0, done = 0;
  size_t most_open = 0;
  // Half of the statements prepared, half as text.
  auto statement = [](int n, bool prepared) -> std::pair<std::string, std::vector<Param>> {
    if (prepared) return {"SELECT ? + 1", {int64_t{n}}};
    return {"SELECT " + std::to_string(n) + " + 1", {}};
  };
  auto worker = [&](int w) -> asio::awaitable<void> {
    for (int i = 0; i < 20; ++i) {
      int64_t v = 0;
      auto [q, p] = statement(w * 100 + i, i % 2 == 0);
      auto err = (co_await db->QueryRow(q, std::move(p))).Scan(v);
      if (err || v != w * 100 + i + 1) ++failures;
      most_open = std::max(most_open, db->GetStats().open);
    }
    ++done;
  };
  for (int w = 0; w < 200; ++w) asio::co_spawn(io_, worker(w), asio::detached);
  io_.run();
  EXPECT_EQ(done, 200);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(most_open, 4u);
  auto stats = db->GetStats();
  EXPECT_EQ(stats.loops, 1u);
  EXPECT_EQ(stats.open, 4u);
  EXPECT_EQ(stats.idle, 4u);
}

// With every connection busy, a statement waits in line no longer than the queue time-out.
TEST_F(AsyncSqlTest, WaitForAFreeConnectionIsBounded) {
  auto opts = tdb_->options();
  opts.max_open = 1;
  opts.queue_timeout = std::chrono::milliseconds(200);
  auto db = AsyncDB::Open(opts);
  platform::MaybeError slow_err, waiting_err;
  std::chrono::steady_clock::duration waited{};
  asio::co_spawn(
      io_, [&]() -> asio::awaitable<void> { slow_err = co_await db->Exec("DO SLEEP(1)"); }, asio::detached);
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        auto start = std::chrono::steady_clock::now();
        waiting_err = co_await db->Exec("DO 1");
        waited = std::chrono::steady_clock::now() - start;
      },
      asio::detached);
  io_.run();
  EXPECT_FALSE(slow_err);
  ASSERT_TRUE(waiting_err);
  EXPECT_EQ(waiting_err->message, "sql: timed out waiting for a free connection");
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::milliseconds(900));
}

// A statement text is prepared once per connection and kept (at most 128 of them).
TEST_F(AsyncSqlTest, PreparedStatementsAreKeptPerConnection) {
  auto opts = tdb_->options();
  opts.max_open = 1;
  auto db = AsyncDB::Open(opts);
  int64_t before = SessionStatus(*db, "Com_stmt_prepare");
  for (int i = 0; i < 10; ++i) {
    int64_t v = 0;
    ASSERT_FALSE(Await(db->QueryRow("SELECT ? * 2", {int64_t{i}})).Scan(v));
    EXPECT_EQ(v, 2 * i);
  }
  EXPECT_EQ(SessionStatus(*db, "Com_stmt_prepare"), before + 1);
  EXPECT_EQ(SessionStatus(*db, "Com_stmt_execute"), 10);
  // Past the bound, the connection closes statements to prepare new ones.
  for (int i = 0; i < 130; ++i) ASSERT_FALSE(Await(db->Exec("DO ? + " + std::to_string(i), {int64_t{1}})));
  EXPECT_EQ(SessionStatus(*db, "Com_stmt_close"), 3);
  EXPECT_EQ(db->GetStats().open, 1u);
}

// A refusal that the server rolled back (deadlock or certification conflict 1213, node not ready
// 1047) is tried again on a newly opened connection, writes included, three attempts in all.
TEST_F(AsyncSqlTest, RolledBackRefusalsAreRetriedOnFreshConnections) {
  // The attempts are counted in a table that no rollback undoes.
  tdb_->Exec(
      "CREATE TABLE attempts (conn BIGINT) ENGINE=MEMORY;"
      "CREATE FUNCTION flaky(code INT, fails INT) RETURNS INT NOT DETERMINISTIC MODIFIES SQL DATA "
      "BEGIN "
      "  DECLARE msg TEXT DEFAULT IF(code = 1213, "
      "    'Deadlock found when trying to get lock; try restarting transaction', "
      "    'WSREP has not yet prepared node for application use'); "
      "  INSERT INTO attempts VALUES (CONNECTION_ID()); "
      "  IF (SELECT COUNT(*) FROM attempts) <= fails THEN "
      "    SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = code, MESSAGE_TEXT = msg; "
      "  END IF; "
      "  RETURN 1; "
      "END");
  struct Case {
    std::string query;  // with the id, code and failure count spliced in
    std::vector<Param> params;
    int code, fails;
    int want_attempts;  // 0: more than three
    bool want_ok;
    std::chrono::milliseconds window{0};
  };
  using std::chrono::milliseconds;
  const std::vector<Case> cases = {
      {"INSERT INTO v (id, n) VALUES (?, flaky(CODE, FAILS))", {int64_t{1}}, 1213, 2, 3, true},
      {"INSERT INTO v (id, n) VALUES (2, flaky(CODE, FAILS))", {}, 1047, 1, 2, true},
      {"SELECT flaky(CODE, FAILS) FROM v WHERE id > ? LIMIT 1", {int64_t{0}}, 1047, 2, 3, true},
      {"INSERT INTO v (id, n) VALUES (?, flaky(CODE, FAILS))", {int64_t{3}}, 1213, 5, 3, false},
      {"UPDATE v SET n = flaky(CODE, FAILS) WHERE id = ?", {int64_t{1}}, 1047, 9, 3, false},
      // Within a window, past the three: until it goes through, or the window has passed.
      {"INSERT INTO v (id, n) VALUES (?, flaky(CODE, FAILS))", {int64_t{4}}, 1213, 5, 6, true, milliseconds(3000)},
      {"UPDATE v SET n = flaky(CODE, FAILS) WHERE id = ?", {int64_t{1}}, 1047, 99, 0, false, milliseconds(400)},
  };
  for (const Case& c : cases) {
    auto opts = tdb_->options();
    opts.retry_window = c.window;
    auto db = AsyncDB::Open(opts);
    tdb_->Exec("DELETE FROM attempts");
    const auto started = std::chrono::steady_clock::now();
    std::string q = c.query;
    q.replace(q.find("CODE"), 4, std::to_string(c.code));
    q.replace(q.find("FAILS"), 5, std::to_string(c.fails));
    platform::MaybeError err = Await(db->Exec(q, c.params));
    EXPECT_EQ(!err, c.want_ok) << q << (err ? ": " + err->message : "");
    if (!c.want_ok && err) {
      EXPECT_EQ(err->message, c.code == 1213 ? "Deadlock found when trying to get lock; try restarting transaction"
                                             : "WSREP has not yet prepared node for application use");
    }
    const std::string attempts = tdb_->Text("SELECT COUNT(*) FROM attempts");
    if (c.want_attempts > 0)
      EXPECT_EQ(attempts, std::to_string(c.want_attempts)) << q;
    else
      EXPECT_GT(std::stoi(attempts), 3) << q;
    EXPECT_EQ(tdb_->Text("SELECT COUNT(DISTINCT conn) FROM attempts"), attempts) << q;
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.window + milliseconds(500)) << q;
  }
  // Each write that went through was applied once.
  EXPECT_EQ(tdb_->Text("SELECT GROUP_CONCAT(id ORDER BY id) FROM v"), "1,2,4");
}

// A connection found broken takes the idle ones along (behind a proxy they most likely lead to
// the same failed server); the read is tried again on a new connection.
TEST_F(AsyncSqlTest, BrokenConnectionDropsTheIdleOnes) {
  auto opts = tdb_->options();
  opts.check_idle = false;  // the failure shows only when the statement runs
  auto db = AsyncDB::Open(opts);
  std::vector<int64_t> ids(3);
  for (auto& id : ids) {
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto row = co_await db->QueryRow("SELECT CONNECTION_ID() FROM (SELECT SLEEP(0.1)) AS s");
          EXPECT_FALSE(row.Scan(id));
        },
        asio::detached);
  }
  io_.run();
  ASSERT_EQ(db->GetStats().idle, 3u);
  // All three end: had the first failure left the other two idle, the retry would take one of
  // them and one would still be open afterwards.
  for (int64_t id : ids) ASSERT_FALSE(tdb_->db().Exec("KILL " + std::to_string(id)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int64_t now = 0;
  ASSERT_FALSE(Await(db->QueryRow("SELECT CONNECTION_ID()")).Scan(now));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), now), 0);
  EXPECT_EQ(db->GetStats().open, 1u);
}

// Kills, from another session, the connection of the first statement that runs `marker`.
std::thread KillWhenRunning(TestDatabase& tdb, std::string marker) {
  return std::thread([&tdb, marker] {
    for (int i = 0; i < 2000; ++i) {
      int64_t id = 0;
      platform::sql::Row row =
          tdb.db().QueryRow("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = ? AND INFO LIKE ?",
                            {tdb.name(), "%" + marker + "%"});
      if (!row.Scan(id)) {
        EXPECT_FALSE(tdb.db().Exec("KILL CONNECTION " + std::to_string(id)));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << marker << " never ran";
  });
}

// A connection killed while its statement runs: a read is tried again, a write whose fate is
// unknown is not, and a transaction killed before COMMIT (rolled back) runs again from the start.
TEST_F(AsyncSqlTest, StatementKilledWhileRunning) {
  auto db = AsyncDB::Open(tdb_->options());
  std::thread killer = KillWhenRunning(*tdb_, "SLEEP(0.31)");
  int64_t seven = 0;
  auto read = Await(db->QueryRow("SELECT 7 FROM (SELECT SLEEP(0.31)) AS s")).Scan(seven);
  killer.join();
  EXPECT_FALSE(read) << read->message;
  EXPECT_EQ(seven, 7);

  killer = KillWhenRunning(*tdb_, "SLEEP(0.32)");
  auto write = Await(db->Exec("INSERT INTO v (id, n) SELECT ?, SLEEP(0.32)", platform::sql::Params(int64_t{7})));
  killer.join();
  ASSERT_TRUE(write);
  EXPECT_EQ(write->message, "Lost connection to server during query");

  killer = KillWhenRunning(*tdb_, "SLEEP(0.33)");
  int runs = 0;
  auto tx = Await(db->Transact(
      [&](platform::sql::Tx& t) -> asio::awaitable<platform::MaybeError> {
        ++runs;
        auto inserted =
            co_await t.Exec("INSERT INTO v (id, n) VALUES (?, ?)", platform::sql::Params(int64_t{8}, int64_t{runs}));
        if (inserted.second) co_return inserted.second;
        co_return (co_await t.QueryRow("SELECT SLEEP(0.33)")).Err();
      },
      false));
  killer.join();
  EXPECT_FALSE(tx) << tx->message;
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(tdb_->Text("SELECT GROUP_CONCAT(CONCAT(id, ':', n)) FROM v"), "8:2");
}

// Two transactions that lock two rows in opposite orders: the server picks one to roll back
// (1213), and that one runs again, so that each is applied exactly once.
TEST_F(AsyncSqlTest, DeadlockedTransactionRunsAgain) {
  tdb_->Exec("INSERT INTO v (id, n) VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0)");
  std::atomic<bool> other_locked{false}, first_locked{false};
  std::atomic<int> runs{0};
  auto wait_for = [](std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // The other holds rows 2 to 5, then wants row 1, which this one holds while it waits for row 2.
  std::thread other([&] {
    auto odb = AsyncDB::Open(tdb_->options());
    auto err = platform::sql::RunBlocking(odb->Transact(
        [&](platform::sql::Tx& t) -> asio::awaitable<platform::MaybeError> {
          ++runs;
          auto held = co_await t.Exec("UPDATE v SET n = n + 10 WHERE id >= 2");
          if (held.second) co_return held.second;
          other_locked = true;
          wait_for(first_locked);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the first waits for row 2 by now
          co_return (co_await t.Exec("UPDATE v SET n = n + 10 WHERE id = 1")).second;
        },
        false));
    EXPECT_FALSE(err) << err->message;
  });
  auto db = AsyncDB::Open(tdb_->options());
  auto err = Await(db->Transact(
      [&](platform::sql::Tx& t) -> asio::awaitable<platform::MaybeError> {
        ++runs;
        wait_for(other_locked);
        auto held = co_await t.Exec("UPDATE v SET n = n + 1 WHERE id = 1");
        if (held.second) co_return held.second;
        first_locked = true;
        co_return (co_await t.Exec("UPDATE v SET n = n + 1 WHERE id = 2")).second;
      },
      false));
  other.join();
  EXPECT_FALSE(err) << err->message;
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(tdb_->Text("SELECT GROUP_CONCAT(n ORDER BY id) FROM v"), "11,11,10,10,10");
}

// A pool belongs to the loop its coroutine runs on; a loop that ends takes its pool along.
TEST_F(AsyncSqlTest, PoolPerLoop) {
  auto db = AsyncDB::Open(tdb_->options());
  ASSERT_FALSE(Await(db->Ping()));
  {
    asio::io_context other(1);
    auto f = asio::co_spawn(other, db->Ping(), asio::use_future);
    other.run();
    EXPECT_FALSE(f.get());
    EXPECT_EQ(db->GetStats().loops, 2u);
    EXPECT_EQ(db->GetStats().open, 2u);
  }
  EXPECT_EQ(db->GetStats().loops, 1u);
  EXPECT_EQ(db->GetStats().open, 1u);
  EXPECT_FALSE(platform::sql::RunBlocking(db->Ping()));
  EXPECT_EQ(db->GetStats().loops, 1u);
}

}  // namespace
