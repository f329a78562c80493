// db/schema.sql against the statements the services run.
#include <gtest/gtest.h>

#include <cmath>

#include "internal/transabsensi/statements.h"
#include "platform/sql/sql.h"
#include "tests/support/testdb.h"

namespace {

namespace st = internal::transabsensi;
using platform::sql::Param;
using tests::support::TestDatabase;

// The placeholders bind token, email and then Google id. The select below takes the Google id
// before the email, so the two argument lists are not interchangeable: swapped text would still
// bind, and simply match no row.
const char* kLoginTokenUpdate =
    "UPDATE m_staff \n\tSET \n\tM_StaffToken = ?,\n\tM_StaffIsLogin = 'Y'\n\tWHERE\n\tM_StaffIsActive = 'Y' \n\tAND "
    "M_StaffEmail = ? \n\tAND M_StaffIDGoogleSignIn = ?\n\t";
// Inner join: a staff member whose company is missing or inactive yields no row at all. Scan fills
// its targets by position, so the thirteen columns here must keep the order of the thirteen
// variables in TheNineStatementsRun.
const char* kLoginStaffSelect =
    "SELECT\n\tM_StaffID,\n\tM_StaffNIP,\n\tM_StaffName,\n\tM_StaffEmail,\n\tM_StaffNoHp,\n\tM_CompanyID,\n\tM_"
    "CompanyName,\n\tM_StaffIsActive,\n\tM_StaffIsLogin,\n\tM_StaffToken,\n\tM_StaffIDGoogleSignIn,\n\tM_"
    "StaffCreated,\n\tM_StaffLastUpdated\n\tFROM m_staff \n\tjoin m_company\n\tON M_StaffM_CompanyID = "
    "M_CompanyID\n\tAND M_CompanyIsActive = 'Y'\n\tAND M_StaffIsActive = 'Y'\n\tAND M_StaffIDGoogleSignIn = ?\n\tAND "
    "M_StaffEmail = ?";

// Gives each test its own TestDatabase with db/seed.sql run on it, so a test may change rows or
// even column types. The expected ids, radius and texts below rest on that seed.
class SchemaTest : public testing::Test {
 protected:
  void SetUp() override {
    // The skip also returns from SetUp, leaving tdb_ null; the test body is then not run, so db()
    // is never reached without a database.
    if (!TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST not set";
    tdb_ = std::make_unique<TestDatabase>();
    tdb_->Exec(ReadSeed());
  }
  static std::string ReadSeed() {
    // ABSENSI_SOURCE_DIR must be a string literal, as it is joined to the path at compile time. If
    // the file cannot be opened, f is null, the loop and the fclose are both passed over, and the
    // result is an empty string.
    std::FILE* f = std::fopen(ABSENSI_SOURCE_DIR "/db/seed.sql", "rb");
    std::string s;
    char buf[4096];
    size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    if (f) std::fclose(f);
    return s;
  }
  platform::sql::DB& db() { return tdb_->db(); }
  // A pointer rather than a plain member, so that nothing is constructed until SetUp has found a
  // database available.
  std::unique_ptr<TestDatabase> tdb_;
};

// The steps build on each other: the login update stores "tok", which the staff select reads back
// and both token checks then look up, and the inserted attendance rows are what the last query
// lists.
TEST_F(SchemaTest, TheNineStatementsRun) {
  const std::string email = "budi.santoso@example.com", google = "104593812345678901234";
  ASSERT_FALSE(db().Exec(kLoginTokenUpdate, {std::string("tok"), email, google}));

  std::string id, nip, name, mail, company, gid;
  // Optionals take a NULL column as an empty value instead of failing the Scan, as
  // DistanceFunction shows for a double.
  std::optional<std::string> hp, cname, active, login, token, created, updated;
  ASSERT_FALSE(db().QueryRow(kLoginStaffSelect, {google, email})
                   .Scan(id, nip, name, mail, hp, company, cname, active, login, token, gid, created, updated));
  EXPECT_EQ(id, "S001");
  EXPECT_EQ(login, "Y");
  EXPECT_EQ(token, "tok");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->size(), 19u);  // "YYYY-MM-DD HH:MM:SS"

  std::string lat, lon;
  int radius = 0;
  ASSERT_FALSE(db().QueryRow(st::kCompanyPosition, {std::string("C001")}).Scan(lat, lon, radius));
  EXPECT_EQ(radius, 100);

  // The first pair is the very position just read for C001, so the distance is exactly 0. With the
  // radius 100 appended as fifth argument, 0 lies below 100 and the verdict is "range".
  std::vector<Param> four = {std::string("-6.175392"), std::string("106.827153"), lat, lon};
  double d = -1;
  ASSERT_FALSE(db().QueryRow(st::kDistance, four).Scan(d));
  EXPECT_EQ(d, 0);
  auto five = four;
  five.push_back(int64_t{radius});
  std::string verdict;
  ASSERT_FALSE(db().QueryRow(st::kRange, five).Scan(verdict));
  EXPECT_EQ(verdict, "range");

  std::string stored, lower_nip;
  ASSERT_FALSE(db().QueryRow(st::kClockTokenCheck, {std::string("tok"), std::string("S001"), std::string("C001")})
                   .Scan(stored, lower_nip));
  EXPECT_EQ(lower_nip, "ab123");

  // One row of each of the two types, alike in everything else, so the result at the end can only
  // be told apart by type.
  for (const char* type : {"1", "2"}) {
    ASSERT_FALSE(db().Exec(
        st::kAttendanceInsert,
        {std::string(type), std::string("S001"), std::string("C001"), std::string("07:05:09"), std::string("-6.1"),
         std::string("106.8"), std::string("12.5"), std::string(""), std::string(""), std::string("Y")}));
  }
  ASSERT_FALSE(
      db().QueryRow(st::kTimeTokenCheck, {std::string("tok"), std::string("S001"), std::string("C001")}).Scan(stored));

  // Rows written now fall in today's window unless the clock stands at 23:00-01:00.
  tdb_->Exec("UPDATE t_transaction SET T_TransactionDate = DATE_FORMAT(NOW(), '%Y-%m-%d 12:00:00')");
  auto [rows, err] = db().Query(st::kTodayAttendance, {std::string("S001"), std::string("C001")});
  ASSERT_FALSE(err) << err->message;
  std::vector<std::pair<std::string, std::string>> got;
  while (rows.Next()) {
    std::string type, clock;
    ASSERT_FALSE(rows.Scan(type, clock));
    got.emplace_back(type, clock);
  }
  // The clock was stored as 07:05:09 and comes back cut to hours and minutes; type 1 is expected
  // ahead of type 2.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"1", "07:05"}, {"2", "07:05"}}));
}

// Seven rows go in and two come out. The bounds 01:00 and 23:00 belong to the window, while 00:30
// and 23:30 fall outside it; the three noon rows are dropped for being inactive, of type 3, or of
// another staff member.
TEST_F(SchemaTest, TodaysWindowRunsFromOneToTwentyThree) {
  tdb_->Exec(
      "INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, T_TransactionM_CompanyID, "
      "T_TransactionClockAbsensi, T_TransactionDate, T_TransactionIsActive) VALUES "
      "(1, 'S001', 'C001', '00:30:00', DATE_FORMAT(NOW(), '%Y-%m-%d 00:30:00'), 'Y'),"
      "(1, 'S001', 'C001', '01:00:00', DATE_FORMAT(NOW(), '%Y-%m-%d 01:00:00'), 'Y'),"
      "(2, 'S001', 'C001', '23:00:00', DATE_FORMAT(NOW(), '%Y-%m-%d 23:00:00'), 'Y'),"
      "(2, 'S001', 'C001', '23:30:00', DATE_FORMAT(NOW(), '%Y-%m-%d 23:30:00'), 'Y'),"
      "(1, 'S001', 'C001', '12:00:00', DATE_FORMAT(NOW(), '%Y-%m-%d 12:00:00'), 'N'),"
      "(3, 'S001', 'C001', '12:00:00', DATE_FORMAT(NOW(), '%Y-%m-%d 12:00:00'), 'Y'),"
      "(1, 'S002', 'C001', '12:00:00', DATE_FORMAT(NOW(), '%Y-%m-%d 12:00:00'), 'Y')");
  auto [rows, err] = db().Query(st::kTodayAttendance, {std::string("S001"), std::string("C001")});
  ASSERT_FALSE(err);
  std::vector<std::string> clocks;
  while (rows.Next()) {
    std::string type, clock;
    ASSERT_FALSE(rows.Scan(type, clock));
    clocks.push_back(type + "@" + clock);
  }
  EXPECT_EQ(clocks, (std::vector<std::string>{"1@01:00", "2@23:00"}));
}

TEST_F(SchemaTest, DistanceFunction) {
  struct Case {
    std::vector<Param> args;
    std::optional<double> metres;  // nullopt: NULL
  };
  // Coordinates travel as text, so the cases also fix which spellings count as numbers: a sign and
  // a bare leading or trailing point do, but an exponent, a leading space, an empty text or forty
  // digits give NULL. The first case comes to about 100.08 metres.
  const std::vector<Case> cases = {
      // 0.0009 degrees of latitude: 6371008.8 * 0.0009 * pi / 180.
      {{std::string("-6.175392"), std::string("106.827153"), std::string("-6.176292"), std::string("106.827153")},
       6371008.8 * 0.0009 * M_PI / 180},
      // Half the circumference between the poles.
      {{std::string("90"), std::string("0"), std::string("-90"), std::string("0")}, 6371008.8 * M_PI},
      {{std::string("+1."), std::string(".5"), std::string("1"), std::string("0.5")}, 0.0},
      {{std::string("abc"), std::string("1"), std::string("2"), std::string("3")}, std::nullopt},
      {{std::string(""), std::string("1"), std::string("2"), std::string("3")}, std::nullopt},
      {{std::string("1e3"), std::string("1"), std::string("2"), std::string("3")}, std::nullopt},
      {{std::string(" 1"), std::string("1"), std::string("2"), std::string("3")}, std::nullopt},
      {{std::string("1"), std::string("1"), std::string("2"), nullptr}, std::nullopt},
      {{std::string(40, '9'), std::string("1"), std::string("2"), std::string("3")}, std::nullopt},
      // The four are checked together: a comma inside one cannot pass for a separator.
      {{std::string("1,2"), std::string("1"), std::string("2"), std::string("3")}, std::nullopt},
      {{std::string("1,2"), std::string("1"), std::string("2"), nullptr}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<double> got;
    auto err = db().QueryRow(st::kDistance, c.args).Scan(got);
    ASSERT_FALSE(err) << err->message;
    // A bad coordinate is no statement error: the query succeeds and the NULL leaves got empty.
    if (!c.metres) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      // The tolerance grows with the distance: a millionth of a metre at 0, about 20 metres for
      // the roughly 20,015 km between the poles.
      EXPECT_NEAR(*got, *c.metres, 1e-6 * (1 + *c.metres));
    }
  }
  // The service reads the distance into a double: NULL fails that read.
  double d;
  // Index 3 is the "abc" case. A case inserted ahead of it would shift the index, and both this
  // check and the range check below need arguments that give NULL.
  auto err = db().QueryRow(st::kDistance, cases[3].args).Scan(d);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message,
            "sql: Scan error on column index 0, name \"distance_v2(?, ?, ?, ?)\": converting NULL to float64 is "
            "unsupported");
  // NULL is never within range; an equal distance is not either.
  std::string verdict;
  auto five = cases[3].args;
  five.push_back(int64_t{100});
  ASSERT_FALSE(db().QueryRow(st::kRange, five).Scan(verdict));
  EXPECT_EQ(verdict, "not range");
  ASSERT_FALSE(db().QueryRow("SELECT IF(100 < ?, 'range', 'not range')", {int64_t{100}}).Scan(verdict));
  EXPECT_EQ(verdict, "not range");
}

// After the column change the stored 100 arrives as the text "100.00", and the read into an int
// refuses it although the fraction is zero. The column index in the message counts from 0, so 2 is
// the radius.
TEST_F(SchemaTest, RadiusWithDecimalPointFailsTheWholeNumberRead) {
  tdb_->Exec("ALTER TABLE m_company MODIFY M_CompanyMaxDistance DECIMAL(10,2) NULL");
  std::string lat, lon;
  int radius;
  auto err = db().QueryRow(st::kCompanyPosition, {std::string("C001")}).Scan(lat, lon, radius);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message,
            "sql: Scan error on column index 2, name \"M_CompanyMaxDistance\": converting driver.Value type []uint8 "
            "(\"100.00\") to a int: invalid syntax");
}

}  // namespace
