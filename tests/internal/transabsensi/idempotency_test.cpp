// Exactly-once clock-in and clock-out with an idempotency key, against the real database: the
// first answer again, one row and one photo, mismatches refused, racing requests resolved to one
// row, expiry and its batched removal, and the key ignored without its table.
#include "internal/transabsensi/idempotency.h"

#include <thread>

#include "internal/transabsensi/clock.h"
#include "tests/internal/transabsensi/fixture.h"

namespace {

namespace ta = ::internal::transabsensi;
using ta::detail::ClockKind;

class IdempotencyTest : public tests::internal::AttendanceFixture {
 protected:
  void SetUp() override {
    AttendanceFixture::SetUp();
    if (IsSkipped()) return;
    deps_->idempotency_keys = true;
    setenv("TZ", "UTC", 1);
    tzset();
  }

  platform::Result<ta::TransAbsensiResponse> Clock(ClockKind kind, std::optional<std::string> key,
                                                   const std::string& staff = "S1", int token = 1) {
    std::string log;
    std::optional<std::string_view> header;
    if (key) header = *key;
    return Logged(log, [&] {
      return platform::sql::RunBlocking(ta::detail::ClockAbsensi(
          *deps_, kind, {staff, "C1", "-6.2", "106.8", "12.5", "x,QUJD", tok_[token], "TRUE", {}, header}));
    });
  }

  size_t Photos() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(document_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); ++it) {
      n += it->is_regular_file();
    }
    return n;
  }

  std::string Count(const std::string& table) { return Query("SELECT COUNT(*) FROM " + table); }

  // Waits until `n` transactions wait for a row lock.
  void AwaitLockWaits(int n) {
    for (int i = 0; i < 2000; ++i) {
      if (std::stoi(Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND "
                          "INFO LIKE 'INSERT INTO t_idempotency_key%'")) >= n) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "fewer than " << n << " transactions waited for the key";
  }
};

TEST_F(IdempotencyTest, RepeatedKeyGetsTheFirstAnswerAndStoresNothing) {
  auto first = Clock(ClockKind::In, "k-1");
  ASSERT_FALSE(first.error) << first.error->message;
  EXPECT_EQ(first.value->status, "OK");
  for (int i = 0; i < 2; ++i) {
    auto again = Clock(ClockKind::In, "k-1");
    ASSERT_FALSE(again.error) << again.error->message;
    EXPECT_EQ(again.value->status, "OK");
    EXPECT_EQ(again.value->message, "Proses Absensi Masuk Berhasil");
  }
  EXPECT_EQ(Count("t_transaction"), "1");
  EXPECT_EQ(Photos(), 1u);
  // Another key, and the same key for clock-out after a clock-in of its own, are new requests.
  ASSERT_FALSE(Clock(ClockKind::In, "k-2").error);
  auto out = Clock(ClockKind::Out, "k-3");
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.value->message, "Proses Absensi Pulang Berhasil");
  EXPECT_EQ(Count("t_transaction"), "3");
  EXPECT_EQ(Photos(), 3u);
}

TEST_F(IdempotencyTest, KeyOfAnotherStaffMemberOrOperationIsRefused) {
  ASSERT_FALSE(Clock(ClockKind::In, "k-1").error);
  const std::string refused = "Idempotency-Key already used for another staff member or operation; send a new key";
  auto other_staff = Clock(ClockKind::In, "k-1", "S2", 2);
  ASSERT_TRUE(other_staff.error);
  EXPECT_EQ(other_staff.error->message, refused);
  auto other_operation = Clock(ClockKind::Out, "k-1");
  ASSERT_TRUE(other_operation.error);
  EXPECT_EQ(other_operation.error->message, refused);
  EXPECT_EQ(Count("t_transaction"), "1");
  EXPECT_EQ(Photos(), 1u);
}

TEST_F(IdempotencyTest, MalformedKeysAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::string key, error;
  };
  const std::string chars =
      "Idempotency-Key may hold only visible ASCII characters (no spaces, one header); character ";
  const std::vector<Case> cases = {
      {"", "Idempotency-Key must be 1 to 255 characters long, got 0"},
      {std::string(256, 'a'), "Idempotency-Key must be 1 to 255 characters long, got 256"},
      {"a b", chars + "1 is not one"},
      {"k-1, k-2", chars + "4 is not one"},  // two headers, joined
      {"k\x7f", chars + "1 is not one"},
      {"k\xc3\xbc", chars + "1 is not one"},
      {std::string("k\0", 2), chars + "1 is not one"},
  };
  for (const Case& c : cases) {
    auto r = Clock(ClockKind::In, c.key);
    ASSERT_TRUE(r.error) << c.key;
    EXPECT_EQ(r.error->message, c.error);
  }
  EXPECT_EQ(Count("t_transaction"), "0");
  EXPECT_EQ(Photos(), 0u);
  EXPECT_FALSE(Clock(ClockKind::In, std::string(255, '~')).error);
  EXPECT_FALSE(Clock(ClockKind::In, "!").error);
}

// Two requests with one key at once (two replicas): both pass the look-up, store their photos
// and then wait on the key that a third session (another replica's transaction) holds. Whichever
// way that transaction ends, one row stands and both answer alike; a loser's photo is removed.
TEST_F(IdempotencyTest, ConcurrentDuplicatesResolveToOneRow) {
  for (bool winner_commits : {true, false}) {
    db_->Exec("DELETE FROM t_transaction; DELETE FROM t_idempotency_key");
    std::filesystem::remove_all(document_);
    auto other = platform::sql::DB::Open(db_->options());
    ASSERT_FALSE(other->Exec("SET SESSION autocommit = 0"));
    ASSERT_FALSE(
        other->Exec("INSERT INTO t_idempotency_key VALUES ('k-race', 'S1', 'clockin', 'OK', 'Proses Absensi Masuk "
                    "Berhasil', NOW())"));
    platform::Result<ta::TransAbsensiResponse> answers[2];
    std::thread racers[2];
    for (int i = 0; i < 2; ++i) {
      racers[i] = std::thread([&, i] {
        answers[i] = platform::sql::RunBlocking(ta::detail::ClockAbsensi(
            *deps_, ClockKind::In, {"S1", "C1", "-6.2", "106.8", "12.5", "x,QUJD", tok_[1], "TRUE", {}, "k-race"}));
      });
    }
    AwaitLockWaits(2);
    ASSERT_FALSE(other->Exec(winner_commits ? "COMMIT" : "ROLLBACK"));
    for (auto& t : racers) t.join();
    for (auto& a : answers) {
      ASSERT_FALSE(a.error) << a.error->message;
      EXPECT_EQ(a.value->status, "OK");
      EXPECT_EQ(a.value->message, "Proses Absensi Masuk Berhasil");
    }
    // The committed transaction stood for another replica's row: none here.
    EXPECT_EQ(Count("t_transaction"), winner_commits ? "0" : "1");
    EXPECT_EQ(Photos(), winner_commits ? 0u : 1u);
    EXPECT_EQ(Count("t_idempotency_key"), "1");
  }
}

// The winner (on another replica, or this request's own earlier run) committed a row naming the
// photo this request stored: on another replica it found the name free while this request's
// upload was held up by a cut link. The loser leaves that photo alone.
TEST_F(IdempotencyTest, LoserKeepsThePhotoTheWinnersRowNames) {
  auto other = platform::sql::DB::Open(db_->options());
  ASSERT_FALSE(other->Exec("SET SESSION autocommit = 0"));
  ASSERT_FALSE(
      other->Exec("INSERT INTO t_idempotency_key VALUES ('k-name', 'S1', 'clockin', 'OK', 'Proses Absensi Masuk "
                  "Berhasil', NOW())"));
  const std::string name = "clockin_ab123_2026-12-23_07_05_09.jpg";
  ASSERT_FALSE(other->Exec(
      "INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, T_TransactionM_CompanyID, "
      "T_TransactionClockAbsensi, T_TransactionDate, T_TransactionCurrentLatitude, T_TransactionCurrentLongitude, "
      "T_TransactionCurrentDistance, T_TransactionFileName, T_TransactionSelfiePhotoPath, T_TransactionIsActive, "
      "T_TransactionCreated) VALUES ('1', 'S1', 'C1', '07:05:09', NOW(), '-6.2', '106.8', '12.5', '" +
      name + "', 'selfie_attachment/202612/" + name + "', 'Y', NOW())"));
  platform::Result<ta::TransAbsensiResponse> answer;
  std::thread loser([&] {
    answer = platform::sql::RunBlocking(ta::detail::ClockAbsensi(
        *deps_, ClockKind::In, {"S1", "C1", "-6.2", "106.8", "12.5", "x,QUJD", tok_[1], "TRUE", {}, "k-name"}));
  });
  AwaitLockWaits(1);
  ASSERT_FALSE(other->Exec("COMMIT"));
  loser.join();
  ASSERT_FALSE(answer.error) << answer.error->message;
  EXPECT_EQ(answer.value->status, "OK");
  EXPECT_EQ(Count("t_transaction"), "1");
  EXPECT_EQ(Photos(), 1u);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(document_) / "selfie_attachment" / "202612" / name));
}

TEST_F(IdempotencyTest, KeysExpireAfterADayAndAreRemovedInBatches) {
  // An expired key, not yet removed, is a new key: its entry is replaced.
  db_->Exec("INSERT INTO t_idempotency_key VALUES ('k-old', 'S2', 'clockout', 'OK', 'old', NOW() - INTERVAL 25 HOUR)");
  auto r = Clock(ClockKind::In, "k-old");
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.value->message, "Proses Absensi Masuk Berhasil");
  EXPECT_EQ(Query("SELECT CONCAT(T_IdempotencyKeyM_StaffID, ' ', T_IdempotencyKeyOperation, ' ', "
                  "T_IdempotencyKeyCreated > NOW() - INTERVAL 1 MINUTE) FROM t_idempotency_key"),
            "S1 clockin 1");
  EXPECT_EQ(Count("t_transaction"), "1");

  db_->Exec(
      "INSERT INTO t_idempotency_key SELECT CONCAT('e', seq), 'S1', 'clockin', 'OK', 'm', "
      "NOW() - INTERVAL 1 DAY - INTERVAL seq SECOND FROM seq_1_to_2500");
  db_->Exec("INSERT INTO t_idempotency_key VALUES ('k-young', 'S1', 'clockin', 'OK', 'm', NOW() - INTERVAL 23 HOUR)");
  auto purge = [&](size_t batch, size_t batches) {
    auto [removed, err] = platform::sql::RunBlocking(ta::PurgeExpiredKeys(db_->async(), batch, batches));
    EXPECT_FALSE(err) << err->message;
    return removed;
  };
  EXPECT_EQ(purge(1000, 2), 2000u);
  // Oldest first: the youngest 500 expired ones are left.
  EXPECT_EQ(Query("SELECT MIN(CAST(SUBSTR(T_IdempotencyKey, 2) AS INT)) FROM t_idempotency_key WHERE "
                  "T_IdempotencyKey LIKE 'e%'"),
            "1");
  EXPECT_EQ(Query("SELECT MAX(CAST(SUBSTR(T_IdempotencyKey, 2) AS INT)) FROM t_idempotency_key WHERE "
                  "T_IdempotencyKey LIKE 'e%'"),
            "500");
  EXPECT_EQ(purge(1000, 10), 500u);
  EXPECT_EQ(purge(1000, 10), 0u);
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(T_IdempotencyKey ORDER BY T_IdempotencyKey) FROM t_idempotency_key"),
            "k-old,k-young");
}

TEST_F(IdempotencyTest, WithoutTheTableTheKeyIsIgnored) {
  auto present = platform::sql::RunBlocking(ta::HasKeyTable(db_->async()));
  EXPECT_TRUE(present.first);
  db_->Exec("DROP TABLE t_idempotency_key");
  auto absent = platform::sql::RunBlocking(ta::HasKeyTable(db_->async()));
  ASSERT_FALSE(absent.second) << absent.second->message;
  EXPECT_FALSE(absent.first);
  deps_->idempotency_keys = false;
  // Not even looked at: a malformed key passes too.
  for (const char* key : {"k-1", "k-1", "a b"}) {
    auto r = Clock(ClockKind::In, key);
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(r.value->status, "OK");
  }
  EXPECT_EQ(Count("t_transaction"), "3");
  EXPECT_EQ(Photos(), 3u);
}

}  // namespace
