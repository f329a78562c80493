#include "internal/staff/staff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "internal/staff/statements.h"
#include "pkg/database/database.h"
#include "pkg/jwt/jwt.h"
#include "tests/internal/log_entries.h"
#include "tests/support/config.h"
#include "tests/support/files.h"
#include "tests/support/testdb.h"

namespace {

constexpr const char* kRsaKey =
    "-----BEGIN RSA PRIVATE KEY-----\nbm90IGFuIFJTQSBrZXkgYXQgYWxs\n-----END RSA PRIVATE KEY-----\n";

using tests::internal::Entries;
using tests::internal::Unplaced;

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tests::support::TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST unset";
    db_ = std::make_unique<tests::support::TestDatabase>();
    deps_ = std::make_unique<internal::Dependencies>(
        internal::Dependencies{db_->async(), tests::support::TestFiles(), tests::support::TestPhotos(),
                               tests::support::SharedConfig().Settings(), internal::SystemClock});
    dir_ = std::filesystem::temp_directory_path() / ("staff-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    keyPath_ = (dir_ / "key.pem").string();
    WriteKey(kRsaKey);
    setenv("PRIVATEKEY", keyPath_.c_str(), 1);
    db_->Exec(
        "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyIsActive) VALUES ('C1', 'Acme', 'Y'), "
        "('C2', 'Gone', 'N');"
        "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp, M_StaffM_CompanyID, "
        "M_StaffIsActive, M_StaffIsLogin, M_StaffToken, M_StaffIDGoogleSignIn, M_StaffCreated, M_StaffLastUpdated) "
        "VALUES ('S1', 'AB123', 'Ani', 'ani@acme.id', NULL, 'C1', 'Y', 'N', NULL, 'g-ani', "
        "'2026-01-02 03:04:05', NULL),"
        "('S2', 'N2', 'Budi', 'budi@gone.id', '0812', 'C2', 'Y', 'N', NULL, 'g-budi', NULL, NULL),"
        "('S3', 'N3', 'Cici', 'cici@acme.id', '0813', 'C1', 'N', 'N', NULL, 'g-cici', NULL, NULL)");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void WriteKey(const std::string& text) { std::ofstream(keyPath_, std::ios::binary) << text; }

  platform::Result<internal::staff::Staff> Login(const std::string& email, const std::string& id, std::string* log) {
    ::testing::internal::CaptureStderr();
    internal::staff::Service service(*deps_);
    auto r = platform::sql::RunBlocking(service.LoginAttendance(email, id));
    *log = ::testing::internal::GetCapturedStderr();
    return r;
  }
  std::string Query(const std::string& sql) { return db_->Text(sql); }

  std::unique_ptr<tests::support::TestDatabase> db_;
  std::unique_ptr<internal::Dependencies> deps_;
  std::filesystem::path dir_;
  std::string keyPath_;
};

TEST_F(LoginTest, SuccessStoresAndAnswersTheToken) {
  std::string log;
  auto r = Login("ani@acme.id", "g-ani", &log);
  ASSERT_FALSE(r.error) << r.error->message;
  ASSERT_TRUE(r.value);
  const internal::staff::Staff& s = *r.value;
  EXPECT_EQ(s.staff_id, "S1");
  EXPECT_EQ(s.nip, "AB123");
  EXPECT_EQ(s.name, "Ani");
  EXPECT_EQ(s.email, "ani@acme.id");
  EXPECT_FALSE(s.phone_number);
  EXPECT_EQ(s.company_id, "C1");
  EXPECT_EQ(s.company_name, "Acme");
  EXPECT_EQ(s.is_active, "Y");
  EXPECT_EQ(s.is_login, "Y");
  ASSERT_TRUE(s.token);
  EXPECT_EQ(*s.token, Query("SELECT M_StaffToken FROM m_staff WHERE M_StaffID = 'S1'"));
  EXPECT_EQ(s.id_google_sign_in, "g-ani");
  EXPECT_EQ(s.created_at, "2026-01-02 03:04:05");
  EXPECT_FALSE(s.last_updated_at);

  auto claims = pkg::jwt::ParseToken(*s.token, tests::support::kTestSecret);
  ASSERT_FALSE(claims.error);
  EXPECT_EQ(claims.email, "ani@acme.id");
  EXPECT_EQ(claims.id_google_sign_in, "g-ani");

  EXPECT_EQ(Entries(log), (std::vector<std::string>{Unplaced(internal::staff::kLoginTokenUpdate),
                                                    Unplaced(internal::staff::kLoginStaffSelect)}));
}

TEST_F(LoginTest, ClaimsCarryTheRequestTextNotTheStoredOne) {
  // The collation matches case-insensitively; the token keeps what the client sent.
  std::string log;
  auto r = Login("ANI@ACME.ID", "g-ani", &log);
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.value->email, "ani@acme.id");
  EXPECT_EQ(pkg::jwt::ParseToken(*r.value->token, tests::support::kTestSecret).email, "ANI@ACME.ID");
}

TEST_F(LoginTest, EveryMatchingRowGetsTheToken) {
  db_->Exec(
      "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID, "
      "M_StaffIsActive, M_StaffIDGoogleSignIn) VALUES ('S9', 'N9', 'Ani 2', 'ani@acme.id', 'C1', 'Y', 'g-ani')");
  std::string log;
  auto r = Login("ani@acme.id", "g-ani", &log);
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.value->staff_id == "S1" || r.value->staff_id == "S9");
  EXPECT_EQ(
      Query("SELECT COUNT(*) FROM m_staff WHERE M_StaffToken = '" + *r.value->token + "' AND M_StaffIsLogin = 'Y'"),
      "2");
}

TEST_F(LoginTest, NoVisibleStaffRow) {
  struct Case {
    const char* name;
    std::string email, id;
    std::string staffId;  // row to inspect afterwards
    bool tokenStored;
  } cases[] = {
      {"unknown pair", "nobody@acme.id", "g-none", "S1", false},
      {"empty e-mail", "", "g-ani", "S1", false},
      {"inactive staff", "cici@acme.id", "g-cici", "S3", false},
      {"inactive company", "budi@gone.id", "g-budi", "S2", true},
  };
  for (const auto& c : cases) {
    std::string log;
    auto r = Login(c.email, c.id, &log);
    EXPECT_FALSE(r.value) << c.name;
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.error->message, "sql: no rows in result set") << c.name;
    std::string where = " FROM m_staff WHERE M_StaffID = '" + c.staffId + "'";
    EXPECT_EQ(Query("SELECT M_StaffIsLogin" + where), c.tokenStored ? "Y" : "N") << c.name;
    EXPECT_EQ(Query("SELECT M_StaffToken IS NOT NULL" + where), c.tokenStored ? "1" : "0") << c.name;
    EXPECT_EQ(Entries(log),
              (std::vector<std::string>{Unplaced(internal::staff::kLoginTokenUpdate),
                                        Unplaced(internal::staff::kLoginStaffSelect),
                                        "Error m_staff select: sql: no rows in result set\n",
                                        "Executing query: " + std::string(internal::staff::kLoginStaffSelect) + "\n"}))
        << c.name;
  }
}

TEST_F(LoginTest, NullInARequiredColumnIsAScanError) {
  db_->Exec("UPDATE m_staff SET M_StaffNIP = NULL WHERE M_StaffID = 'S1'");
  std::string log;
  auto r = Login("ani@acme.id", "g-ani", &log);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message,
            "sql: Scan error on column index 1, name \"M_StaffNIP\": converting NULL to string is unsupported");
  EXPECT_NE(log.find("Error m_staff select: sql: Scan error on column index 1"), std::string::npos);
}

TEST_F(LoginTest, FailedUpdateAnswersUpdateTokenFailed) {
  db_->Exec("ALTER TABLE m_staff DROP COLUMN M_StaffIsLogin");
  std::string log;
  auto r = Login("ani@acme.id", "g-ani", &log);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "UPDATE_TOKEN_FAILED");
  EXPECT_TRUE(r.value);  // an empty record beside the failure
  EXPECT_EQ(Entries(log), std::vector<std::string>{Unplaced(internal::staff::kLoginTokenUpdate)});
}

TEST_F(LoginTest, KeyFileFailuresTouchNoTable) {
  struct Case {
    const char* name;
    std::optional<std::string> key;  // nullopt: no file
    std::string wantLog;
  } cases[] = {
      {"missing", std::nullopt, "read key file: open " + keyPath_ + ": no such file or directory\n"},
      {"not pem", "just some text\n", "bad key data: not PEM-encoded\n"},
      {"malformed only", "-----BEGIN RSA PRIVATE KEY-----\n!!\n-----END RSA PRIVATE KEY-----\n",
       "bad key data: not PEM-encoded\n"},
      {"other label", "-----BEGIN PRIVATE KEY-----\nQUJD\n-----END PRIVATE KEY-----\n",
       "unknown key type \"PRIVATE KEY\", want \"RSA PRIVATE KEY\"\n"},
      {"first block decides", std::string("-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n") + kRsaKey,
       "unknown key type \"CERTIFICATE\", want \"RSA PRIVATE KEY\"\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(keyPath_);
    if (c.key) WriteKey(*c.key);
    std::string log;
    auto r = Login("ani@acme.id", "g-ani", &log);
    EXPECT_FALSE(r.value) << c.name;
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.error->message, "INTERNAL_SERVER_ERROR") << c.name;
    EXPECT_EQ(Entries(log), std::vector<std::string>{c.wantLog}) << c.name;
    EXPECT_EQ(Query("SELECT M_StaffIsLogin FROM m_staff WHERE M_StaffID = 'S1'"), "N") << c.name;
  }

  // A directory is read and fails at the read.
  setenv("PRIVATEKEY", dir_.c_str(), 1);
  std::string log;
  auto r = Login("ani@acme.id", "g-ani", &log);
  EXPECT_EQ(r.error->message, "INTERNAL_SERVER_ERROR");
  EXPECT_EQ(Entries(log), std::vector<std::string>{"read key file: read " + dir_.string() + ": is a directory\n"});

  // A FIFO without a writer reads as empty at once instead of holding the read.
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  setenv("PRIVATEKEY", fifo.c_str(), 1);
  log.clear();
  r = Login("ani@acme.id", "g-ani", &log);
  EXPECT_EQ(r.error->message, "INTERNAL_SERVER_ERROR");
  EXPECT_EQ(Entries(log), std::vector<std::string>{"bad key data: not PEM-encoded\n"});
}

TEST_F(LoginTest, KeyFileIsReadAtEveryLoginAndMayFollowOtherText) {
  std::filesystem::remove(keyPath_);
  std::string log;
  EXPECT_TRUE(Login("ani@acme.id", "g-ani", &log).error);
  WriteKey("comment line\n-----BEGIN RSA PRIVATE KEY-----\n!\n-----END RSA PRIVATE KEY-----\n" + std::string(kRsaKey));
  auto r = Login("ani@acme.id", "g-ani", &log);
  EXPECT_FALSE(r.error) << r.error->message;

  // A key replaced by one of the same size is judged afresh, and so is the first one put back.
  std::string other(kRsaKey);
  for (size_t at; (at = other.find("RSA PRIVATE")) != std::string::npos;) other.replace(at, 3, "DSA");
  ASSERT_EQ(other.size(), std::string_view(kRsaKey).size());
  WriteKey(other);
  log.clear();
  r = Login("ani@acme.id", "g-ani", &log);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(Entries(log), std::vector<std::string>{"unknown key type \"DSA PRIVATE KEY\", want \"RSA PRIVATE KEY\"\n"});
  WriteKey(kRsaKey);
  r = Login("ani@acme.id", "g-ani", &log);
  EXPECT_FALSE(r.error) << r.error->message;
}

}  // namespace

namespace {

// Every spelling the database matches to a staff row names that row, and spellings it compares
// equal fold to one text where no row matches; "%" stands for the domain's last part.
TEST_F(LoginTest, LoginAccountIsWhatTheDatabaseCompares) {
  db_->Exec(
      "INSERT INTO m_staff (M_StaffID, M_StaffEmail, M_StaffM_CompanyID, M_StaffIDGoogleSignIn) VALUES "
      "('S9', 'budi.santoso@example.com', 'C1', 'g-9'), ('S7', 'budi.santoso@example.com', 'C2', 'g-7'),"
      "('S8', 'Budi.Santoso@Example.com ', 'C1', 'g-8')");
  struct Case {
    std::string email;
    bool same;  // the same account as "budi.santoso@example.%"
  } cases[] = {
      {"budi.santoso@example.%", true},          {"budi.santoso@example.%   ", true},
      {"BUDI.Santoso@EXAMPLE.%", true},          {"budí.santoso@example.%", true},
      {"BUDÍ.ŠANTOSO@EXAMPLE.% ", true},         {"búdi.sàntöso@éxample.%", true},
      {"budı.santoso@example.%", true},  // dotless i
      {"budi.ßantoso@example.%", true},          {"budi.santoso@example.%" + std::string(5000, ' '), true},
      {" budi.santoso@example.%", false},        {"budi.santoso@example.%\t", false},
      {"budi.santoso@example.%\xc2\xa0", false}, {"budi.santos@example.%", false},
      {"budi_santoso@example.%", false},         {"budi.santoso@example.%" + std::string(1100, 'x'), false},
  };
  auto with = [](std::string email, const char* domain) { return email.replace(email.find('%'), 1, domain); };
  internal::staff::Service service(*deps_);
  auto find = [&service](const std::string& email) {
    return platform::sql::RunBlocking(service.FindLoginAccount(email));
  };
  ::testing::internal::CaptureStderr();
  const internal::staff::LoginAccount unmatched = find("budi.santoso@example.org");
  for (const Case& c : cases) {
    const std::string matched_email = with(c.email, "com");
    SCOPED_TRACE(matched_email.substr(0, 60));
    // The table states what the database itself matches.
    int rows = 0;
    ASSERT_FALSE(
        db_->db()
            .QueryRow("SELECT COUNT(*) FROM m_staff WHERE M_StaffEmail = ?", platform::sql::Params(matched_email))
            .Scan(rows));
    EXPECT_EQ(rows, c.same ? 3 : 0);
    const internal::staff::LoginAccount account = find(matched_email);
    EXPECT_EQ(account.staff_id, c.same ? std::optional<std::string>("S7") : std::nullopt);  // the lowest id
    EXPECT_EQ(find(with(c.email, "org")).folded == unmatched.folded, c.same);
    EXPECT_FALSE(find(with(c.email, "org")).staff_id);
  }
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
