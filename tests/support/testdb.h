#pragma once
// A private, freshly created database for one test fixture, loaded with db/schema.sql.
// Connects with TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER, TEST_DB_PASS (and TEST_DB_SOCKET);
// the database is dropped again by the destructor.
#include <memory>
#include <string>

#include "platform/sql/async.h"
#include "platform/sql/sql.h"

namespace tests::support {

class TestDatabase {
 public:
  // Whether TEST_DB_HOST is set; tests GTEST_SKIP when it is not.
  static bool Available();

  // Creates the database and loads the schema; throws std::runtime_error when that fails.
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Options that reach the fresh database over TCP.
  platform::sql::Options options() const;
  const std::string& name() const { return name_; }

  // Runs fixture SQL (several statements separated by ";" allowed); throws on failure.
  void Exec(const std::string& sql);

  // A pool on this database, opened on first use and kept for the fixture's life.
  platform::sql::DB& db();
  // The coroutine client on this database (for the services), kept likewise.
  platform::sql::AsyncDB& async();

  // The first column of the statement's first row as text, "NULL" for NULL; throws
  // std::runtime_error when the statement fails or answers no row.
  std::string Text(const std::string& sql);

  // The options of the server account, without a database (for admin statements).
  static platform::sql::Options ServerOptions();

 private:
  std::string name_;
  std::unique_ptr<platform::sql::DB> db_;
  std::unique_ptr<platform::sql::AsyncDB> async_;
};

}  // namespace tests::support
