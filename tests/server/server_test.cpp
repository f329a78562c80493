// The process entry run as a child process in a temporary folder: start-up exits and the IDE page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "tests/platform/http/client.h"
#include "tests/support/free_port.h"
#include "tests/support/testdb.h"

namespace {

namespace fs = std::filesystem;
using http_test::Get;

struct Child {
  pid_t pid = -1;
  fs::path log;

  std::string Log() const {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Exit status, or -1 when it has not ended within the wait (looked at once for a wait of 0).
  int Wait(std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class ServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("server_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteConfig(const std::string& host, const std::string& port, const std::string& user, const std::string& pass,
                   const std::string& name = "mysql", const std::string& secret = "secretkey: \"k\"\n") {
    std::ofstream(dir_ / "config.yaml") << "DBuser: \"" << user << "\"\nDBpass: \"" << pass << "\"\nDBhost: \"" << host
                                        << "\"\nDBport: \"" << port << "\"\nDBname: \"" << name << "\"\n"
                                        << secret << "tokenExpiration: 60\n";
  }

  // Starts the server binary in the folder with PORT set (or unset when empty).
  std::unique_ptr<Child> Start(const std::string& port, const std::string& name = "server") {
    auto child = std::make_unique<Child>();
    child->log = dir_ / (name + ".log");
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(120);
      FILE* out = freopen(child->log.c_str(), "w", stderr);
      if (!out) _exit(121);
      for (const char* key : {"DBUSER", "DBPASS", "DBHOST", "DBPORT", "DBNAME", "PORT", "SECRETKEY", "SECRETKEYFILE",
                              "TOKENEXPIRATION", "IDEPAGE", "IDEASSETS"})
        unsetenv(key);
      if (!port.empty()) setenv("PORT", port.c_str(), 1);
      execl(SERVER_BINARY, SERVER_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    child->pid = pid;
    return child;
  }

  static bool TestDb() { return std::getenv("TEST_DB_HOST") != nullptr; }
  void WriteTestDbConfig(const std::string& name = "mysql", const std::string& secret = "secretkey: \"k\"\n") {
    WriteConfig(std::getenv("TEST_DB_HOST"), std::getenv("TEST_DB_PORT"), std::getenv("TEST_DB_USER"),
                std::getenv("TEST_DB_PASS"), name, secret);
  }

  static uint16_t FreePort() { return tests::support::FreePort(); }

  // Waits until the child accepts connections on port.
  static bool WaitListening(uint16_t port, Child& child) {
    for (int i = 0; i < 300; ++i) {
      try {
        http_test::Client c(port);
        return true;
      } catch (const std::exception&) {
      }
      if (child.Wait(std::chrono::seconds(0)) != -1) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  fs::path dir_;
};

// A configuration that cannot work ends start-up with 78 (EX_CONFIG), which the unit does not
// restart; each case names its cause. The database is unreachable too: these come first.
TEST_F(ServerProcess, ConfigurationErrorsExitWith78) {
  uint16_t closed = FreePort();
  const std::string db = "DBhost: \"127.0.0.1\"\nDBport: \"" + std::to_string(closed) + "\"\n";
  const std::string empty = "server: secretkey: empty: no token is issued or accepted until it is set; not starting\n";
  struct Case {
    std::optional<std::string> config;  // nullopt: no configuration file
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {std::nullopt,
       {"server: config: no configuration file (config.yaml, or config.json, .toml, .yml, ...) in " + dir_.string() +
        "; not starting\n"}},
      {db, {empty}},
      {db + "secretkey: \"\"\n", {empty}},
      {db + "secretkeyFile: ./missing\n",
       {"server: secretkeyFile: open ./missing: no such file or directory: no token is issued or accepted until it "
        "can be read; not starting\n"}},
      {"DBhost: \"127.0.0.1\"\nDBport: \"33o6\"\nsecretkey: k\n",
       {"server: database: invalid DBport \"33o6\": not a TCP port number; not starting\n"}},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "config.yaml");
    if (c.config) std::ofstream(dir_ / "config.yaml") << *c.config;
    auto child = Start(std::to_string(FreePort()));
    EXPECT_EQ(child->Wait(std::chrono::seconds(30)), 78) << child->Log();
    const std::string log = child->Log();
    for (const std::string& line : c.log) EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
    EXPECT_EQ(log.find("for GraphQL playground"), std::string::npos);
  }
}

// A value the IDE page's switches do not know stops the process, named, as a configuration error
// (78), though the database is unreachable too.
TEST_F(ServerProcess, UnknownIdeSettingStopsWithConfigurationStatus) {
  const std::pair<const char*, const char*> cases[] = {
      {"ideAssets: local\n", "server: settings: ideAssets: \"local\" is neither cdn nor embedded; not starting\n"},
      {"idePage: maybe\n", "server: settings: idePage: \"maybe\" is neither true nor false; not starting\n"},
  };
  for (const auto& [setting, message] : cases) {
    WriteConfig("127.0.0.1", std::to_string(FreePort()), "nobody", "nothing");
    std::ofstream(dir_ / "config.yaml", std::ios::app) << setting;
    auto child = Start(std::to_string(FreePort()));
    EXPECT_EQ(child->Wait(std::chrono::seconds(30)), 78) << child->Log();
    EXPECT_NE(child->Log().find(message), std::string::npos) << child->Log();
  }
}

TEST_F(ServerProcess, UnreachableDatabaseExitsWithTwo) {
  uint16_t closed = FreePort();
  WriteConfig("127.0.0.1", std::to_string(closed), "nobody", "nothing");
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  EXPECT_EQ(child->Wait(std::chrono::seconds(60)), 2) << child->Log();
  EXPECT_EQ(child->Log().find("for GraphQL playground"), std::string::npos);
}

TEST_F(ServerProcess, ServesIdePageAndSecondInstanceExitsWithOne) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  WriteTestDbConfig();
  uint16_t port = FreePort();
  auto first = Start(std::to_string(port), "first");
  ASSERT_TRUE(WaitListening(port, *first)) << first->Log();
  EXPECT_NE(first->Log().find("connect to http://localhost:" + std::to_string(port) + "/ for GraphQL playground\n"),
            std::string::npos)
      << first->Log();

  for (const char* method : {"GET", "POST"}) {
    auto res = Get(port, method, "/");
    ASSERT_TRUE(res) << method;
    EXPECT_EQ(res->result_int(), 200u);
    EXPECT_EQ((*res)[boost::beast::http::field::content_type], "text/html; charset=UTF-8");
    const std::string& page = res->body();
    EXPECT_NE(page.find("<title>GraphQL playground</title>"), std::string::npos);
    for (const char* hash : {"sha384-Sntd&#43;AoO/Fp2wXBOr&#43;uLca2KhF&#43;tmz4821GENMGBejijmj12LZ8YQ01Lr7lNQC5z",
                             "sha384-yz3/sqpuplkA7msMo0FE4ekg0xdwdvZ8JX9MVZREsxipqjU4h8IRfmAMRcb1QpUy",
                             "sha384-tMH8h3BGESGckSAVGZ82T9n90ztNXxvdwvdM6UoR56cYcf&#43;0iGXBliJ29D&#43;wZ/x8",
                             "sha384-bm7MnzvK&#43;&#43;ykSwVJ2tynSE5TRdN&#43;xL418osEVF2DE/L/gfWHj91J2Sphe582B1Bh"}) {
      EXPECT_NE(page.find(std::string("integrity=\"") + hash + "\" crossorigin=\"anonymous\""), std::string::npos)
          << hash;
    }
    EXPECT_NE(page.find("graphiql@3.0.6/graphiql.min.js"), std::string::npos);
    EXPECT_NE(page.find("location.host + \"/query\""), std::string::npos);
    EXPECT_NE(page.find("isHeadersEditorEnabled: true"), std::string::npos);
    EXPECT_NE(page.find("shouldPersistHeaders: true"), std::string::npos);
  }
  auto missing = Get(port, "GET", "/nothing", "Origin: http://a\r\n");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->result_int(), 404u);
  EXPECT_EQ((*missing)["Access-Control-Allow-Origin"], "*");
  auto photo = Get(port, "POST", "/img/clockin/202401/a.jpg");
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->result_int(), 405u);

  // The second instance finds the port taken before it goes further.
  auto second = Start(std::to_string(port), "second");
  EXPECT_EQ(second->Wait(std::chrono::seconds(60)), 1) << second->Log();
  std::string log = second->Log();
  EXPECT_NE(log.find("server: listen: listen tcp :" + std::to_string(port) +
                     ": bind: address already in use; not starting\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("connect to http://localhost:"), std::string::npos) << log;
  // The first instance goes on serving.
  EXPECT_EQ(Get(port, "GET", "/")->result_int(), 200u);
}

// listenAddr: the replicas of one machine listen on loopback alone.
TEST_F(ServerProcess, ListensOnTheListenAddressAlone) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  WriteTestDbConfig();
  std::ofstream(dir_ / "config.yaml", std::ios::app) << "listenAddr: 127.0.0.2\n";
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  std::optional<unsigned> status;
  for (int i = 0; i < 300 && !status && child->Wait(std::chrono::seconds(0)) == -1; ++i) {
    try {
      http_test::Client c(port, "127.0.0.2");
      if (auto res = c.Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n")) status = res->result_int();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(status, 200u) << child->Log();
  EXPECT_THROW(http_test::Client(port, "127.0.0.1"), std::exception);
}

}  // namespace

// A key an edit brings that the server does not read is warned of as at start.
TEST_F(ServerProcess, UnknownKeyOfAnEditIsWarnedOf) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  WriteTestDbConfig();
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  ASSERT_TRUE(WaitListening(port, *child)) << child->Log();
  std::ofstream(dir_ / "config.yaml", std::ios::app) << "DBpasword: x\n";
  const std::string warning = "server: config: unknown key \"dbpasword\" in " + (dir_ / "config.yaml").string() +
                              ", ignored (did you mean DBpass?)\n";
  for (int i = 0; i < 250 && child->Log().find(warning) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(child->Log().find(warning), std::string::npos) << child->Log();
}

// The body cap comes from the configuration and is answered before the body is sent at all.
TEST_F(ServerProcess, RequestBodyCapFromConfiguration) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  WriteTestDbConfig();
  std::ofstream(dir_ / "config.yaml", std::ios::app) << "maxRequestBody: 100\n";
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  ASSERT_TRUE(WaitListening(port, *child)) << child->Log();
  auto big = Get(port, "POST", "/query", "Content-Type: application/json\r\nContent-Length: 101\r\n");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->result_int(), 413u);
  http_test::Client c(port);
  auto small = c.Exchange(
      "POST /query HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n"
      "{\"query\":\"{__typename}\"}");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->result_int(), 200u);
  EXPECT_EQ(small->body(), "{\"data\":{\"__typename\":\"Query\"}}");
}

namespace {

// extra: further header lines, each ending in CRLF.
std::string PostQuery(uint16_t port, const std::string& body, const std::string& extra = "") {
  http_test::Client c(port);
  auto res = c.Exchange("POST /query HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n" + extra +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  return res ? std::to_string(res->result_int()) + " " + res->body() : "no answer";
}

}  // namespace

// With trustedDocuments set only the table's documents run, by hash or by full text;
// introspection is off; a reload of the configuration reads the table file again.
TEST_F(ServerProcess, TrustedDocuments) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  fs::create_directories(dir_ / "docs");
  std::ofstream(dir_ / "docs" / "typename.graphql") << "{ __typename }";
  std::ofstream(dir_ / "docs" / "schema.graphql") << "{ __schema { queryType { name } } }";
  auto hash = [&](const fs::path& table) {
    std::string cmd =
        std::string(SERVER_BINARY) + " --hash-documents " + (dir_ / "docs").string() + " > " + table.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  hash(dir_ / "trusted.json");
  WriteTestDbConfig();
  std::ofstream(dir_ / "config.yaml", std::ios::app) << "trustedDocuments: trusted.json\n";
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  ASSERT_TRUE(WaitListening(port, *child)) << child->Log();
  EXPECT_NE(child->Log().find("trusted documents: 2 from trusted.json\n"), std::string::npos) << child->Log();

  const std::string by_hash =
      R"({"extensions":{"persistedQuery":{"version":1,"sha256Hash":"7f56e67dd21ab3f30d1ff8b7bed08893f0a0db86449836189b361dd1e56ddb4b"}}})";
  const std::string refused = R"(200 {"errors":[{"message":"document not trusted"}],"data":null})";
  const std::string extra = R"({"query":"{ t: __typename }"})";
  EXPECT_EQ(PostQuery(port, by_hash), R"(200 {"data":{"__typename":"Query"}})");
  EXPECT_EQ(PostQuery(port, R"({"query":"{ __typename }"})"), R"(200 {"data":{"__typename":"Query"}})");
  EXPECT_EQ(PostQuery(port, extra), refused);
  EXPECT_EQ(PostQuery(port, R"({"query":"{ __typename  }"})"), refused);
  EXPECT_EQ(
      PostQuery(port, R"({"query":"{ __typename }","extensions":{"persistedQuery":{"version":1,"sha256Hash":"00"}}})"),
      refused);
  EXPECT_EQ(PostQuery(port, R"({"query":"{ __schema { queryType { name } } }"})"),
            R"(200 {"errors":[{"message":"introspection disabled","path":["__schema"]}],"data":{"__schema":null}})");

  // A new table file, read when the configuration is saved again.
  std::ofstream(dir_ / "docs" / "extra.graphql") << "{ t: __typename }";
  hash(dir_ / "trusted2.json");
  std::ofstream(dir_ / "config.yaml", std::ios::app) << "trustedDocuments: trusted2.json\nintrospection: true\n";
  for (int i = 0; i < 250 && child->Log().find("trusted documents: 3 from trusted2.json") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(PostQuery(port, extra), R"(200 {"data":{"t":"Query"}})") << child->Log();
  EXPECT_EQ(PostQuery(port, R"({"query":"{ __schema { queryType { name } } }"})"),
            R"(200 {"data":{"__schema":{"queryType":{"name":"Query"}}}})");
}

// Past loginRatePerEmail the login answers a field error with retryAfter, before its own statements.
TEST_F(ServerProcess, LoginThrottle) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  WriteTestDbConfig();
  std::ofstream(dir_ / "config.yaml", std::ios::app) << "loginRatePerEmail: 1\n";
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  ASSERT_TRUE(WaitListening(port, *child)) << child->Log();
  const std::string login =
      R"({"query":"mutation { loginAttendance(email: \"a@example.com\", id_google_sign_in: \"g\") { token } }"})";
  std::string first = PostQuery(port, login);
  EXPECT_EQ(first.find("too many login attempts"), std::string::npos) << first;
  EXPECT_EQ(
      PostQuery(port, login),
      R"(200 {"errors":[{"message":"too many login attempts, try again later","path":["loginAttendance"],"extensions":{"retryAfter":60}}],"data":null})");
}

// A login with a wrong sign-in id: "refused" by the throttle, else "tried".
std::string LoginAttempt(uint16_t port, const std::string& email, const std::string& extra = "") {
  const std::string answer = PostQuery(
      port,
      R"({"query":"mutation($e: String!) { loginAttendance(email: $e, id_google_sign_in: \"wrong\") { token } }",)"
      R"("variables":{"e":)" +
          boost::json::serialize(boost::json::string(email)) + "}}",
      extra);
  return answer.find("too many login attempts") != std::string::npos ? "refused"
         : answer.starts_with("200 ")                                ? "tried"
                                                                     : answer;
}

// Every spelling the database matches to one staff row shares that row's bucket, and spellings
// of an e-mail that matches none share one too.
TEST_F(ServerProcess, LoginThrottleCountsEverySpellingOfAnAccountAsOne) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  tests::support::TestDatabase db;
  db.Exec(
      "INSERT INTO m_staff (M_StaffID, M_StaffEmail, M_StaffIDGoogleSignIn) VALUES "
      "('S1', 'budi.santoso@example.com', 'g-1'), ('S2', 'ani@example.com', 'g-2')");
  WriteTestDbConfig(db.name());
  std::ofstream(dir_ / "config.yaml", std::ios::app) << "loginRatePerEmail: 1\n";
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  ASSERT_TRUE(WaitListening(port, *child)) << child->Log();
  EXPECT_EQ(LoginAttempt(port, "budi.santoso@example.com"), "tried");
  for (const char* spelling : {"budi.santoso@example.com   ", "BUDI.SANTOSO@example.com", "budí.santoso@example.com",
                               "Budí.Śantoso@Exámple.com ", "budı.santoso@example.com", "budi.ßantoso@example.com"}) {
    EXPECT_EQ(db.Text(std::string("SELECT COUNT(*) FROM m_staff WHERE M_StaffEmail = '") + spelling + "'"), "1")
        << spelling;
    EXPECT_EQ(LoginAttempt(port, spelling), "refused") << spelling;
  }
  EXPECT_EQ(LoginAttempt(port, "ani@example.com"), "tried");
  EXPECT_EQ(LoginAttempt(port, " budi.santoso@example.com"), "tried");  // no row matches a leading space
  EXPECT_EQ(LoginAttempt(port, "nobody@example.com"), "tried");
  EXPECT_EQ(LoginAttempt(port, "NOBÓDY@example.com  "), "refused");
}

// Behind a trusted proxy the client is the right-most forwarded address that is not a proxy of
// ours: what the client writes further left neither escapes the throttle nor shows in the log.
TEST_F(ServerProcess, ClientAddressIsTheLastHopBeforeTrustedProxies) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  WriteTestDbConfig();
  std::ofstream(dir_ / "config.yaml", std::ios::app)
      << "loginRatePerAddress: 1\ntrustedProxies: 127.0.0.1, 10.0.0.0/8\naccessLog: access.log\n";
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  ASSERT_TRUE(WaitListening(port, *child)) << child->Log();
  struct Case {
    const char* headers;
    const char* remote;
    const char* outcome;
  } cases[] = {
      {"X-Forwarded-For: 203.0.113.1, 198.51.100.7\r\n", "198.51.100.7", "tried"},
      {"X-Forwarded-For: 203.0.113.2, 198.51.100.7\r\n", "198.51.100.7", "refused"},
      {"X-Forwarded-For: 203.0.113.3, 198.51.100.7, 10.1.1.1\r\n", "198.51.100.7", "refused"},
      {"X-Forwarded-For: 198.51.100.7\r\nX-Forwarded-For: 198.51.100.8\r\n", "198.51.100.8", "tried"},
      {"X-Forwarded-For: 198.51.100.8\r\n", "198.51.100.8", "refused"},
      {"X-Forwarded-For: 203.0.113.4, not-an-address\r\n", "127.0.0.1:", "tried"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoginAttempt(port, "a@example.com", c.headers), c.outcome) << c.headers;
  std::vector<std::string> remotes;
  for (int i = 0; i < 100 && remotes.size() < std::size(cases); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream log(dir_ / "access.log");
    remotes.clear();
    for (std::string line; std::getline(log, line);) {
      remotes.emplace_back(boost::json::parse(line).at("remote").as_string());
    }
  }
  ASSERT_EQ(remotes.size(), std::size(cases));
  for (size_t i = 0; i < remotes.size(); ++i) EXPECT_TRUE(remotes[i].starts_with(cases[i].remote)) << remotes[i];
}

// SIGTERM drains: a request in flight (its body still arriving) is answered, new connections are
// refused, and the process ends with status 0 after saying what it drained.
TEST_F(ServerProcess, SigtermDrainsRequestsInFlight) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  WriteTestDbConfig();
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  ASSERT_TRUE(WaitListening(port, *child)) << child->Log();
  const std::string body = "{\"query\":\"{__typename}\"}";
  http_test::Client slow(port);
  ASSERT_TRUE(slow.Send("POST /query HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(child->pid, SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_THROW(http_test::Client late(port), std::exception);
  ASSERT_TRUE(slow.Send(body.substr(5)));
  auto answer = slow.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result_int(), 200u);
  EXPECT_EQ(answer->body(), "{\"data\":{\"__typename\":\"Query\"}}");
  EXPECT_EQ(child->Wait(std::chrono::seconds(30)), 0) << child->Log();
  const std::string log = child->Log();
  EXPECT_NE(log.find("server: SIGTERM received: draining 1 requests in flight on 1 connections"), std::string::npos)
      << log;
  EXPECT_NE(log.find("every connection ended; database pool closed; exiting"), std::string::npos) << log;
}

// A datagram socket for the service manager's notifications, at a path or an abstract "@name".
class NotifySocket {
 public:
  explicit NotifySocket(std::string name) : name_(std::move(name)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name_.data(), name_.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    if (name_[0] == '@') addr.sun_path[0] = '\0';
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0) ADD_FAILURE() << "bind " << name_;
  }
  ~NotifySocket() {
    close(fd_);
    if (name_[0] == '/') unlink(name_.c_str());
  }
  const std::string& name() const { return name_; }
  // The next datagram, or "" when none comes within the limit (0: one already there).
  std::string Next(std::chrono::seconds limit) {
    timeval tv{static_cast<time_t>(limit.count()), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    ssize_t n = recv(fd_, buf, sizeof buf, limit.count() == 0 ? MSG_DONTWAIT : 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string name_;
  int fd_ = -1;
};

// Started as the unit starts it (Type=notify, the token secret as a credential file): READY=1
// comes once the port takes connections, STOPPING=1 when SIGTERM begins the drain, over both
// kinds of socket address.
TEST_F(ServerProcess, TellsTheServiceManagerWhenReadyAndStopping) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  std::ofstream(dir_ / "credential") << "s3cret\n";
  WriteTestDbConfig("mysql", "secretkeyFile: " + (dir_ / "credential").string() + "\n");
  for (const std::string& name : {"@absensi-notify-" + std::to_string(getpid()), (dir_ / "notify").string()}) {
    NotifySocket manager(name);
    uint16_t port = FreePort();
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    auto child = Start(std::to_string(port));
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(manager.Next(std::chrono::seconds(30)), "READY=1") << name << ": " << child->Log();
    EXPECT_NO_THROW(http_test::Client c(port)) << name;                            // listening by then
    EXPECT_EQ(child->Log().find("secretkey"), std::string::npos) << child->Log();  // the secret was found
    ASSERT_EQ(kill(child->pid, SIGTERM), 0);
    EXPECT_EQ(manager.Next(std::chrono::seconds(10)), "STOPPING=1") << name;
    EXPECT_EQ(child->Wait(std::chrono::seconds(30)), 0) << child->Log();
    EXPECT_EQ(manager.Next(std::chrono::seconds(0)), "") << name;  // nothing more
  }
}

// A second signal does not wait for the drain.
TEST_F(ServerProcess, SecondSignalEndsAtOnce) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  WriteTestDbConfig();
  std::ofstream(dir_ / "config.yaml", std::ios::app) << "shutdownTimeout: 60\n";
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  ASSERT_TRUE(WaitListening(port, *child)) << child->Log();
  http_test::Client slow(port);
  ASSERT_TRUE(slow.Send("POST /query HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n{"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(child->pid, SIGINT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(child->pid, SIGINT), 0);
  EXPECT_EQ(child->Wait(std::chrono::seconds(10)), 128 + SIGINT) << child->Log();
  EXPECT_NE(child->Log().find("server: second SIGINT: ending now"), std::string::npos) << child->Log();
}

// SIGHUP reopens the access log under its name, as rotation by renaming needs (logrotate with a
// postrotate `kill -HUP`), and the server goes on serving.
TEST_F(ServerProcess, SighupReopensTheAccessLog) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  WriteTestDbConfig();
  std::ofstream(dir_ / "config.yaml", std::ios::app) << "accessLog: access.log\n";
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  ASSERT_TRUE(WaitListening(port, *child)) << child->Log();
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  ASSERT_EQ(Get(port, "GET", "/before")->result_int(), 404u);
  fs::rename(dir_ / "access.log", dir_ / "access.log.1");
  const std::string reopened = "server: SIGHUP received: access log access.log reopened\n";
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(kill(child->pid, SIGHUP), 0);
    for (int i = 0; i < 250 && child->Log().find(reopened) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(child->Wait(std::chrono::seconds(0)), -1) << child->Log();
  }
  ASSERT_EQ(Get(port, "GET", "/after")->result_int(), 404u);
  std::string log = child->Log();
  size_t first = log.find(reopened);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(reopened, first + 1), std::string::npos) << log;
  std::string rotated = slurp(dir_ / "access.log.1");
  std::string current = slurp(dir_ / "access.log");
  EXPECT_NE(rotated.find(R"("path":"/before")"), std::string::npos) << rotated;
  EXPECT_EQ(rotated.find(R"("path":"/after")"), std::string::npos) << rotated;
  EXPECT_NE(current.find(R"("path":"/after")"), std::string::npos) << current;
  EXPECT_EQ(current.find(R"("path":"/before")"), std::string::npos) << current;
}

// logFormat json over a real run: every line of standard error (the access log included) is one
// JSON object with an RFC 3339 time and a level, multi-line statements too; each request's id
// (a trusted proxy's, or one made here and answered in X-Request-Id) is in its access line and in
// the lines logged while serving it.
TEST_F(ServerProcess, JsonLogNamesEachRequest) {
  if (!TestDb()) GTEST_SKIP() << "TEST_DB_HOST not set";
  tests::support::TestDatabase db;
  // A radius with decimals: the whole-number read fails with the client library's text.
  db.Exec(
      "ALTER TABLE m_company MODIFY M_CompanyMaxDistance DECIMAL(10,2) NULL;"
      "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude, "
      "M_CompanyMaxDistance, M_CompanyIsActive) VALUES ('C001', 'PT Contoh', '-6.2', '106.8', 100, 'Y')");
  WriteTestDbConfig(db.name());
  std::ofstream(dir_ / "key.pem")
      << "-----BEGIN RSA PRIVATE KEY-----\nbm90IGFuIFJTQSBrZXkgYXQgYWxs\n-----END RSA PRIVATE KEY-----\n";
  std::ofstream(dir_ / "config.yaml", std::ios::app)
      << "privatekey: key.pem\nlogFormat: json\naccessLog: true\ntrustedProxies: 127.0.0.1\n"
         "exposeInternalErrors: false\n";
  uint16_t port = FreePort();
  auto child = Start(std::to_string(port));
  ASSERT_TRUE(WaitListening(port, *child)) << child->Log();

  struct Request {
    std::string headers;
    std::string body;
    std::string answer;              // the start of the first error's message
    std::vector<std::string> lines;  // the start of a message logged for it, in order
    std::string id = {};             // as answered
  };
  std::vector<Request> requests = {
      {"X-Request-Id: edge-login-1\r\nUser-Agent: probe/2\r\n",
       R"({"query":"mutation { loginAttendance(email: \"nobody@example.com\", id_google_sign_in: \"g\") { token } }"})",
       "sql: no rows in result set",
       {"statement", "statement", "Error m_staff select: sql: no rows in result set"}},
      {"",
       R"({"query":"{ queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C001\", CurrentLatitude: \"0\", CurrentLongitude: \"0\") { status } }"})",
       "internal system error",
       {"statement", "Error m_company select max distance: sql: Scan error",
        "queryCheckDistance: answered \"internal system error\" for: sql: Scan error"}},
      {"",
       R"({"query":"{ searchStaffByEmail(email: \"x\") { name } }"})",
       "internal system error",
       {"not implemented: SearchStaffByEmail"}},
      {"Authorization: Bearer not.a.token\r\n",
       R"({"query":"{ __typename }"})",
       "",
       {"parse token 2: ", "ParseToken: "}},
  };
  for (Request& req : requests) {
    http_test::Client c(port);
    auto res = c.Exchange("POST /query HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n" + req.headers +
                          "Content-Length: " + std::to_string(req.body.size()) + "\r\n\r\n" + req.body);
    ASSERT_TRUE(res);
    req.id = std::string((*res)["X-Request-Id"]);
    boost::json::object answer = boost::json::parse(res->body()).as_object();
    std::string message =
        answer.contains("errors") ? std::string(answer.at("errors").as_array().at(0).at("message").as_string()) : "";
    EXPECT_TRUE(message.starts_with(req.answer)) << res->body();
  }
  EXPECT_EQ(requests[0].id, "edge-login-1");
  ASSERT_EQ(kill(child->pid, SIGTERM), 0);
  ASSERT_EQ(child->Wait(std::chrono::seconds(30)), 0) << child->Log();

  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))");
  std::map<std::string, std::vector<boost::json::object>> by_request;
  std::map<std::string, boost::json::object> access;
  std::istringstream log(child->Log());
  size_t count = 0;
  for (std::string line; std::getline(log, line); ++count) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << line;
    ASSERT_TRUE(v.is_object()) << line;
    const boost::json::object& e = v.as_object();
    EXPECT_TRUE(std::regex_match(std::string(e.at("time").as_string()), stamp)) << line;
    const std::string level(e.at("level").as_string());
    EXPECT_TRUE(level == "info" || level == "warn" || level == "error") << line;
    if (e.contains("method")) {
      access[std::string(e.at("request_id").as_string())] = e;
    } else if (e.contains("request_id")) {
      EXPECT_TRUE(e.at("message").is_string()) << line;
      by_request[std::string(e.at("request_id").as_string())].push_back(e);
    }
  }
  EXPECT_GT(count, 8u);
  for (const Request& req : requests) {
    SCOPED_TRACE(req.body);
    ASSERT_TRUE(access.contains(req.id));
    EXPECT_EQ(access[req.id].at("path"), "/query");
    const std::vector<boost::json::object>& entries = by_request[req.id];
    ASSERT_EQ(entries.size(), req.lines.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_TRUE(std::string(entries[i].at("message").as_string()).starts_with(req.lines[i])) << entries[i];
    }
  }
  EXPECT_EQ(access["edge-login-1"].at("user_agent"), "probe/2");
  // The login's statements keep their line ends and placeholders inside the one line.
  const boost::json::object& update = by_request["edge-login-1"][0];
  EXPECT_TRUE(std::string(update.at("sql").as_string()).starts_with("UPDATE m_staff \n\tSET \n\tM_StaffToken = ?,"))
      << update;
  EXPECT_EQ(boost::json::serialize(update.at("args")), "[]");
  EXPECT_EQ(by_request["edge-login-1"][2].at("level"), "warn");
  EXPECT_TRUE(by_request[requests[0].id][2].at("sql").as_string().starts_with("SELECT\n\tM_StaffID"));
  EXPECT_EQ(by_request[requests[1].id][2].at("level"), "error");
  EXPECT_TRUE(by_request[requests[2].id][0].contains("stack"));
}
