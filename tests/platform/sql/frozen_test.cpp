// A database server that stops answering (SIGSTOP) makes statements fail within the configured
// time-outs instead of hanging, and service resumes as soon as it answers again. Runs against a
// private server of its own, since it freezes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/sql/async.h"
#include "tests/support/free_port.h"
#include "tests/support/run_until_done.h"

namespace {

namespace asio = boost::asio;
using platform::sql::AsyncDB;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A server started with scripts/mariadb.sh in a folder of its own, stopped and removed at the end.
class PrivateServer {
 public:
  PrivateServer() {
    char tmpl[] = "/tmp/absensi-frozen.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    port_ = tests::support::FreePort();
    // The script's own failure text (with the server's last log lines) is kept for the report.
    std::string start = std::string(ABSENSI_SOURCE_DIR) + "/scripts/mariadb.sh start " + dir_ + " " +
                        std::to_string(port_) + " 2>&1 >/dev/null && echo started";
    failure_ = Shell(start);
    if (failure_ != "started") return;
    failure_.clear();
    std::ifstream in(dir_ + "/pid");
    in >> pid_;
  }
  ~PrivateServer() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    if (!dir_.empty()) {
      std::string stop = std::string(ABSENSI_SOURCE_DIR) + "/scripts/mariadb.sh stop " + dir_ + " >/dev/null 2>&1";
      (void)std::system(stop.c_str());
      (void)std::system(("rm -rf " + dir_).c_str());
    }
  }
  bool ok() const { return pid_ > 0; }
  // A signal is delivered after kill returns: waits until the process is seen stopped.
  bool WaitStopped() const {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
      std::string pid, name, state;
      in >> pid >> name >> state;
      if (state == "T") return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
  pid_t pid() const { return pid_; }
  unsigned port() const { return port_; }
  const std::string& failure() const { return failure_; }

 private:
  std::string dir_;
  std::string failure_;
  unsigned port_ = 0;
  pid_t pid_ = 0;
};

TEST(FrozenServer, StatementsFailWithinTheTimeOutsAndServiceResumes) {
  if (std::getenv("TEST_DB_HOST") == nullptr) GTEST_SKIP() << "TEST_DB_HOST not set (no database tests)";
  PrivateServer server;
  ASSERT_TRUE(server.ok()) << "could not start a private server on port " << server.port() << ": " << server.failure();
  platform::sql::Options o;
  o.host = "127.0.0.1";
  o.port = server.port();
  o.user = "test";
  o.password = "test";
  o.max_open = 4;
  o.connect_timeout = milliseconds(1000);
  o.read_timeout = milliseconds(1000);
  o.write_timeout = milliseconds(1000);
  o.queue_timeout = milliseconds(1000);
  auto db = AsyncDB::Open(o);
  asio::io_context io(1);
  auto await = [&](auto a) { return tests::support::RunUntilDone(io, std::move(a)); };
  // Two idle connections, then the freeze.
  platform::MaybeError warm[2];
  for (auto& e : warm) {
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { e = co_await db->Exec("DO SLEEP(0.1)"); }, asio::detached);
  }
  io.run();
  ASSERT_FALSE(warm[0] || warm[1]);
  ASSERT_EQ(db->GetStats().idle, 2u);
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  ASSERT_TRUE(server.WaitStopped());

  // Eight statements at once on four connections: two on the idle ones wait for an answer
  // (read time-out), two open new connections (connect time-out), four wait in line first.
  std::vector<platform::MaybeError> errs(8);
  std::vector<milliseconds> took(8);
  auto start = steady_clock::now();
  for (size_t i = 0; i < errs.size(); ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          errs[i] = co_await db->Exec(i % 2 ? "SELECT 1" : "INSERT INTO nowhere VALUES (1)");
          took[i] = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
        },
        asio::detached);
  }
  io.restart();
  io.run();
  for (size_t i = 0; i < errs.size(); ++i) {
    EXPECT_TRUE(errs[i]) << i;
    if (errs[i])
      std::cout << "statement " << i << " failed after " << took[i].count() << " ms: " << errs[i]->message << "\n";
    // In line at most the queue time-out, then at most one connect or read time-out.
    EXPECT_LT(took[i], milliseconds(2500)) << i;
  }
  EXPECT_EQ(db->GetStats().open, 0u);

  // Answering again: the next statement succeeds at once.
  ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
  auto resumed = steady_clock::now();
  platform::MaybeError err;
  do {
    int64_t one = 0;
    err = await(db->QueryRow("SELECT 1")).Scan(one);
  } while (err && steady_clock::now() - resumed < milliseconds(3000));
  auto back = std::chrono::duration_cast<milliseconds>(steady_clock::now() - resumed);
  EXPECT_FALSE(err) << err->message;
  EXPECT_LT(back, milliseconds(1000));
  std::cout << "statements succeed again " << back.count() << " ms after the server resumed\n";
}

}  // namespace
