/*
 * Gives a test a throwaway MySQL database on the server that the TEST_DB_* variables describe. The
 * constructor creates it under a fresh name and loads the schema; the destructor drops it. Scripts
 * run over a short-lived connection of their own, while db() and async() open their handles on
 * first use and keep them for later calls. Failures in scripts and in Text surface as exceptions.
 */
#include "tests/support/testdb.h"

#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tests::support {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs every statement of a multi-statement text on one admin connection; the server splits
// them, so a one-statement function body needs no DELIMITER.
void RunScript(const platform::sql::Options& o, const std::string& sql) {
  // mysql_library_init is not thread-safe, so concurrent first callers must wait for a single run
  // of it.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* m = mysql_init(nullptr);
  // With host "localhost" the client library would otherwise pick the Unix socket and ignore the
  // port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Holds a copy of the message, because mysql_error points into the handle that is closed before
  // the throw.
  std::string error;
  if (mysql_real_connect(m, o.host.c_str(), o.user.c_str(), o.password.c_str(),
                         o.database.empty() ? nullptr : o.database.c_str(), o.port, nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    error = mysql_error(m);
  } else if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    error = mysql_error(m);
  } else {
    // mysql_real_query reports only the first statement's failure; later ones show up in
    // mysql_next_result: 0 means another result, -1 the end, above 0 an error. Each result set has
    // to be read before moving on.
    do {
      if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
      int next = mysql_next_result(m);
      if (next > 0) {
        error = mysql_error(m);
        break;
      }
      if (next < 0) break;
    } while (true);
  }
  mysql_close(m);
  if (!error.empty()) throw std::runtime_error("test database: " + error);
}

}  // namespace

bool TestDatabase::Available() { return !Env("TEST_DB_HOST").empty(); }

platform::sql::Options TestDatabase::ServerOptions() {
  platform::sql::Options o;
  o.host = Env("TEST_DB_HOST");
  std::string port = Env("TEST_DB_PORT");
  o.port = port.empty() ? 3306 : static_cast<unsigned>(std::stoul(port));
  o.user = Env("TEST_DB_USER");
  o.password = Env("TEST_DB_PASS");
  return o;
}

TestDatabase::TestDatabase() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The pid separates processes and the counter separates objects within one, as in t_4321_0_77
  // then t_4321_1_905; the random part helps when a pid recurs.
  name_ = "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
  // Connects without a default database, since this one does not exist yet; Exec then selects it.
  RunScript(ServerOptions(), "CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
  Exec(ReadFile(std::string(ABSENSI_SOURCE_DIR) + "/db/schema.sql"));
}

TestDatabase::~TestDatabase() {
  db_.reset();
  try {
    RunScript(ServerOptions(), "DROP DATABASE IF EXISTS `" + name_ + "`");
  } catch (const std::exception&) {
    // The server is gone; its data folder is thrown away with it.
  }
}

platform::sql::Options TestDatabase::options() const {
  platform::sql::Options o = ServerOptions();
  o.database = name_;
  return o;
}

void TestDatabase::Exec(const std::string& sql) { RunScript(options(), sql); }

platform::sql::DB& TestDatabase::db() {
  if (!db_) db_ = platform::sql::DB::Open(options());
  return *db_;
}

platform::sql::AsyncDB& TestDatabase::async() {
  if (!async_) async_ = platform::sql::AsyncDB::Open(options());
  return *async_;
}

std::string TestDatabase::Text(const std::string& sql) {
  std::optional<std::string> v;
  if (auto err = db().QueryRow(sql).Scan(v)) throw std::runtime_error(sql + ": " + err->message);
  // SQL NULL and the string 'NULL' read the same here.
  return v.value_or("NULL");
}

}  // namespace tests::support
