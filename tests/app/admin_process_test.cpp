// The server binary with its admin listener on: a scrape passes promtool, a real Prometheus
// server scrapes it and reports up == 1 and a request counter that moved, the access log writes
// one JSON line per request, and readiness fails from the start of a drain (the request still in
// flight then counted).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>

#include "tests/app/fetch.h"
#include "tests/platform/http/client.h"
#include "tests/support/free_port.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using admin_test::Fetch;

using tests::support::FreePort;

// A file that cannot be opened reads as an empty string, with no error, so a caller that depends
// on the content has to check for it.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A child process in dir with standard error to log; killed when dropped.
struct Child {
  // -1 means there is no process to stop: fork failed, or a test has already collected the exit
  // status itself and put -1 back.
  pid_t pid = -1;
  // The forked side never returns from this constructor: it becomes the program or leaves through
  // _exit, which skips the exit handlers and stdio buffers copied from the test process. Its
  // status tells the failed step: 120 for the folder, 121 for the redirection, 127 for the
  // program.
  Child(const fs::path& dir, const fs::path& log, std::vector<std::string> argv) {
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      if (!freopen(log.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(121);
      // Values from the shell that runs the tests must not reach the server, whose settings come
      // from config.yaml in dir. PORT stays, because SetUp hands over the public port through it.
      for (const char* key : {"DBUSER", "DBPASS", "DBHOST", "DBPORT", "DBNAME", "SECRETKEY", "ADMINADDR", "ACCESSLOG"})
        unsetenv(key);
      // execvp wants writable pointers ending in a null one. They point into argv, this
      // constructor's own copy, which stays alive until the program is replaced.
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      // A name without a slash, such as "prometheus", is looked up in PATH. The call returns only
      // when it fails.
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  // Asks first, then forces: up to 100 waits of 50 ms give about 5 s for an orderly end, enough
  // for the server's 2 s shutdownTimeout. The last waitpid blocks, so a killed child does not stay
  // a zombie.
  ~Child() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// Polls until ready() holds, for at most limit.
bool Eventually(std::chrono::seconds limit, const std::function<bool()>& ready) {
  // The limit decides whether another try may begin; a try under way is not cut short, so a slow
  // ready() can run past it. The steady clock is unaffected by changes to the system time.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Percent-encodes each byte outside letters, digits, "_", "-" and ".", which PromQL needs for its
// braces and quotes: up{job="absensi"} becomes up%7Bjob%3D%22absensi%22%7D.
std::string UrlEncode(std::string_view s) {
  std::string out;
  // The bytes are taken as unsigned because isalnum is undefined for negative values, and a
  // negative char would print as more than two hex digits.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      // Room for "%", two hex digits and the closing null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The value of an instant query with one result, or nullopt when it has none (yet).
std::optional<double> Query(uint16_t port, const std::string& expr) {
  // A failed fetch, a bad status and an unexpected body all become nullopt, so a caller inside
  // Eventually tries again while Prometheus is still starting.
  auto answer = Fetch(port, "/api/v1/query?query=" + UrlEncode(expr));
  if (!answer || answer->status != 200) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(answer->body, ec);
  if (ec) return std::nullopt;
  const json::value* result = v.find_pointer("/data/result", ec);
  // An empty array means nothing has been scraped yet. Several series are refused too, since no
  // single value could stand for them.
  if (!result || !result->is_array() || result->as_array().size() != 1) return std::nullopt;
  // Prometheus writes a sample as [timestamp, "value"], so index 1 holds the number, as a string.
  const json::value* value = result->as_array()[0].find_pointer("/value/1", ec);
  if (!value || !value->is_string()) return std::nullopt;
  return std::stod(std::string(value->as_string()));
}

// The document is serialized as a JSON string, which escapes its quotes. A failed ASSERT here
// leaves this helper only; the calling test goes on.
void PostQuery(uint16_t port, const std::string& document, unsigned status = 200) {
  std::string body = "{\"query\":" + json::serialize(json::string(document)) + "}";
  http_test::Client c(port);
  auto res = c.Exchange("POST /query HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->result_int(), status) << res->body();
}

// The server binary in a folder of its own, with the test database, the admin listener and the
// access log on.
class AdminProcess : public ::testing::Test {
 protected:
  // A skip here still runs TearDown, with dir empty and server null. The other TEST_DB_ variables
  // have to be set along with TEST_DB_HOST.
  void SetUp() override {
    if (std::getenv("TEST_DB_HOST") == nullptr) GTEST_SKIP() << "TEST_DB_HOST not set";
    // The process id and the test name keep parallel runs and the tests of this fixture apart;
    // remove_all clears what an earlier process with the same id left.
    dir = fs::temp_directory_path() / ("admin_process_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "tsdb");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts. The secret must not be empty or the server refuses to start, and
    // shutdownTimeout, in seconds, keeps the drain test short.
    std::ofstream(dir / "config.yaml") << "DBuser: \"" << std::getenv("TEST_DB_USER") << "\"\nDBpass: \""
                                       << std::getenv("TEST_DB_PASS") << "\"\nDBhost: \"" << std::getenv("TEST_DB_HOST")
                                       << "\"\nDBport: \"" << std::getenv("TEST_DB_PORT")
                                       << "\"\nDBname: \"mysql\"\nsecretkey: \"k\"\n"
                                       << "adminAddr: \"127.0.0.1:" << admin_port << "\"\naccessLog: \""
                                       << (dir / "access.log").string() << "\"\nshutdownTimeout: 2\n";
    // Set in the test process and inherited through fork, so it has to come before the Child is
    // made.
    setenv("PORT", std::to_string(port).c_str(), 1);
    server = std::make_unique<Child>(dir, dir / "server.log", std::vector<std::string>{SERVER_BINARY});
    ASSERT_TRUE(Eventually(std::chrono::seconds(20), [&] {
      auto h = Fetch(admin_port, "/healthz", std::chrono::milliseconds(500));
      return h && h->status == 200 && h->body == "ok";
    })) << ReadFile(dir / "server.log");
  }
  void TearDown() override {
    // The server goes first, as its logs are inside the folder removed next.
    server.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }

  fs::path dir;
  // Chosen when the fixture is constructed, before SetUp writes them into the configuration. Each
  // test gets a fixture, and so ports, of its own.
  const uint16_t port = FreePort(), admin_port = FreePort(), prom_port = FreePort();
  std::unique_ptr<Child> server;
};

TEST_F(AdminProcess, PrometheusScrapesTheAdminListener) {
  EXPECT_NE(ReadFile(dir / "server.log").find("admin on http://127.0.0.1:" + std::to_string(admin_port) + "/"),
            std::string::npos);
  auto ready = Fetch(admin_port, "/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;

  // A scrape after some traffic: the families are there and promtool accepts the text.
  PostQuery(port, "query Probe { __typename }");
  // The schema's tables are missing from this database: the field fails.
  PostQuery(port,
            "{ queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", CurrentLatitude: \"0\", "
            "CurrentLongitude: \"0\") { status } }");
  // The schema has no such field, so the request is refused as a whole with 422, whereas the
  // failed field above still answers 200.
  PostQuery(port, "{ nothing }", 422);
  // The last request leaves the in-flight gauge once its answer is written, which the client may
  // see first.
  auto scrape = Fetch(admin_port, "/metrics");
  // Waits at most about 2 s. The newlines on both sides tie the match to a whole sample line with
  // the exact value 0.
  for (int i = 0; i < 100 && scrape && scrape->body.find("\nabsensi_http_requests_in_flight 0\n") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    scrape = Fetch(admin_port, "/metrics");
  }
  ASSERT_TRUE(scrape);
  ASSERT_EQ(scrape->status, 200);
  // The three requests above give these numbers: two with status 200, one with 422, three
  // durations. Probe and the refused document both count under "other", with different outcomes.
  // Text ending in a newline fixes the value; text ending in a space or an open quote leaves it
  // free. Another /query request before the scrape would change the counts.
  for (const char* needle :
       {"absensi_http_requests_total{route=\"/query\",status=\"200\"} 2\n",
        "absensi_http_request_duration_seconds_count{route=\"/query\"} 3\n",
        "absensi_db_statement_duration_seconds_count ",
        "absensi_graphql_operations_total{operation=\"other\",outcome=\"data\"} 1\n",
        "absensi_graphql_operations_total{operation=\"queryCheckDistance\",outcome=\"field_errors\"} 1\n",
        "absensi_graphql_operations_total{operation=\"other\",outcome=\"request_error\"} 1\n",
        "absensi_http_requests_total{route=\"/query\",status=\"422\"} 1\n",
        "# TYPE absensi_websocket_connections gauge\n",
        "absensi_websocket_operations_total 0\n",
        "absensi_db_pool_open_connections ",
        "absensi_db_pool_connections{state=\"in_use\"} ",
        "absensi_db_pool_connections{state=\"opening\"} 0\n",
        "absensi_db_pool_max_connections ",
        "absensi_db_pool_waits_total ",
        "absensi_db_errors_total{class=\"connection\"} 0\n",
        "absensi_db_errors_total{class=\"other\"} 1\n",
        "absensi_ready 1\n",
        "# TYPE absensi_http_requests_in_flight gauge\nabsensi_http_requests_in_flight 0\n",
        "absensi_photo_stored_bytes_total 0\n",
        "absensi_photo_served_bytes_total 0\n",
        "absensi_config_reloads_total{result=\"failed\"} 0\n",
        "absensi_build_info{version=\"",
        "\nprocess_cpu_seconds_total ",
        "\nprocess_resident_memory_bytes ",
        "\nprocess_virtual_memory_bytes ",
        "\nprocess_open_fds ",
        "\nprocess_max_fds ",
        "\nprocess_start_time_seconds "}) {
    EXPECT_NE(scrape->body.find(needle), std::string::npos) << needle;
  }
  // The process metrics keep their conventional names, without the prefix the registry's own
  // families carry.
  EXPECT_EQ(scrape->body.find("absensi_process_"), std::string::npos);
  // Every series the shipped rules select is one this server exposes (the photo store's only
  // with a photo store set up).
  std::ifstream rules(SOURCE_DIR "/deploy/prometheus/absensi.rules.yml");
  std::string text((std::istreambuf_iterator<char>(rules)), std::istreambuf_iterator<char>());
  // Without this, a rules file that could not be read would let the loop below pass with nothing
  // checked.
  ASSERT_FALSE(text.empty());
  // The character before a name may be neither a colon nor a word character: sum(absensi_ready)
  // yields absensi_ready, while a recorded name such as job:absensi_ready is passed over.
  const std::regex series("(^|[^:\\w])(absensi_[a-z0-9_]+)");
  std::set<std::string> checked;
  for (std::sregex_iterator it(text.begin(), text.end(), series), end; it != end; ++it) {
    const std::string name = (*it)[2];
    if (name.starts_with("absensi_photo_store_")) continue;
    checked.insert(name);
    // The brace or space after the name stops a longer one from matching:
    // absensi_db_statement_duration_seconds is not satisfied by its _count line.
    EXPECT_TRUE(scrape->body.find("\n" + name + "{") != std::string::npos ||
                scrape->body.find("\n" + name + " ") != std::string::npos)
        << name << " (deploy/prometheus/absensi.rules.yml) is not exposed";
  }
  // Two names known to be in the rules show that the pattern really finds series.
  EXPECT_TRUE(checked.count("absensi_ready") && checked.count("absensi_db_pool_max_connections")) << text;
  // The list above accepts any count; this one requires that at least one statement was timed.
  EXPECT_EQ(scrape->body.find("absensi_db_statement_duration_seconds_count 0\n"), std::string::npos);
  std::ofstream(dir / "scrape.txt") << scrape->body;
  std::string cmd =
      "promtool check metrics < " + (dir / "scrape.txt").string() + " > " + (dir / "promtool.out").string() + " 2>&1";
  // Exit status 0 and no output at all are both required, so a lint remark fails the test too. A
  // promtool missing from PATH gives a non-zero status.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFile(dir / "promtool.out");
  EXPECT_EQ(ReadFile(dir / "promtool.out"), "");

  // The access log: one line per request so far, the named operation among them.
  std::string log = ReadFile(dir / "access.log");
  boost::system::error_code ec;
  // The first line belongs to Probe, the first request sent to the public port.
  json::value line = json::parse(log.substr(0, log.find('\n')), ec);
  ASSERT_FALSE(ec) << log;
  EXPECT_EQ(line.at("method"), "POST");
  EXPECT_EQ(line.at("path"), "/query");
  EXPECT_EQ(line.at("status"), 200);
  EXPECT_EQ(line.at("operation"), "Probe");
  // The length of {"data":{"__typename":"Query"}}.
  EXPECT_EQ(line.at("bytes"), 31);

  // A real Prometheus server scraping every second.
  std::ofstream(dir / "prometheus.yml") << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                        << "scrape_configs:\n  - job_name: absensi\n    static_configs:\n"
                                        << "      - targets: ['127.0.0.1:" << admin_port << "']\n";
  // A local of the test body: it is stopped before TearDown removes the folder holding its data.
  Child prometheus(dir, dir / "prometheus.log",
                   {"prometheus", "--config.file=" + (dir / "prometheus.yml").string(),
                    "--storage.tsdb.path=" + (dir / "tsdb").string(),
                    "--web.listen-address=127.0.0.1:" + std::to_string(prom_port)});
  const std::string counter = "absensi_http_requests_total{route=\"/query\",status=\"200\"}";
  std::optional<double> before;
  // The starting value has to be stored by Prometheus before the next requests go out, or their
  // increase could not be measured. With the two 200 answers so far, before is 2 and the wait
  // below needs at least 7.
  ASSERT_TRUE(Eventually(std::chrono::seconds(60), [&] {
    std::optional<double> up = Query(prom_port, "up{job=\"absensi\"}");
    before = Query(prom_port, counter);
    return up && *up == 1 && before;
  })) << ReadFile(dir / "prometheus.log");
  for (int i = 0; i < 5; ++i) PostQuery(port, "{ __typename }");
  std::optional<double> after;
  EXPECT_TRUE(Eventually(std::chrono::seconds(30),
                         [&] {
                           after = Query(prom_port, counter);
                           return after && *after >= *before + 5;
                         }))
      << "before " << *before << " after " << after.value_or(-1);
}

TEST_F(AdminProcess, NotReadyFromTheStartOfADrain) {
  ASSERT_EQ(Fetch(admin_port, "/readyz")->status, 200);
  // A request whose body is still coming keeps the drain going.
  http_test::Client slow(port);
  // 100 bytes are declared and 8 sent, so the body never completes and the drain lasts until its
  // time-out of 2 s.
  ASSERT_TRUE(
      slow.Send("POST /query HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                "Content-Length: 100\r\n\r\n{\"query\""));
  // Gives the server time to read the request head and count the request as in flight.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto scrape = Fetch(admin_port, "/metrics");
  ASSERT_TRUE(scrape);
  EXPECT_NE(scrape->body.find("\nabsensi_http_requests_in_flight 1\n"), std::string::npos) << scrape->body;
  // Signalled directly rather than through server.reset(), which would wait for the end and leave
  // no chance to probe the drain.
  ASSERT_EQ(kill(server->pid, SIGTERM), 0);
  std::optional<admin_test::Answer> ready;
  // The admin listener stops after the drain, so the 503 has to be seen within those 2 s.
  EXPECT_TRUE(Eventually(std::chrono::seconds(3), [&] {
    ready = Fetch(admin_port, "/readyz", std::chrono::milliseconds(1500));
    return ready && ready->status == 503;
  })) << ReadFile(dir / "server.log");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->body, "draining");
  EXPECT_EQ(Fetch(admin_port, "/healthz")->status, 200);  // still serving while it drains
  int status = -1;
  EXPECT_TRUE(Eventually(std::chrono::seconds(15), [&] {
    int raw = 0;
    // 0 means still running. Once the status is collected, pid becomes -1 so that the destructor
    // does not signal a number the system may have given to another process.
    if (waitpid(server->pid, &raw, WNOHANG) != server->pid) return false;
    // A death by signal is reported the way shells do, for example 137 for SIGKILL, and cannot
    // pass for a clean exit.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    server->pid = -1;
    return true;
  })) << ReadFile(dir / "server.log");
  // The exit is 0 although the unfinished request was cut off at the time-out; a wait that ran out
  // leaves -1 and fails here.
  EXPECT_EQ(status, 0) << ReadFile(dir / "server.log");
  // The server logs this when the admin listener stopped within its 1 s, with no readiness ping
  // still holding the pool.
  EXPECT_NE(ReadFile(dir / "server.log").find("database pool closed; exiting"), std::string::npos)
      << ReadFile(dir / "server.log");
}

}  // namespace
