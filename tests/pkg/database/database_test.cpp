#include "pkg/database/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>

#include "pkg/config/config.h"
#include "tests/support/testdb.h"

namespace {

using pkg::database::FormatSQL;
using pkg::database::LogArg;

TEST(FormatSQL, EachKindOfArgument) {
  struct Case {
    LogArg arg;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::optional<double>(1.5), "1.500000"},
      {std::optional<double>(), "NULL"},
      {std::optional<double>(-0.0000004), "-0.000000"},
      {std::optional<double>(1e20), "100000000000000000000.000000"},
      {int64_t{7}, "7"},
      {int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {std::optional<bool>(true), "true"},
      {std::optional<bool>(), "NULL"},
      {false, "false"},
      {-42, "-42"},
      {std::optional<int64_t>(12), "12"},
      {std::optional<int64_t>(), "NULL"},
      {std::optional<std::string>("a\"b"), "\"a\\\"b\""},
      {std::optional<std::string>(), "NULL"},
      {std::string("tab\there\n\\ é"), "\"tab\\there\\n\\\\ é\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSQL("x = ?;", {c.arg}), "x = " + c.want + ";");
}

TEST(FormatSQL, PlaceholdersAndArgumentCounts) {
  EXPECT_EQ(FormatSQL("WHERE a = ? AND b = ?", {"1", "2"}), "WHERE a = \"1\" AND b = \"2\"");
  EXPECT_EQ(FormatSQL("SELECT distance_v2(?, ?, ?, ?)", {}), "SELECT distance_v2(, , , )");
  EXPECT_EQ(FormatSQL("SELECT 1", {"ignored", 3}), "SELECT 1");
  EXPECT_EQ(FormatSQL("? ? ?", {"a"}), "\"a\"  ");
  EXPECT_EQ(FormatSQL("a = ? AND b = ?", {"x", "y", "z"}), "a = \"x\" AND b = \"y\"");
  EXPECT_EQ(FormatSQL("?", {"?"}), "\"?\"");  // an argument's own "?" is not a placeholder
  EXPECT_EQ(FormatSQL("", {"a"}), "");
}

TEST(OnThisHost, LoopbackSpellingsOnly) {
  for (const char* host : {"", "localhost", "127.0.0.1", "127.3.2.1", "::1"})
    EXPECT_TRUE(pkg::database::OnThisHost(host)) << host;
  for (const char* host : {"10.0.0.5", "db.example.com", "localhost.example.com", "128.0.0.1", "::2", "127.0.0.1 "}) {
    EXPECT_FALSE(pkg::database::OnThisHost(host)) << host;
  }
}

TEST(LogSQL, OneEntryWithTheStatementUnchanged) {
  testing::internal::CaptureStderr();
  pkg::database::LogSQL("SELECT\n\tM_StaffID\n\tFROM m_staff WHERE M_StaffID = ? AND x = ?", {"S1"});
  pkg::database::LogSQL("UPDATE t SET a = 1\n");
  std::string out = testing::internal::GetCapturedStderr();
  std::regex want(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d SELECT\n\tM_StaffID\n\tFROM m_staff WHERE M_StaffID = "S1" AND x = \n)"
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d UPDATE t SET a = 1\n)");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

// In the json format a statement is one line whatever it holds: the statement as it is, with its
// placeholders, and the arguments as JSON values; a failed one is a single entry at its level.
TEST(LogSQL, JsonEntriesKeepStatementAndArgumentsApart) {
  namespace log = platform::log;
  const std::string statement = "SELECT\n\tM_StaffID\n\tFROM m_staff WHERE M_StaffID = ? AND \"x\" = ?";
  testing::internal::CaptureStderr();
  log::SetFormat(log::Format::kJson);
  pkg::database::LogSQL(statement,
                        {"S\"1\n", int64_t{7}, std::optional<std::string>(), true, std::optional<double>(1.5),
                         std::optional<double>(std::numeric_limits<double>::infinity())},
                        {"req-1"});
  pkg::database::LogSQL("UPDATE t SET a = 1");
  pkg::database::LogStatementFailure("Error m_staff select: ", "sql: no rows in result set", statement, {"req-2"},
                                     log::Level::kWarn);
  log::SetFormat(log::Format::kText);
  std::string out = testing::internal::GetCapturedStderr();

  std::vector<boost::json::object> entries;
  for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    entries.push_back(boost::json::parse(out.substr(pos, nl - pos)).as_object());
  }
  ASSERT_EQ(entries.size(), 3u) << out;
  EXPECT_EQ(entries[0].at("level"), "info");
  EXPECT_EQ(entries[0].at("message"), "statement");
  EXPECT_EQ(entries[0].at("request_id"), "req-1");
  EXPECT_EQ(entries[0].at("sql").as_string(), statement);
  EXPECT_NE(out.find(R"("args":["S\"1\n",7,null,true,1.500000,"+Inf"]})"), std::string::npos) << out;
  EXPECT_EQ(entries[1].at("sql"), "UPDATE t SET a = 1");
  EXPECT_EQ(boost::json::serialize(entries[1].at("args")), "[]");
  EXPECT_FALSE(entries[1].contains("request_id"));
  EXPECT_EQ(entries[2].at("level"), "warn");
  EXPECT_EQ(entries[2].at("message"), "Error m_staff select: sql: no rows in result set");
  EXPECT_EQ(entries[2].at("sql").as_string(), statement);
  EXPECT_EQ(entries[2].at("request_id"), "req-2");
}

// logSQL is read at each call (here from the environment, as no file is loaded): only the
// words for "off" silence the statements; a missing or other value keeps them.
TEST(LogSQL, SettingTurnsEntriesOffPerCall) {
  struct Case {
    const char* value;  // nullptr: unset
    bool logged;
  };
  const Case cases[] = {{nullptr, true},  {"true", true}, {"1", true},    {"yes", true}, {"false", false},
                        {"FALSE", false}, {"0", false},   {"off", false}, {"No", false}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("LOGSQL", c.value, 1);
    else
      unsetenv("LOGSQL");
    testing::internal::CaptureStderr();
    pkg::database::LogSQL("SELECT ?", {"x"});
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("SELECT \"x\"") != std::string::npos, c.logged) << (c.value ? c.value : "unset") << ": " << out;
  }
  unsetenv("LOGSQL");
}

// InitDB reads the DB* keys from the configuration file of the working directory.
class InitDBTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Death-test children run in new processes that inherit the environment: they use the
    // parent's folder, which the parent removes.
    if (std::getenv("INITDB_TEST_ROOT") == nullptr) {
      setenv("INITDB_TEST_ROOT", ("/tmp/initdb-" + std::to_string(getpid())).c_str(), 1);
    }
    dir_ = std::string(std::getenv("INITDB_TEST_ROOT")) + "/" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(std::getenv("INITDB_TEST_ROOT"), ec);
  }
  // Writes config.yaml, enters its folder and loads it.
  void LoadConfig(const std::string& user, const std::string& pass, const std::string& host, const std::string& port,
                  const std::string& name, const std::string& more = "") {
    std::ofstream(dir_ + "/config.yaml") << "DBuser: '" << user << "'\nDBpass: '" << pass << "'\nDBhost: '" << host
                                         << "'\nDBport: '" << port << "'\nDBname: '" << name << "'\n"
                                         << more;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    pkg::config::Load();
    ASSERT_NE(pkg::config::Data.load(), nullptr);
  }
  std::string dir_;
};

// A configuration error: 78 (EX_CONFIG), which a service manager does not retry.
TEST_F(InitDBTest, WithoutConfigurationExitsWithStatus78) {
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) std::_Exit(9);
        pkg::config::Load();
        pkg::database::InitDB();
      },
      testing::ExitedWithCode(78), "no configuration loaded");
}

TEST_F(InitDBTest, DatabaseDownLogsAndExitsWithStatus2) {
  // The client's error with the settings to check, once, as a log entry; nothing else.
  auto logged_once = testing::Truly([](const std::string& err) {
    static const std::regex re(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Can't connect to server on '127\.0\.0\.1'[^\n]*)"
                               R"( \(DBhost=127\.0\.0\.1 DBport=1; check DBhost/DBport or start the database\)\n)");
    return std::regex_match(err, re);
  });
  EXPECT_EXIT(
      {
        LoadConfig("test", "test", "127.0.0.1", "1", "absensi");  // nothing listens on port 1
        pkg::database::InitDB();
      },
      testing::ExitedWithCode(2), logged_once);
}

// No port number will not become one by waiting: a configuration error too.
TEST_F(InitDBTest, PortThatIsNoNumberExitsWithStatus78) {
  for (const char* port : {"abc", "", "3306)/x", "70000"}) {
    EXPECT_EXIT(
        {
          LoadConfig("test", "test", "127.0.0.1", port, "absensi");
          pkg::database::InitDB();
        },
        testing::ExitedWithCode(78), "invalid DBport")
        << port;
  }
}

// DBsocket in place of TCP: with nothing listening on DBport, only the socket can connect.
TEST_F(InitDBTest, SocketTakesThePlaceOfTcp) {
  const char* socket = std::getenv("TEST_DB_SOCKET");
  if (socket == nullptr || *socket == 0) GTEST_SKIP() << "TEST_DB_SOCKET not set";
  // In a child of its own: the configuration is loaded once per process.
  EXPECT_EXIT(
      {
        LoadConfig(std::getenv("TEST_DB_USER"), std::getenv("TEST_DB_PASS"), "127.0.0.1", "1", "mysql",
                   "DBsocket: '" + std::string(socket) + "'\n");
        pkg::database::InitDB();
        std::string user;
        platform::MaybeError err =
            platform::sql::RunBlocking(pkg::database::Handle->QueryRow("SELECT USER()")).Scan(user);
        std::fprintf(stderr, "connected as %s\n", err ? err->message.c_str() : user.c_str());
        std::_Exit(err ? 1 : 0);
      },
      testing::ExitedWithCode(0), "connected as [^@]*@localhost\n");
}

// A socket path that cannot serve stops start-up before connecting: a missing one with 2 (the
// database makes it when it starts), anything else than a socket with 78; DBport is not read.
TEST_F(InitDBTest, SocketPathThatCannotServe) {
  std::ofstream(dir_ + "/plain") << "x";
  const struct {
    std::string path;
    int status;
    const char* message;
  } cases[] = {
      {dir_ + "/no-such.sock", 2,
       R"(DBsocket ".*/no-such\.sock": no such file \(check DBsocket or start the database\))"},
      {dir_ + "/plain", 78, R"(DBsocket ".*/plain": not a socket)"},
      {dir_, 78, R"(DBsocket ".*": not a socket)"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          LoadConfig("test", "test", "127.0.0.1", "no port", "absensi", "DBsocket: '" + c.path + "'\n");
          pkg::database::InitDB();
        },
        testing::ExitedWithCode(c.status), c.message)
        << c.path;
  }
}

TEST_F(InitDBTest, SpecialCharactersInCredentialsAndNameConnect) {
  if (!tests::support::TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST not set";
  tests::support::TestDatabase tdb;
  // A database whose name holds "?" and "/" and a password with ":" and "@" reach exactly
  // what they name.
  const std::string odd_db = tdb.name() + "?x/y";
  const std::string password = "p:ss@word/?(x)";
  tdb.Exec("CREATE DATABASE `" + odd_db + "`; CREATE USER IF NOT EXISTS 'odd_user'@'127.0.0.1' IDENTIFIED BY '" +
           password + "'; GRANT ALL ON `" + odd_db + "`.* TO 'odd_user'@'127.0.0.1'");
  auto opts = tests::support::TestDatabase::ServerOptions();
  LoadConfig("odd_user", password, opts.host, std::to_string(opts.port), odd_db);
  pkg::database::InitDB();
  ASSERT_NE(pkg::database::Handle, nullptr);
  std::string name;
  EXPECT_FALSE(platform::sql::RunBlocking(pkg::database::Handle->QueryRow("SELECT DATABASE()")).Scan(name));
  EXPECT_EQ(name, odd_db);
  delete pkg::database::Handle;
  pkg::database::Handle = nullptr;
  tdb.Exec("DROP USER 'odd_user'@'127.0.0.1'; DROP DATABASE `" + odd_db + "`");
}

}  // namespace
