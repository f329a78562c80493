// The admin listener in process: health, readiness against a database that answers, refuses or
// never answers, readiness during a drain, and the exposition it serves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/admin.h"
#include "platform/metrics/registry.h"
#include "tests/app/fetch.h"
#include "tests/support/free_port.h"
#include "tests/support/testdb.h"

namespace {

using admin_test::Fetch;
using Clock = std::chrono::steady_clock;

std::unique_ptr<app::Admin> StartAdmin(std::function<platform::MaybeError()> ping, bool config = true,
                                       std::chrono::milliseconds ready_reuse = std::chrono::seconds(10)) {
  app::AdminOptions options;
  options.address = "127.0.0.1:0";
  options.config_loaded = [config] { return config; };
  options.ping = std::move(ping);
  options.ready_reuse = ready_reuse;
  auto admin = std::make_unique<app::Admin>(std::move(options));
  if (platform::MaybeError err = admin->Start()) throw std::runtime_error(err->message);
  return admin;
}

uint16_t ClosedPort() { return tests::support::FreePort(); }

TEST(Admin, ReadyWithTheDatabaseUpAndNotDuringADrain) {
  if (!tests::support::TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST not set";
  tests::support::TestDatabase db;
  platform::sql::DB& pool = db.db();
  auto admin = StartAdmin([&pool] { return pool.Ping(); });
  auto health = Fetch(admin->port(), "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok");
  auto ready = Fetch(admin->port(), "/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;
  EXPECT_EQ(ready->body, "ready");

  admin->SetDraining();
  ready = Fetch(admin->port(), "/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body, "draining");
  EXPECT_EQ(Fetch(admin->port(), "/healthz")->status, 200);  // still serving while it drains
}

TEST(Admin, NotReadyWithTheDatabaseDownOrNoConfiguration) {
  platform::sql::Options options;
  options.host = "127.0.0.1";
  options.port = ClosedPort();
  std::shared_ptr<platform::sql::DB> down = platform::sql::DB::Open(options);
  auto admin = StartAdmin([down] { return down->Ping(); });
  auto ready = Fetch(admin->port(), "/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body.rfind("database: ", 0), 0u) << ready->body;
  EXPECT_NE(ready->body.find("Can't connect"), std::string::npos) << ready->body;

  auto unconfigured = StartAdmin([] { return platform::MaybeError{}; }, false);
  ready = Fetch(unconfigured->port(), "/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body, "configuration not loaded");
}

TEST(Admin, AFrozenDatabaseAnswersNotReadyWithinTheDeadline) {
  // Accepts connections (the kernel completes the handshake) and never says a word. Both stay
  // open for the process's life: the stuck ping keeps its thread and its pool.
  static boost::asio::io_context io;
  static boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  platform::sql::Options options;
  options.host = "127.0.0.1";
  options.port = silent.local_endpoint().port();
  static platform::sql::DB* frozen = platform::sql::DB::Open(options).release();
  auto admin = StartAdmin([] { return frozen->Ping(); });

  auto start = Clock::now();
  auto ready = Fetch(admin->port(), "/readyz");
  auto took = Clock::now() - start;
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body, "database: database did not answer a ping within 1000ms");
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2500));

  // The ping is still stuck: later probes fail at once, and the listener answers meanwhile.
  start = Clock::now();
  EXPECT_EQ(Fetch(admin->port(), "/readyz")->status, 503);
  EXPECT_EQ(Fetch(admin->port(), "/healthz")->status, 200);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Admin, MetricsServesTheDefaultRegistry) {
  platform::metrics::Default().AddCounter("admin_test_total", "A test counter.").With({}).Add(7);
  auto admin = StartAdmin([] { return platform::MaybeError{}; });
  auto metrics = Fetch(admin->port(), "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_NE(metrics->body.find("\nabsensi_admin_test_total 7\n"), std::string::npos) << metrics->body;
  EXPECT_EQ(Fetch(admin->port(), "/query")->status, 404);  // no public route here

  auto post = Fetch(admin->port(), "/metrics", std::chrono::milliseconds(5000), "POST");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_NE(post->head.find("\r\nAllow: GET\r\n"), std::string::npos) << post->head;
}

// absensi_ready follows /readyz, and a scrape reuses a recent readiness ping instead of adding
// one: pings happen at the probes of /readyz, and at a scrape only when none is recent.
TEST(Admin, ReadyGaugeFollowsReadinessWithoutPingingPerScrape) {
  std::atomic<int> pings{0};
  std::atomic<bool> up{true};
  auto admin = StartAdmin(
      [&]() -> platform::MaybeError {
        ++pings;
        if (up) return std::nullopt;
        return platform::Error{"refused"};
      },
      true, std::chrono::milliseconds(300));
  auto ready_gauge = [&] {
    auto m = Fetch(admin->port(), "/metrics");
    if (!m || m->status != 200) return -1;
    if (m->body.find("# TYPE absensi_ready gauge\nabsensi_ready 1\n") != std::string::npos) return 1;
    if (m->body.find("# TYPE absensi_ready gauge\nabsensi_ready 0\n") != std::string::npos) return 0;
    return -2;
  };
  EXPECT_EQ(Fetch(admin->port(), "/readyz")->status, 200);
  EXPECT_EQ(pings, 1);
  EXPECT_EQ(ready_gauge(), 1);
  EXPECT_EQ(ready_gauge(), 1);
  EXPECT_EQ(pings, 1);  // both scrapes used the probe's ping

  up = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ready_gauge(), 0);  // nothing recent: the scrape pinged
  EXPECT_EQ(pings, 2);
  EXPECT_EQ(Fetch(admin->port(), "/readyz")->status, 503);
  EXPECT_EQ(pings, 3);  // /readyz itself pings at every probe, as before

  up = true;
  EXPECT_EQ(Fetch(admin->port(), "/readyz")->status, 200);
  EXPECT_EQ(ready_gauge(), 1);
  admin->SetDraining();
  EXPECT_EQ(ready_gauge(), 0);
  EXPECT_EQ(pings, 4);
}

}  // namespace
