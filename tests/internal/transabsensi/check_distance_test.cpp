#include "internal/transabsensi/statements.h"
#include "internal/transabsensi/transabsensi.h"
#include "tests/internal/transabsensi/fixture.h"

namespace {

namespace ta = ::internal::transabsensi;
using tests::internal::Entries;
using tests::internal::Unplaced;

class DistanceTest : public tests::internal::AttendanceFixture {
 protected:
  // The device latitude text becomes the distance, so each case picks its distance exactly;
  // "null" yields NULL.
  void UseLatitudeAsDistance() {
    db_->Exec(
        "DROP FUNCTION distance_v2;"
        "CREATE FUNCTION distance_v2(lat1 TEXT, lon1 TEXT, lat2 TEXT, lon2 TEXT) RETURNS DOUBLE DETERMINISTIC "
        "RETURN IF(lat1 = 'null', NULL, CAST(lat1 AS DOUBLE))");
  }
  platform::Result<ta::TransAbsensiCheckDistanceResponse> Check(const std::string& company, const std::string& lat,
                                                                std::string* log = nullptr,
                                                                const std::string& staff = "S1") {
    std::string sink;
    return Logged(log ? *log : sink,
                  [&] { return platform::sql::RunBlocking(service().CheckDistance(staff, company, lat, "106.8")); });
  }
};

TEST_F(DistanceTest, VerdictAndTexts) {
  UseLatitudeAsDistance();
  struct Case {
    std::string distance;
    const char* selfie;
    std::string current;
  } cases[] = {
      {"99.5", "FALSE", "99.5"},    {"99.999", "FALSE", "99.999"},       {"100", "TRUE", "100"},
      {"250.75", "TRUE", "250.75"}, {"0.0000001", "FALSE", "0.0000001"}, {"1e21", "TRUE", "1000000000000000000000"},
  };
  for (const auto& c : cases) {
    auto r = Check("C1", c.distance);
    ASSERT_FALSE(r.error) << c.distance << ": " << r.error->message;
    const auto& v = *r.value;
    EXPECT_EQ(v.status, "OK");
    EXPECT_EQ(v.selfie, c.selfie) << c.distance;
    EXPECT_EQ(v.max_distance, "100");
    EXPECT_EQ(v.current_distance, c.current) << c.distance;
    EXPECT_EQ(v.unit, "m");
    if (std::string(c.selfie) == "FALSE") {
      EXPECT_EQ(v.message, "Masih dalam jarak absensi");
    } else {
      EXPECT_EQ(v.message, "Max Distance : 100 meter. Current Distance: " + c.current +
                               ". Jauh dari area absensi, perlu foto selfie");
    }
  }
}

TEST_F(DistanceTest, RealFunctionAndLogLines) {
  std::string log;
  auto r = Check("C1", "-6.2", &log, "");
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.value->current_distance, "0");
  EXPECT_EQ(r.value->selfie, "FALSE");
  // Coordinates never reach the log: the statements are logged without their arguments.
  EXPECT_EQ(Entries(log),
            (std::vector<std::string>{Unplaced(ta::kCompanyPosition), Unplaced(ta::kDistance), Unplaced(ta::kRange)}));
  EXPECT_EQ(Unplaced(ta::kDistance), "SELECT distance_v2(, , , )\n");

  // The staff id plays no part.
  auto other = Check("C1", "-6.2", nullptr, "nobody");
  ASSERT_TRUE(other.value);
  EXPECT_EQ(other.value->message, r.value->message);
  EXPECT_EQ(other.value->current_distance, r.value->current_distance);

  // A negative radius is shown in base 10 and never contains a distance.
  db_->Exec("UPDATE m_company SET M_CompanyMaxDistance = -5 WHERE M_CompanyID = 'C1'");
  auto negative = Check("C1", "-6.2");
  EXPECT_EQ(negative.value->max_distance, "-5");
  EXPECT_EQ(negative.value->selfie, "TRUE");
}

TEST_F(DistanceTest, StatementsAreLoggedOnceTheyRan) {
  // distance_v2 reads a table of its own, so that the distance statement can be held up.
  db_->Exec(
      "CREATE TABLE gate (x INT); DROP FUNCTION distance_v2;"
      "CREATE FUNCTION distance_v2(lat1 TEXT, lon1 TEXT, lat2 TEXT, lon2 TEXT) RETURNS DOUBLE READS SQL DATA "
      "BEGIN DECLARE n INT; SELECT COUNT(*) INTO n FROM gate; RETURN 5; END");
  struct Case {
    const char* table;
    size_t loggedBefore;  // entries written before the held statement ran
  } cases[] = {{"m_company", 0}, {"gate", 1}};
  for (const auto& c : cases) {
    std::string log = LoggedAroundLock(c.table, [this] {
      auto r = platform::sql::RunBlocking(service().CheckDistance("S1", "C1", "-6.2", "106.8"));
      EXPECT_FALSE(r.error) << r.error->message;
    });
    std::vector<std::string> want = {Unplaced(ta::kCompanyPosition), Unplaced(ta::kDistance), Unplaced(ta::kRange)};
    want.insert(want.begin() + static_cast<long>(c.loggedBefore), kBlocked);
    EXPECT_EQ(Entries(log), want) << c.table;
  }
}

TEST_F(DistanceTest, CompanyReadFailures) {
  struct Case {
    const char* name;
    std::string setup;
    std::string company;
    std::string error;
  } cases[] = {
      {"unknown company", "", "C9", "sql: no rows in result set"},
      {"inactive company", "", "C2", "sql: no rows in result set"},
      {"null radius", "UPDATE m_company SET M_CompanyMaxDistance = NULL WHERE M_CompanyID = 'C1'", "C1",
       "sql: Scan error on column index 2, name \"M_CompanyMaxDistance\": converting NULL to int is unsupported"},
      {"null latitude", "UPDATE m_company SET M_CompanyLatitude = NULL WHERE M_CompanyID = 'C3'", "C3",
       "sql: Scan error on column index 0, name \"M_CompanyLatitude\": converting NULL to string is unsupported"},
      {"decimal radius",
       "ALTER TABLE m_company MODIFY M_CompanyMaxDistance DECIMAL(10,2);"
       "UPDATE m_company SET M_CompanyMaxDistance = 100 WHERE M_CompanyID = 'C1'",
       "C1",
       "sql: Scan error on column index 2, name \"M_CompanyMaxDistance\": converting driver.Value type []uint8 "
       "(\"100.00\") to a int: invalid syntax"},
  };
  for (const auto& c : cases) {
    if (!c.setup.empty()) db_->Exec(c.setup);
    std::string log;
    auto r = Check(c.company, "-6.2", &log);
    EXPECT_FALSE(r.value) << c.name;
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.error->message, c.error) << c.name;
    EXPECT_EQ(Entries(log), (std::vector<std::string>{Unplaced(ta::kCompanyPosition),
                                                      "Error m_company select max distance: " + c.error + "\n",
                                                      "Executing query: " + std::string(ta::kCompanyPosition) + "\n"}))
        << c.name;
  }
}

TEST_F(DistanceTest, NullDistanceFailsTheDistanceRead) {
  UseLatitudeAsDistance();
  std::string log;
  auto r = Check("C1", "null", &log);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message.rfind("sql: Scan error on column index 0, name ", 0), 0u) << r.error->message;
  EXPECT_NE(r.error->message.find("converting NULL to float64 is unsupported"), std::string::npos);
  auto entries = Entries(log);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2], "Error m_staff select: " + r.error->message + "\n");
  EXPECT_EQ(entries[3], "Executing query: SELECT distance_v2(?, ?, ?, ?)\n");
}

TEST_F(DistanceTest, FailingRangeStatement) {
  // A function that answers its first call and fails its second: the distance read succeeds, the
  // range statement does not.
  db_->Exec(
      "DROP FUNCTION distance_v2;"
      "CREATE FUNCTION distance_v2(lat1 TEXT, lon1 TEXT, lat2 TEXT, lon2 TEXT) RETURNS DOUBLE NOT DETERMINISTIC "
      "MODIFIES SQL DATA BEGIN DECLARE n INT; SELECT COUNT(*) INTO n FROM m_company WHERE M_CompanyName = 'used';"
      " IF n > 0 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'second call'; END IF;"
      " UPDATE m_company SET M_CompanyName = 'used' WHERE M_CompanyID = 'C3'; RETURN 1; END");
  std::string log;
  auto r = Check("C1", "-6.2", &log);
  ASSERT_TRUE(r.error);
  // The signalled failure travels as the database layer reports it.
  auto entries = Entries(log);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3], "Error m_staff select: " + r.error->message + "\n");
  EXPECT_EQ(entries[4], "Executing query: " + std::string(ta::kRange) + "\n");
}

}  // namespace
