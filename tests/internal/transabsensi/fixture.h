#pragma once
// A fresh database with two companies and a few staff members, the attendance services over it
// (the shared test configuration, the photo folder from the environment, a fixed clock), and a
// private photo folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/dependencies.h"
#include "internal/transabsensi/transabsensi.h"
#include "pkg/jwt/jwt.h"
#include "platform/log/log.h"
#include "platform/sql/async.h"
#include "tests/internal/log_entries.h"
#include "tests/support/config.h"
#include "tests/support/files.h"
#include "tests/support/testdb.h"

namespace tests::internal {

class AttendanceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tests::support::TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST unset";
    db_ = std::make_unique<tests::support::TestDatabase>();
    deps_ = std::make_unique<::internal::Dependencies>(
        ::internal::Dependencies{db_->async(), tests::support::TestFiles(), tests::support::TestPhotos(),
                                 tests::support::SharedConfig().Settings(), FixedClock});
    service_ = std::make_unique<::internal::transabsensi::Service>(*deps_);
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("absensi-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    document_ = dir_.string() + "/doc/";
    setenv("DOCUMENT", document_.c_str(), 1);
    // Stored tokens are real ones: the services verify them too.
    for (int i = 1; i <= 5; ++i) {
      std::string n = std::to_string(i);
      tok_[i] = pkg::jwt::GenerateToken("s" + n + "@acme.id", "g" + n, tests::support::TestKey()).token;
    }
    db_->Exec(
        "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude, "
        "M_CompanyMaxDistance, M_CompanyIsActive) VALUES ('C1', 'Acme', '-6.2', '106.8', 100, 'Y'), "
        "('C2', 'Gone', '-6.2', '106.8', 100, 'N'), ('C3', 'Other', '-6.2', '106.8', 100, 'Y');"
        "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID, "
        "M_StaffIsActive, M_StaffToken, M_StaffIDGoogleSignIn) VALUES "
        "('S1', 'AB123', 'Ani', 'ani@acme.id', 'C1', 'Y', '" +
        tok_[1] +
        "', 'g1'),"
        "('S2', 'N2', 'Budi', 'budi@acme.id', 'C1', 'Y', '" +
        tok_[2] +
        "', 'g2'),"
        "('S3', 'N3', 'Cici', 'cici@acme.id', 'C1', 'Y', '', 'g3'),"
        "('S4', NULL, 'Dedi', 'dedi@acme.id', 'C1', 'Y', '" +
        tok_[4] +
        "', 'g4'),"
        "('S5', 'N5', 'Eka', 'eka@acme.id', 'C1', 'N', '" +
        tok_[5] + "', 'g5')");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // 2026-12-23 07:05:09 UTC; the clock tests run in UTC.
  static std::time_t FixedClock() { return 1798009509; }
  const ::internal::transabsensi::Service& service() const { return *service_; }

  // Runs `call` with standard error captured into `log`.
  template <class F>
  static auto Logged(std::string& log, F&& call) {
    ::testing::internal::CaptureStderr();
    auto r = call();
    log = ::testing::internal::GetCapturedStderr();
    return r;
  }

  // Runs `call` on a thread of its own while another session holds `table` write-locked, and logs
  // kBlocked once a statement of the call waits for that lock: entries before the marker were
  // written before that statement ran, entries after it once it had run.
  static constexpr const char* kBlocked = "-- statement blocked --\n";
  template <class F>
  std::string LoggedAroundLock(const std::string& table, F&& call) {
    auto locker = platform::sql::DB::Open(db_->options());
    EXPECT_FALSE(locker->Exec("LOCK TABLES " + table + " WRITE"));
    ::testing::internal::CaptureStderr();
    std::thread caller([&] { call(); });
    bool waiting = false;
    for (int i = 0; i < 2000 && !waiting; ++i) {
      int64_t n = 0;
      EXPECT_FALSE(locker
                       ->QueryRow("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND "
                                  "STATE LIKE 'Waiting for table%'",
                                  {db_->name()})
                       .Scan(n));
      waiting = n > 0;
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(waiting) << "no statement waited for " << table;
    platform::log::Print(kBlocked);
    EXPECT_FALSE(locker->Exec("UNLOCK TABLES"));
    caller.join();
    return ::testing::internal::GetCapturedStderr();
  }

  std::string Query(const std::string& sql) { return db_->Text(sql); }

  // A token with a lifetime in minutes, signed with the test secret or another.
  static std::string TokenWith(int64_t minutes, const char* secret = tests::support::kTestSecret) {
    return pkg::jwt::GenerateToken("x@acme.id", "gx", {secret, minutes, false}).token;
  }

  std::unique_ptr<tests::support::TestDatabase> db_;
  std::unique_ptr<::internal::Dependencies> deps_;
  std::unique_ptr<::internal::transabsensi::Service> service_;
  std::string tok_[6];  // stored tokens of S1..S5 (S3's is empty)
  std::filesystem::path dir_;
  std::string document_;
};

}  // namespace tests::internal
