#include <optional>

#include "internal/transabsensi/statements.h"
#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/database.h"
#include "tests/internal/transabsensi/fixture.h"

namespace {

namespace ta = ::internal::transabsensi;
using tests::internal::Entries;
using tests::internal::Unplaced;

class TimeTest : public tests::internal::AttendanceFixture {
 protected:
  platform::Result<ta::TransAbsensiCheckTimeAttendanceResponse> Check(std::string* log = nullptr,
                                                                      std::optional<std::string> token = {},
                                                                      const std::string& staff = "S1",
                                                                      const std::string& company = "C1") {
    std::string sink;
    return Logged(log ? *log : sink, [&] {
      return platform::sql::RunBlocking(service().CheckTimeAttendance(staff, company, token.value_or(tok_[1])));
    });
  }

 public:
  // One row of today at `at` (HH:MM:SS of the database's date).
  void Insert(int type, const char* clock, const char* at, const char* staff = "S1", const char* company = "C1",
              const char* active = "Y") {
    db_->Exec(std::string("INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, "
                          "T_TransactionM_CompanyID, T_TransactionClockAbsensi, T_TransactionDate, "
                          "T_TransactionIsActive) VALUES (") +
              std::to_string(type) + ", '" + staff + "', '" + company + "', " +
              (clock ? "'" + std::string(clock) + "'" : std::string("NULL")) + ", CONCAT(CURDATE(), ' " + at + "'), '" +
              active + "')");
  }
};

struct Want {
  const char* message;
  const char* in;
  const char* out;
  const char* isIn;
  const char* isOut;
};

void Expect(const ta::TransAbsensiCheckTimeAttendanceResponse& v, const Want& w, const std::string& name) {
  EXPECT_EQ(v.status, "OK") << name;
  EXPECT_EQ(v.message, w.message) << name;
  EXPECT_EQ(v.jam_clock_in, w.in) << name;
  EXPECT_EQ(v.jam_clock_out, w.out) << name;
  EXPECT_EQ(v.is_absen_clock_in, w.isIn) << name;
  EXPECT_EQ(v.is_absen_clock_out, w.isOut) << name;
}

TEST_F(TimeTest, NoRowToday) {
  // Rows outside today's window or not this staff member's active attendance do not count.
  Insert(1, "00:30:00", "00:30:00");
  Insert(1, "23:30:00", "23:30:00");
  Insert(1, "07:05:09", "12:00:00", "S1", "C1", "N");
  Insert(1, "07:05:09", "12:00:00", "S2");
  Insert(1, "07:05:09", "12:00:00", "S1", "C3");
  Insert(3, "07:05:09", "12:00:00");
  std::string log;
  auto r = Check(&log);
  ASSERT_FALSE(r.error) << r.error->message;
  Expect(*r.value, {"Belum Ada Absen", "", "", "FALSE", "FALSE"}, "none");
  std::string today = pkg::database::FormatSQL(ta::kTodayAttendance, {"S1", "C1"});
  EXPECT_NE(today.find("T_TransactionM_StaffID = \"S1\" AND T_TransactionM_CompanyID = \"C1\""), std::string::npos);
  EXPECT_EQ(Entries(log),
            (std::vector<std::string>{Unplaced(ta::kTimeTokenCheck), today + "\n", "Error Data Tidak Ada: <nil>\n"}));
}

TEST_F(TimeTest, TokenCheckIsLoggedOnceItRanTodaysStatementBefore) {
  const std::vector<std::string> logged = {Unplaced(ta::kTimeTokenCheck),
                                           pkg::database::FormatSQL(ta::kTodayAttendance, {"S1", "C1"}) + "\n",
                                           "Error Data Tidak Ada: <nil>\n"};
  struct Case {
    const char* table;
    size_t loggedBefore;  // entries written before the held statement ran
  } cases[] = {{"m_staff", 0}, {"t_transaction", 2}};
  for (const auto& c : cases) {
    std::string log = LoggedAroundLock(c.table, [this] {
      auto r = platform::sql::RunBlocking(service().CheckTimeAttendance("S1", "C1", tok_[1]));
      EXPECT_FALSE(r.error) << r.error->message;
    });
    std::vector<std::string> want = logged;
    want.insert(want.begin() + static_cast<long>(c.loggedBefore), kBlocked);
    EXPECT_EQ(Entries(log), want) << c.table;
  }
}

TEST_F(TimeTest, RowsOfToday) {
  struct Case {
    const char* name;
    void (*insert)(TimeTest*);
    Want want;
  } cases[] = {
      {"clock-in at the window's start",
       [](TimeTest* t) { t->Insert(1, "07:05:09", "01:00:00"); },
       {"Sudah Ada Absen", "07:05", "", "TRUE", "FALSE"}},
      {"both, clock-out at the window's end",
       [](TimeTest* t) {
         t->Insert(2, "16:30:00", "23:00:00");
         t->Insert(1, "07:05:09", "07:05:09");
       },
       {"Sudah Ada Absen", "07:05", "16:30", "TRUE", "TRUE"}},
      {"only clock-out",
       [](TimeTest* t) { t->Insert(2, "16:30:59", "16:30:59"); },
       {"Sudah Ada Absen", "", "16:30", "FALSE", "TRUE"}},
  };
  for (const auto& c : cases) {
    db_->Exec("DELETE FROM t_transaction");
    c.insert(this);
    std::string log;
    auto r = Check(&log);
    ASSERT_FALSE(r.error) << c.name << ": " << r.error->message;
    Expect(*r.value, c.want, c.name);
    EXPECT_EQ(Entries(log).size(), 2u) << c.name;
  }
}

TEST_F(TimeTest, TokenCheckFailuresAndEmptyToken) {
  for (auto [token, staff, company] : {std::tuple{std::string("tok-x"), "S1", "C1"}, std::tuple{tok_[2], "S1", "C1"},
                                       std::tuple{tok_[1], "S1", "C3"}, std::tuple{tok_[5], "S5", "C1"}}) {
    std::string log;
    auto r = Check(&log, token, staff, company);
    EXPECT_FALSE(r.value);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, "sql: no rows in result set");
    EXPECT_EQ(Entries(log), (std::vector<std::string>{Unplaced(ta::kTimeTokenCheck),
                                                      "Error m_staff select token: sql: no rows in result set\n",
                                                      "Executing query: " + std::string(ta::kTimeTokenCheck) + "\n"}));
  }
  std::string log;
  auto r = Check(&log, "", "S3");
  EXPECT_FALSE(r.value);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(Entries(log),
            (std::vector<std::string>{Unplaced(ta::kTimeTokenCheck), "Error Token Kosong, Silahkan Login Dulu: <nil>\n",
                                      "Executing query: " + std::string(ta::kTimeTokenCheck) + "\n"}));
}

TEST_F(TimeTest, StoredButUnverifiedTokensAnswerAsNoMatch) {
  struct Case {
    std::string token, why, word;
  } cases[] = {
      {TokenWith(-1), "parse token 1: Token is expired\n", "TOKEN_EXPIRED"},
      {TokenWith(60, "another-secret"), "parse token 2: signature is invalid\n", "TOKEN_INVALID"},
  };
  Insert(1, "07:05:09", "07:05:09");
  for (const auto& c : cases) {
    db_->Exec("UPDATE m_staff SET M_StaffToken = '" + c.token + "' WHERE M_StaffID = 'S1'");
    std::string log;
    auto r = Check(&log, c.token);
    EXPECT_FALSE(r.value) << c.word;
    ASSERT_TRUE(r.error) << c.word;
    EXPECT_EQ(r.error->message, "sql: no rows in result set");
    EXPECT_EQ(Entries(log), (std::vector<std::string>{Unplaced(ta::kTimeTokenCheck), c.why,
                                                      "Error token verification: " + c.word + "\n"}));
  }
}

TEST_F(TimeTest, StatementAndRowFailures) {
  Insert(1, nullptr, "12:00:00");
  std::string log;
  auto r = Check(&log);
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.value);
  std::string scan =
      "sql: Scan error on column index 1, name \"T_TransactionClockAbsensi\": converting NULL to string is unsupported";
  EXPECT_EQ(r.error->message, scan);
  EXPECT_EQ(Entries(log).back(), "Error scanning row: " + scan + "\n");

  db_->Exec("ALTER TABLE t_transaction DROP COLUMN T_TransactionIsActive");
  r = Check(&log);
  ASSERT_TRUE(r.error);
  auto entries = Entries(log);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2], "Error m_company select jam_clock_in dan jam_clock_out: " + r.error->message + "\n");
  EXPECT_EQ(entries[3], "Executing query: " + std::string(ta::kTodayAttendance) + "\n");
}

TEST_F(TimeTest, FailureWhileRowsArriveEndsTheIteration) {
  // The rows come through a view whose clock column fails for the clock-out row.
  Insert(1, "07:05:09", "07:05:09");
  Insert(2, "16:30:00", "16:30:00");
  db_->Exec(
      "RENAME TABLE t_transaction TO t_rows;"
      "CREATE FUNCTION unreadable(t TIME) RETURNS TIME DETERMINISTIC BEGIN IF t = '16:30:00' THEN "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'clock unreadable'; END IF; RETURN t; END;"
      "CREATE VIEW t_transaction AS SELECT T_TransactionIsActive, T_TransactionM_AbsensiTypeID, "
      "T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionDate, "
      "unreadable(T_TransactionClockAbsensi) AS T_TransactionClockAbsensi FROM t_rows");
  std::string log;
  auto r = Check(&log);
  EXPECT_FALSE(r.value);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "clock unreadable");
  EXPECT_EQ(Entries(log), (std::vector<std::string>{Unplaced(ta::kTimeTokenCheck),
                                                    pkg::database::FormatSQL(ta::kTodayAttendance, {"S1", "C1"}) + "\n",
                                                    "Error after iterating rows attendance : clock unreadable\n"}));
}

}  // namespace
