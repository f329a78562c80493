// Each case runs twice: on the blocking DB and on the coroutine client (AsyncDB) driven by an
// event loop of the test's own.
#include "platform/sql/sql.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sql/async.h"
#include "tests/support/run_until_done.h"
#include "tests/support/testdb.h"

namespace {

namespace asio = boost::asio;
using platform::sql::AsyncDB;
using platform::sql::DB;
using platform::sql::Options;
using platform::sql::Param;
using platform::sql::Row;
using platform::sql::Rows;
using tests::support::TestDatabase;

class Client {
 public:
  Client(const Options& o, bool coroutines) {
    if (coroutines)
      async_ = AsyncDB::Open(o);
    else
      blocking_ = DB::Open(o);
  }
  platform::MaybeError Ping() { return async_ ? Await(async_->Ping()) : blocking_->Ping(); }
  platform::MaybeError Exec(std::string_view q, std::vector<Param> p = {}) {
    return async_ ? Await(async_->Exec(q, std::move(p))) : blocking_->Exec(q, std::move(p));
  }
  std::pair<platform::sql::ExecResult, platform::MaybeError> ExecWithResult(std::string_view q,
                                                                            std::vector<Param> p = {}) {
    return async_ ? Await(async_->ExecWithResult(q, std::move(p))) : blocking_->ExecWithResult(q, std::move(p));
  }
  Row QueryRow(std::string_view q, std::vector<Param> p = {}) {
    return async_ ? Await(async_->QueryRow(q, std::move(p))) : blocking_->QueryRow(q, std::move(p));
  }
  std::pair<Rows, platform::MaybeError> Query(std::string_view q, std::vector<Param> p = {}) {
    return async_ ? Await(async_->Query(q, std::move(p))) : blocking_->Query(q, std::move(p));
  }
  size_t open() const { return async_ ? async_->GetStats().open : blocking_->GetStats().open; }

 private:
  template <class T>
  T Await(asio::awaitable<T> a) {
    return tests::support::RunUntilDone(io_, std::move(a));
  }

  std::unique_ptr<DB> blocking_;
  std::unique_ptr<AsyncDB> async_;
  asio::io_context io_{1};  // ends before async_: the loop's pool goes with it
};

class SqlTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST not set";
    tdb_ = std::make_unique<TestDatabase>();
    client_ = std::make_unique<Client>(tdb_->options(), GetParam());
    tdb_->Exec(
        "CREATE TABLE v (id INT PRIMARY KEY, s VARCHAR(255) NULL, n INT NULL, big BIGINT NULL, "
        "d DOUBLE NULL, f FLOAT NULL, dec2 DECIMAL(10,2) NULL, dt DATETIME NULL, tm TIME NULL, t LONGTEXT NULL);"
        "INSERT INTO v VALUES (1, 'héllo 😀', 7, 9999999999, 99.5, 0.1, 100.00, '2026-12-30 07:05:09', "
        "'07:05:09', REPEAT('x', 100000));"
        "INSERT INTO v (id) VALUES (2);");
  }
  Client& db() { return *client_; }
  std::unique_ptr<Client> Open(const Options& o) { return std::make_unique<Client>(o, GetParam()); }

  // The same query once as text (no parameters) and once prepared (one parameter).
  std::vector<std::pair<std::string, std::vector<Param>>> BothWays(const std::string& cols, int id) {
    return {{"SELECT " + cols + " FROM v WHERE id = " + std::to_string(id), {}},
            {"SELECT " + cols + " FROM v WHERE id = ?", {int64_t{id}}}};
  }

  std::unique_ptr<TestDatabase> tdb_;
  std::unique_ptr<Client> client_;
};

TEST_P(SqlTest, NoRowsAndStatementErrors) {
  std::string s;
  for (auto& [q, p] : BothWays("s", 42)) {
    EXPECT_EQ(db().QueryRow(q, p).Scan(s), platform::Error{"sql: no rows in result set"}) << q;
  }
  auto err = db().QueryRow("SELECT x FROM missing WHERE a = ?", {std::string("1")}).Scan(s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "Table '" + tdb_->name() + ".missing' doesn't exist");
  // The server's and the client's texts are internal; no row is an answer of its own.
  EXPECT_TRUE(err->internal);
  EXPECT_EQ(db().QueryRow("SELECT 1 FROM v WHERE id = ?", {int64_t{1}, int64_t{2}}).Scan(s),
            platform::InternalError("sql: expected 1 arguments, got 2"));
  EXPECT_EQ(db().QueryRow("SELECT 1, 2").Scan(s),
            platform::InternalError("sql: expected 2 destination arguments in Scan, not 1"));
  // A failed statement leaves the connection usable.
  int one = 0;
  EXPECT_FALSE(db().QueryRow("SELECT 1 FROM v WHERE id = ?", {int64_t{1}}).Scan(one));
  EXPECT_EQ(one, 1);
}

// An error raised while rows are produced (here by a stored function) keeps its text on both protocols.
TEST_P(SqlTest, ErrorDuringFetchKeepsItsText) {
  tdb_->Exec(
      "CREATE FUNCTION boom(x TEXT) RETURNS TEXT DETERMINISTIC "
      "BEGIN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'boom here'; RETURN x; END");
  std::string s;
  EXPECT_EQ(db().QueryRow("SELECT boom('x')").Scan(s), platform::InternalError("boom here"));
  EXPECT_EQ(db().QueryRow("SELECT boom(?)", {std::string("x")}).Scan(s), platform::InternalError("boom here"));
}

// A multi-row query that fails after its columns arrived delivers the rows before the failure,
// then ends the iteration with the failure in Err().
TEST_P(SqlTest, FailureWhileRowsArriveEndsTheIteration) {
  tdb_->Exec(
      "INSERT INTO v (id) VALUES (3);"
      "CREATE FUNCTION boom_at(x INT) RETURNS INT DETERMINISTIC "
      "BEGIN IF x = 2 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'boom at 2'; END IF; RETURN x; END");
  for (auto& [q, p] : {std::pair<std::string, std::vector<Param>>{"SELECT boom_at(id) FROM v ORDER BY id", {}},
                       {"SELECT boom_at(id) FROM v WHERE id > ? ORDER BY id", {int64_t{0}}}}) {
    auto [rows, err] = db().Query(q, p);
    ASSERT_FALSE(err) << q << ": " << err->message;
    std::vector<int> seen;
    while (rows.Next()) {
      int n = 0;
      EXPECT_FALSE(rows.Scan(n)) << q;
      seen.push_back(n);
    }
    EXPECT_EQ(seen, std::vector<int>{1}) << q;
    EXPECT_EQ(rows.Err(), platform::InternalError("boom at 2")) << q;
  }
}

TEST_P(SqlTest, ScanValuesBothProtocols) {
  for (auto& [q, p] : BothWays("s, n, big, d, f, dec2, dt, tm, DATE_FORMAT(tm,'%H:%i') AS hm, t", 1)) {
    std::string s, dec2, dt, tm, hm, big_text;
    int n = 0;
    int64_t big = 0;
    double d = 0, f = 0;
    std::optional<std::string> t;
    ASSERT_FALSE(db().QueryRow(q, p).Scan(s, n, big, d, f, dec2, dt, tm, hm, t)) << q;
    EXPECT_EQ(s, "héllo 😀");
    EXPECT_EQ(n, 7);
    EXPECT_EQ(big, 9999999999);
    EXPECT_EQ(d, 99.5);
    EXPECT_EQ(f, 0.1);  // a FLOAT reads back as its shortest decimal form
    EXPECT_EQ(dec2, "100.00");
    EXPECT_EQ(dt, "2026-12-30 07:05:09");
    EXPECT_EQ(tm, "07:05:09");
    EXPECT_EQ(hm, "07:05");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 100000u);
    // Numbers read into text come out in decimal.
    std::string n_text, d_text;
    ASSERT_FALSE(db().QueryRow(q.substr(0, 7) + "n, d" + q.substr(q.find(" FROM")), p).Scan(n_text, d_text));
    EXPECT_EQ(n_text, "7");
    EXPECT_EQ(d_text, "99.5");
  }
}

TEST_P(SqlTest, ScanErrors) {
  struct Case {
    std::string column;
    int id;
    std::string want;  // after "sql: Scan error on column index 0, name \"<column>\": "
  };
  const std::vector<Case> cases = {
      {"s", 2, "converting NULL to string is unsupported"},
      {"d", 2, "converting NULL to float64 is unsupported"},
      {"n", 2, "converting NULL to int is unsupported"},
      {"dec2", 1, "converting driver.Value type []uint8 (\"100.00\") to a int: invalid syntax"},
      {"d", 1, "converting driver.Value type float64 (\"99.5\") to a int: invalid syntax"},
      {"big", 1, "converting driver.Value type int64 (\"9999999999\") to a int: value out of range"},
      {"s", 1, "converting driver.Value type []uint8 (\"héllo 😀\") to a int: invalid syntax"},
  };
  for (const Case& c : cases) {
    for (auto& [q, p] : BothWays(c.column, c.id)) {
      platform::MaybeError err;
      if (c.want.find(" to string ") != std::string::npos) {
        std::string s;
        err = db().QueryRow(q, p).Scan(s);
      } else if (c.want.find("float64") != std::string::npos && c.want.find("to a int") == std::string::npos) {
        double d;
        err = db().QueryRow(q, p).Scan(d);
      } else {
        int n;
        err = db().QueryRow(q, p).Scan(n);
      }
      ASSERT_TRUE(err) << q;
      EXPECT_EQ(err->message, "sql: Scan error on column index 0, name \"" + c.column + "\": " + c.want) << q;
    }
  }
  // The column index counts from 0 and optional destinations take NULL.
  std::optional<std::string> s;
  std::string dt;
  auto err = db().QueryRow("SELECT s, dt FROM v WHERE id = ?", {int64_t{2}}).Scan(s, dt);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "sql: Scan error on column index 1, name \"dt\": converting NULL to string is unsupported");
  EXPECT_FALSE(s);
}

TEST_P(SqlTest, ParametersAndExec) {
  auto [res, err] = db().ExecWithResult("INSERT INTO v (id, s, n, d) VALUES (?, ?, ?, ?)",
                                        {int64_t{3}, std::string("it's \"q\"\\"), nullptr, 0.30000000000000004});
  ASSERT_FALSE(err) << err->message;
  EXPECT_EQ(res.rows_affected, 1u);
  std::string s;
  std::optional<int64_t> n;
  double d = 0;
  ASSERT_FALSE(db().QueryRow("SELECT s, n, d FROM v WHERE id = ? AND s = ?", {int64_t{3}, std::string("it's \"q\"\\")})
                   .Scan(s, n, d));
  EXPECT_EQ(s, "it's \"q\"\\");
  EXPECT_FALSE(n);
  EXPECT_EQ(d, 0.30000000000000004);
  // Floating numbers read into text take their shortest form, with an exponent from 1e6 on.
  std::string a, b, c2;
  ASSERT_FALSE(db().QueryRow("SELECT ? * 1e0, ? * 1e0, ? * 1e0", {1e6, 0.00001, 123456.5}).Scan(a, b, c2));
  EXPECT_EQ(a + " " + b + " " + c2, "1e+06 1e-05 123456.5");
  EXPECT_FALSE(db().Exec("UPDATE v SET n = n + 1 WHERE id = 1"));
  auto [rows, qerr] = db().Query("SELECT id, n FROM v WHERE id IN (?, ?) ORDER BY id", {int64_t{1}, int64_t{3}});
  ASSERT_FALSE(qerr);
  std::vector<std::pair<int64_t, std::optional<int64_t>>> got;
  while (rows.Next()) {
    int64_t id;
    std::optional<int64_t> nn;
    ASSERT_FALSE(rows.Scan(id, nn));
    got.emplace_back(id, nn);
  }
  EXPECT_FALSE(rows.Err());
  rows.Close();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<int64_t, std::optional<int64_t>>{1, 8}));
  EXPECT_EQ(got[1], (std::pair<int64_t, std::optional<int64_t>>{3, std::nullopt}));
}

TEST_P(SqlTest, CachedStatementSurvivesSchemaChange) {
  const std::string q = "SELECT * FROM v WHERE id = ?";
  auto count = [&] {
    auto [rows, err] = db().Query(q, {int64_t{1}});
    EXPECT_FALSE(err) << err->message;
    return rows.Columns().size();
  };
  EXPECT_EQ(count(), 10u);
  tdb_->Exec("ALTER TABLE v ADD COLUMN extra INT NULL");
  EXPECT_EQ(count(), 11u);
}

// The server ends a pooled connection; the next statement must still succeed, on a new one.
TEST_P(SqlTest, KilledConnectionIsReplaced) {
  for (bool check_idle : {true, false}) {
    for (bool prepared : {false, true}) {
      auto opts = tdb_->options();
      opts.max_idle = 1;
      opts.check_idle = check_idle;
      auto pool = Open(opts);
      int64_t first = 0, second = 0;
      ASSERT_FALSE(pool->QueryRow("SELECT CONNECTION_ID()").Scan(first));
      ASSERT_FALSE(tdb_->db().Exec("KILL " + std::to_string(first)));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::vector<Param> p;
      if (prepared) p.push_back(int64_t{0});
      auto err = pool->QueryRow(prepared ? "SELECT CONNECTION_ID() + ?" : "SELECT CONNECTION_ID()", p).Scan(second);
      ASSERT_FALSE(err) << err->message << " check_idle=" << check_idle << " prepared=" << prepared;
      EXPECT_NE(first, second);
      EXPECT_EQ(pool->open(), 1u);
    }
  }
}

// Before a write, which could not be repeated, an idle connection the server has closed is
// seen to be dead and left: the write runs on a new one.
TEST_P(SqlTest, WriteSkipsAConnectionClosedWhileIdle) {
  for (bool prepared : {false, true}) {
    auto opts = tdb_->options();
    opts.max_idle = 1;
    auto pool = Open(opts);
    int64_t id = 0;
    ASSERT_FALSE(pool->QueryRow("SELECT CONNECTION_ID()").Scan(id));
    ASSERT_FALSE(tdb_->db().Exec("KILL " + std::to_string(id)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto err = prepared ? pool->Exec("INSERT INTO v (id) VALUES (?)", {int64_t{60}})
                        : pool->Exec("INSERT INTO v (id) VALUES (61)");
    EXPECT_FALSE(err) << err->message << " prepared=" << prepared;
    EXPECT_EQ(pool->open(), 1u);
  }
}

// A write sent on a connection that then turns out dead may have run: it is not repeated.
TEST_P(SqlTest, WriteOfUnknownFateIsNotRepeated) {
  auto opts = tdb_->options();
  opts.max_idle = 1;
  opts.check_idle = false;
  auto pool = Open(opts);
  int64_t id = 0;
  ASSERT_FALSE(pool->QueryRow("SELECT CONNECTION_ID()").Scan(id));
  ASSERT_FALSE(tdb_->db().Exec("KILL " + std::to_string(id)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto err = pool->Exec("INSERT INTO v (id) VALUES (?)", {int64_t{50}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "Lost connection to server during query");
  EXPECT_EQ(pool->open(), 0u);
  EXPECT_FALSE(pool->Exec("INSERT INTO v (id) VALUES (?)", {int64_t{51}}));
}

TEST_P(SqlTest, ConcurrentUse) {
  auto opts = tdb_->options();
  opts.max_idle = 4;
  auto pool = DB::Open(opts);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        int64_t v = 0;
        auto err = (i % 2 == 0) ? pool->QueryRow("SELECT ? + 1", {int64_t{t * 1000 + i}}).Scan(v)
                                : pool->QueryRow("SELECT " + std::to_string(t * 1000 + i) + " + 1").Scan(v);
        if (err || v != t * 1000 + i + 1) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto stats = pool->GetStats();
  EXPECT_LE(stats.idle, 4u);
  EXPECT_EQ(stats.open, stats.idle);
}

TEST_P(SqlTest, PingFailsWhenNothingListens) {
  auto opts = tdb_->options();
  opts.port = 1;
  auto pool = Open(opts);
  auto err = pool->Ping();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("Can't connect"), std::string::npos) << err->message;
  EXPECT_FALSE(db().Ping());
}

INSTANTIATE_TEST_SUITE_P(Clients, SqlTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Coroutines" : "Blocking"; });

}  // namespace
