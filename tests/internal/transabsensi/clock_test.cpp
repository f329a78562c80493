/*
 * Runs the clock-in and clock-out flow, ClockAbsensi, to its end against a real test database and
 * checks four results of a call: the answer, the rows of t_transaction, the stored photo and the
 * log entries in their order. Most tests send one request through the Clock helper, which captures
 * standard error, then read the table back through Rows. The flow takes the database, the store
 * and the time from deps_ and the photo folder from the DOCUMENT variable, so a test changes these
 * before it calls. The first test class keeps photos on the local disk; the class derived from it
 * repeats the main cases with an object store.
 */
#include "internal/transabsensi/clock.h"

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include "internal/transabsensi/selfie.h"
#include "internal/transabsensi/statements.h"
#include "internal/transabsensi/transabsensi.h"
#include "tests/internal/transabsensi/fixture.h"
#include "tests/pkg/photostore/bucket.h"

namespace {

namespace ta = ::internal::transabsensi;
using ta::detail::ClockKind;
using tests::internal::Entries;
using tests::internal::Unplaced;

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file is there.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One t_transaction row with its columns read as text, so the tests compare the stored form
// ("12.5", "07:05:09"). dateSet is no column: the query answers Y when both the date and the
// created time are set.
struct Row {
  std::string type, staff, company, clock, lat, lon, distance, file, path, active, dateSet;
};

// Adds a request helper and a table reader to the shared fixture. Staff member S1 of company C1 is
// the default sender, since that row is active and has both a NIP and a valid token.
class ClockTest : public tests::internal::AttendanceFixture {
 protected:
  void SetUp() override {
    AttendanceFixture::SetUp();
    // A skip in the base SetUp ends just that function. Without this return the next line would
    // use deps_ while it is still null.
    if (IsSkipped()) return;
    // Keys honoured: requests without one must behave, statements and log entries, as without.
    deps_->idempotency_keys = true;
    // The expected names and times contain 07:05:09, which is the fixed clock read in UTC. tzset
    // makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // Without a token the request carries S1's stored one. An empty string is a token of its own,
  // which is why the parameter is optional and has no "" default. The last request field, the
  // idempotency key, stays unset.
  platform::Result<ta::TransAbsensiResponse> Clock(ClockKind kind, const std::string& selfie,
                                                   const std::string& isSelfie, std::string* log = nullptr,
                                                   std::optional<std::string> token = {},
                                                   const std::string& staff = "S1", const std::string& company = "C1") {
    std::string sink;
    std::string used_token = token.value_or(tok_[1]);
    // RunBlocking finishes inside the lambda, so the locals and arguments captured by reference
    // outlive the request. Without a log from the caller the captured output goes to sink and is
    // dropped.
    return Logged(log ? *log : sink, [&] {
      return platform::sql::RunBlocking(ta::detail::ClockAbsensi(
          *deps_, kind, {staff, company, "-6.2", "106.8", "12.5", selfie, used_token, isSelfie, {}, {}}));
    });
  }

  // Sorted by T_TransactionID, because the tests index the result in the order of their calls. The
  // SELECT list and the Scan arguments must keep the same order, as they are matched by position.
  std::vector<Row> Rows() {
    auto [rows, err] = db_->db().Query(
        "SELECT T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, T_TransactionM_CompanyID, "
        "T_TransactionClockAbsensi, T_TransactionCurrentLatitude, T_TransactionCurrentLongitude, "
        "T_TransactionCurrentDistance, T_TransactionFileName, T_TransactionSelfiePhotoPath, T_TransactionIsActive, "
        "IF(T_TransactionDate IS NOT NULL AND T_TransactionCreated IS NOT NULL, 'Y', 'N') "
        "FROM t_transaction ORDER BY T_TransactionID");
    EXPECT_FALSE(err);
    std::vector<Row> out;
    while (rows.Next()) {
      Row& r = out.emplace_back();
      EXPECT_FALSE(rows.Scan(r.type, r.staff, r.company, r.clock, r.lat, r.lon, r.distance, r.file, r.path, r.active,
                             r.dateSet));
    }
    return out;
  }

  // 202612 is the year and month of the fixed clock.
  std::filesystem::path MonthFolder() { return std::filesystem::path(document_) / "selfie_attachment" / "202612"; }
};

TEST_F(ClockTest, WithoutPhoto) {
  // A photo is sent each time, yet the rows below have no file name: the flag has to be exactly
  // "TRUE", and lower-case "true" counts as no photo.
  for (const char* flag : {"FALSE", "true", ""}) {
    auto in = Clock(ClockKind::In, "data:image/jpeg;base64,QUJD", flag);
    // The message is read just when the assertion fails, so a result without an error is not
    // dereferenced here.
    ASSERT_FALSE(in.error) << flag << ": " << in.error->message;
    EXPECT_EQ(in.value->status, "OK");
    EXPECT_EQ(in.value->message, "Proses Absensi Masuk Berhasil");
  }
  std::string log;
  auto out = Clock(ClockKind::Out, "", "FALSE", &log);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.value->message, "Proses Absensi Pulang Berhasil");
  // Only the token check is logged; the insert is not.
  EXPECT_EQ(Entries(log), std::vector<std::string>{Unplaced(ta::kClockTokenCheck)});

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    // Rows 0 to 2 come from the three clock-ins, type 1; row 3 is the clock-out, type 2.
    EXPECT_EQ(r.type, i < 3 ? "1" : "2");
    EXPECT_EQ(r.staff, "S1");
    EXPECT_EQ(r.company, "C1");
    EXPECT_EQ(r.clock, "07:05:09");
    EXPECT_EQ(r.lat, "-6.2");
    EXPECT_EQ(r.lon, "106.8");
    EXPECT_EQ(r.distance, "12.5");
    EXPECT_EQ(r.file, "");
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.active, "Y");
    EXPECT_EQ(r.dateSet, "Y");
  }
  // The fixture creates dir_ but not the doc folder in it, so its absence shows that the flow made
  // no folder.
  EXPECT_FALSE(std::filesystem::exists(document_));
}

// While m_staff is write-locked the token check has to wait, and the marker is printed during that
// wait. The entry coming after the marker proves that it is written once the statement has run,
// not before.
TEST_F(ClockTest, TokenCheckIsLoggedOnceItRan) {
  std::string log = LoggedAroundLock("m_staff", [this] {
    // Calls ClockAbsensi directly: the Clock helper would start a second capture of standard error
    // inside the one LoggedAroundLock holds, and GoogleTest allows one at a time.
    auto r = platform::sql::RunBlocking(ta::detail::ClockAbsensi(
        *deps_, ClockKind::In, {"S1", "C1", "-6.2", "106.8", "12.5", "", tok_[1], "FALSE", {}, {}}));
    EXPECT_FALSE(r.error) << r.error->message;
  });
  EXPECT_EQ(Entries(log), (std::vector<std::string>{kBlocked, Unplaced(ta::kClockTokenCheck)}));
}

TEST_F(ClockTest, PhotoIsStoredInTheMonthFolder) {
  std::string log;
  // Only the piece between the first two commas is decoded; line breaks are skipped.
  auto in = Clock(ClockKind::In, "data:image/jpeg;base64,/9j/\r\n4AAQ,ignored", "TRUE", &log);
  ASSERT_FALSE(in.error) << in.error->message;
  EXPECT_EQ(in.value->message, "Proses Absensi Masuk Berhasil");
  // The text before the comma is not checked; a bare "x" serves as well as a full data URL prefix.
  auto out = Clock(ClockKind::Out, "x,QUJD", "TRUE");
  ASSERT_FALSE(out.error) << out.error->message;
  EXPECT_EQ(out.value->message, "Proses Absensi Pulang Berhasil");

  // "/9j/" decodes to ff d8 ff and "4AAQ" to e0 00 10. The expected string needs its explicit
  // length 6 because it contains a zero byte. The name uses S1's NIP, AB123, in lower case.
  EXPECT_EQ(ReadFile(MonthFolder() / "clockin_ab123_2026-12-23_07_05_09.jpg"),
            std::string("\xff\xd8\xff\xe0\x00\x10", 6));
  EXPECT_EQ(ReadFile(MonthFolder() / "clockout_ab123_2026-12-23_07_05_09.jpg"), "ABC");
  EXPECT_EQ(Entries(log), (std::vector<std::string>{Unplaced(ta::kClockTokenCheck),
                                                    "documentPath: " + document_ + "selfie_attachment/202612/\n"}));

  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "1");
  EXPECT_EQ(rows[0].clock, "07:05:09");
  EXPECT_EQ(rows[0].file, "clockin_ab123_2026-12-23_07_05_09.jpg");
  // The stored path starts below the document folder, so it does not contain the value of
  // DOCUMENT.
  EXPECT_EQ(rows[0].path, "selfie_attachment/202612/clockin_ab123_2026-12-23_07_05_09.jpg");
  EXPECT_EQ(rows[1].type, "2");
  EXPECT_EQ(rows[1].path, "selfie_attachment/202612/clockout_ab123_2026-12-23_07_05_09.jpg");
}

// The fixed clock stands still, so three clock-ins ask for the same name and the later ones get _2
// and _3. The photos decode to "A", "AB" and "ABC", so an overwritten file would show by its
// content.
TEST_F(ClockTest, SameSecondPhotosGetTheirOwnFiles) {
  ASSERT_FALSE(Clock(ClockKind::In, "x,QQ==", "TRUE").error);
  ASSERT_FALSE(Clock(ClockKind::In, "x,QUI=", "TRUE").error);
  ASSERT_FALSE(Clock(ClockKind::In, "x,QUJD", "TRUE").error);
  EXPECT_EQ(ReadFile(MonthFolder() / "clockin_ab123_2026-12-23_07_05_09.jpg"), "A");
  EXPECT_EQ(ReadFile(MonthFolder() / "clockin_ab123_2026-12-23_07_05_09_2.jpg"), "AB");
  EXPECT_EQ(ReadFile(MonthFolder() / "clockin_ab123_2026-12-23_07_05_09_3.jpg"), "ABC");
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].file, "clockin_ab123_2026-12-23_07_05_09_2.jpg");
  EXPECT_EQ(rows[2].path, "selfie_attachment/202612/clockin_ab123_2026-12-23_07_05_09_3.jpg");
}

// This case answers with a value whose status and message are empty, not with an error. The
// missing documentPath entry shows that the comma is looked for before the folder is prepared.
TEST_F(ClockTest, SelfieWithoutCommaStoresNothing) {
  for (const char* selfie : {"", "QUJD"}) {
    std::string log;
    auto r = Clock(ClockKind::In, selfie, "TRUE", &log);
    EXPECT_FALSE(r.error) << selfie;
    ASSERT_TRUE(r.value) << selfie;
    EXPECT_EQ(r.value->status, "");
    EXPECT_EQ(r.value->message, "");
    EXPECT_EQ(Entries(log),
              (std::vector<std::string>{Unplaced(ta::kClockTokenCheck), "Eror Tidak Sesuai Format <nil>\n"}));
  }
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(std::filesystem::exists(document_));
}

// The offset counts from zero and starts after the comma: twelve valid characters, QUJD three
// times, put the asterisk at 12.
TEST_F(ClockTest, InvalidBase64) {
  std::string log;
  auto r = Clock(ClockKind::In, "data:image/jpeg;base64,QUJDQUJDQUJD*UJD", "TRUE", &log);
  EXPECT_FALSE(r.value);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "illegal base64 data at input byte 12");
  EXPECT_EQ(Entries(log), (std::vector<std::string>{Unplaced(ta::kClockTokenCheck),
                                                    "documentPath: " + document_ + "selfie_attachment/202612/\n",
                                                    "here illegal base64 data at input byte 12\n"}));
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(std::filesystem::is_directory(MonthFolder()));  // the folder made before decoding stays
  EXPECT_TRUE(std::filesystem::is_empty(MonthFolder()));
}

// The requests carry a valid photo, so the missing document folder at the end shows that the token
// check comes before any storing. Token, staff ID and company must fit one active staff row:
// tok_[2] belongs to S2, and C3 is an active company but not that of S1. S4 does match a row, but
// its NULL NIP cannot be read into a string, which gives a scan error in place of "no rows".
TEST_F(ClockTest, TokenCheckFailures) {
  struct Case {
    const char* name;
    std::string token, staff, company, error;
  } cases[] = {
      {"wrong token", "tok-x", "S1", "C1", "sql: no rows in result set"},
      {"foreign staff", tok_[2], "S1", "C1", "sql: no rows in result set"},
      {"foreign company", tok_[1], "S1", "C3", "sql: no rows in result set"},
      {"inactive staff", tok_[5], "S5", "C1", "sql: no rows in result set"},
      {"null nip", tok_[4], "S4", "C1",
       "sql: Scan error on column index 1, name \"M_StaffNIP\": converting NULL to string is unsupported"},
  };
  for (const auto& c : cases) {
    std::string log;
    auto r = Clock(ClockKind::In, "x,QUJD", "TRUE", &log, c.token, c.staff, c.company);
    EXPECT_FALSE(r.value) << c.name;
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.error->message, c.error) << c.name;
    EXPECT_EQ(Entries(log),
              (std::vector<std::string>{Unplaced(ta::kClockTokenCheck), "Error m_staff select token: " + c.error + "\n",
                                        "Executing query: " + std::string(ta::kClockTokenCheck) + "\n"}))
        << c.name;
  }
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(std::filesystem::exists(document_));
}

// Here the database finds the row, and the verification of the token itself fails afterwards. The
// caller gets the same "no rows" message as for an unknown token; the reason appears in the log
// alone.
TEST_F(ClockTest, StoredButUnverifiedTokensAnswerAsNoMatch) {
  struct Case {
    const char* name;
    std::string token;
    std::vector<std::string> why;
  } cases[] = {
      {"expired", TokenWith(-1), {"parse token 1: Token is expired\n", "Error token verification: TOKEN_EXPIRED\n"}},
      {"foreign signature",
       TokenWith(60, "another-secret"),
       {"parse token 2: signature is invalid\n", "Error token verification: TOKEN_INVALID\n"}},
  };
  for (const auto& c : cases) {
    // The token has to be stored as well as sent, otherwise the request would already fail at the
    // look-up and the verification would not be reached.
    db_->Exec("UPDATE m_staff SET M_StaffToken = '" + c.token + "' WHERE M_StaffID = 'S1'");
    for (ClockKind kind : {ClockKind::In, ClockKind::Out}) {
      std::string log;
      auto r = Clock(kind, "x,QUJD", "TRUE", &log, c.token);
      EXPECT_FALSE(r.value) << c.name;
      ASSERT_TRUE(r.error) << c.name;
      EXPECT_EQ(r.error->message, "sql: no rows in result set") << c.name;
      std::vector<std::string> want{Unplaced(ta::kClockTokenCheck)};
      want.insert(want.end(), c.why.begin(), c.why.end());
      EXPECT_EQ(Entries(log), want) << c.name;
    }
  }
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(std::filesystem::exists(document_));
}

// S3's stored token is empty, so an empty token in the request matches its row. The result then
// has neither value nor error, so a caller has to test both before using either.
TEST_F(ClockTest, EmptyStoredTokenAnswersNeither) {
  std::string log;
  auto r = Clock(ClockKind::Out, "x,QUJD", "TRUE", &log, "", "S3");
  EXPECT_FALSE(r.value);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(Entries(log), (std::vector<std::string>{Unplaced(ta::kClockTokenCheck),
                                                    "Error Token Kosong, Silahkan Login Dulu: <nil>\n",
                                                    "Executing query: " + std::string(ta::kClockTokenCheck) + "\n"}));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(ClockTest, FileSystemFailures) {
  // The photo folder below a plain file: the status check passes over it, the file cannot open.
  std::filesystem::create_directories(dir_);
  // The temporary stream is closed at the end of this statement, so the file exists before the
  // request runs.
  std::ofstream(dir_ / "plain") << "x";
  std::string doc = (dir_ / "plain").string() + "/";
  setenv("DOCUMENT", doc.c_str(), 1);
  std::string log;
  auto r = Clock(ClockKind::In, "x,QUJD", "TRUE", &log);
  ASSERT_TRUE(r.error);
  std::string file = doc + "selfie_attachment/202612/clockin_ab123_2026-12-23_07_05_09.jpg";
  EXPECT_EQ(r.error->message, "open " + file + ": not a directory");
  EXPECT_EQ(Entries(log).back(), "here open " + file + ": not a directory\n");

  // A folder that cannot be made.
  setenv("DOCUMENT", "/sys/absensi-test/", 1);
  // sysfs refuses new directories even to root, so this fails whoever runs the tests. The message
  // names the topmost folder that is missing, not the full month folder. The log string is
  // overwritten by the second call.
  r = Clock(ClockKind::In, "x,QUJD", "TRUE", &log);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "mkdir /sys/absensi-test: operation not permitted");
  EXPECT_EQ(Entries(log).back(), "here mkdir /sys/absensi-test: operation not permitted\n");
  EXPECT_TRUE(Rows().empty());
}

TEST_F(ClockTest, FailedWriteLeavesNoFileAndNoRow) {
  // A file-size limit makes the write fail part way; the captured log stays far below it.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. When it is ignored, the write returns an error that the
  // flow can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowers the soft limit and leaves the hard one, so that the old value can be set again. The
  // 9000 bytes of the photo do not fit into 4096.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string big(12000, 'A');  // 9000 bytes decoded
  std::string log;
  auto r = Clock(ClockKind::In, "x," + big, "TRUE", &log);
  // Limit and handler are restored before the first assertion on the result, since a failing
  // ASSERT returns at once and would leave them in force for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(r.error);
  std::string file = (MonthFolder() / "clockin_ab123_2026-12-23_07_05_09.jpg").string();
  EXPECT_EQ(r.error->message, "write " + file + ": file too large");
  EXPECT_EQ(Entries(log).back(), "here " + r.error->message + "\n");
  // The part written before the limit was hit must be gone too.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(ClockTest, FailedInsertAnswersTheDatabaseError) {
  // Dropping a column that the insert names makes the insert fail while the token check still
  // works. Each test has a database of its own, so the change does not spread.
  db_->Exec("ALTER TABLE t_transaction DROP COLUMN T_TransactionCreated");
  std::string log;
  auto r = Clock(ClockKind::In, "", "FALSE", &log);
  EXPECT_FALSE(r.value);
  ASSERT_TRUE(r.error);
  // Looks for the column name alone, as the rest of the text is the database server's wording.
  EXPECT_NE(r.error->message.find("T_TransactionCreated"), std::string::npos) << r.error->message;
  EXPECT_EQ(Entries(log), std::vector<std::string>{Unplaced(ta::kClockTokenCheck)});
}

// The photo is stored before the row goes in, so a failed insert has to take it back. Otherwise a
// file would stay that no row points to.
TEST_F(ClockTest, FailedInsertRemovesThePhoto) {
  db_->Exec("ALTER TABLE t_transaction DROP COLUMN T_TransactionCreated");
  std::string log;
  auto r = Clock(ClockKind::In, "x,QUJD", "TRUE", &log);
  ASSERT_TRUE(r.error);
  std::string file = (MonthFolder() / "clockin_ab123_2026-12-23_07_05_09.jpg").string();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(Entries(log), (std::vector<std::string>{Unplaced(ta::kClockTokenCheck),
                                                    "documentPath: " + document_ + "selfie_attachment/202612/\n",
                                                    "photo without row removed: " + file + "\n"}));
}

// Goes through the service's two public methods, not through Clock, to see that they record types
// 1 and 2. Of the time just the length is checked, eight characters as in "07:05:09".
TEST_F(ClockTest, PublicOperationsUseTheWallClock) {
  auto r =
      platform::sql::RunBlocking(service().ClockInAbsensi({"S1", "C1", "1", "2", "3", "", tok_[1], "FALSE", {}, {}}));
  ASSERT_FALSE(r.error);
  auto o =
      platform::sql::RunBlocking(service().ClockOutAbsensi({"S1", "C1", "1", "2", "3", "", tok_[1], "FALSE", {}, {}}));
  ASSERT_FALSE(o.error);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "1");
  EXPECT_EQ(rows[1].type, "2");
  EXPECT_EQ(rows[0].clock.size(), 8u);
}

}  // namespace

namespace {

// The same flow with the photos in the run's bucket. A clock of its own, far from today and
// unlike any other run's, so that names taken by an earlier run on the same bucket are not met.
class BucketClockTest : public ClockTest {
 protected:
  void SetUp() override {
    ClockTest::SetUp();
    if (IsSkipped()) return;
    // Made once, by the first test to get here, and kept until the process ends, so it outlives
    // the deps_ that use it. A null result is kept as well and skips each test of this class.
    static std::unique_ptr<pkg::photostore::Store> shared = tests::photostore::BucketStore();
    if (!shared) GTEST_SKIP() << "no object store: TEST_S3_ENDPOINT is not set (scripts/test.sh starts one)";
    // The process ID and a running clock give an offset below 1.5 billion seconds, about 47 years,
    // so the date falls between 2100 and 2147. It is drawn anew for each test, because the tests
    // expect the name without a suffix to be free.
    now_ = 4102444800 +  // 2100-01-01
           static_cast<std::time_t>(
               (::getpid() * 100003ull + std::chrono::steady_clock::now().time_since_epoch().count() / 1000) %
               1500000000ull);
    UseStore(*shared);
  }

  // Replaces the whole Dependencies object, so settings made on the earlier one, such as
  // idempotency_keys, are not carried over. service_ still comes from the earlier object; the
  // tests here use Clock, which reads deps_ at each call. store_ is a plain pointer, so the store
  // passed in must outlive its use.
  void UseStore(const pkg::photostore::Store& store) {
    deps_ = std::make_unique<::internal::Dependencies>(::internal::Dependencies{
        db_->async(), tests::support::TestFiles(), store, tests::support::SharedConfig().Settings(), Now});
    store_ = &store;
  }

  // Static like FixedClock, so it can be handed over without an object; now_ has to be static for
  // the same reason.
  static std::time_t Now() { return now_; }
  // The month folder and the photo name of this clock, as the flow forms them.
  std::string Folder() const { return "selfie_attachment/" + ta::FormatClock(now_).month + "/"; }
  // The suffix goes before the extension: "_2" gives a name ending in "_2.jpg".
  std::string Name(const char* prefix, const char* suffix = "") const {
    return std::string(prefix) + "ab123_" + ta::FormatClock(now_).timestamp + suffix + ".jpg";
  }
  std::optional<std::string> Object(const std::string& key) const {
    return tests::photostore::ObjectText(*store_, key);
  }

  static inline std::time_t now_ = 0;
  const pkg::photostore::Store* store_ = nullptr;
};

TEST_F(BucketClockTest, PhotosGoToTheBucketUnderTheirPathWithFreeNames) {
  std::string log;
  for (const char* selfie : {"x,QUJD", "x,QQ==", "x,QUI="}) {
    auto in = Clock(ClockKind::In, selfie, "TRUE", &log);
    ASSERT_FALSE(in.error) << in.error->message;
    EXPECT_EQ(in.value->status, "OK");
  }
  auto out = Clock(ClockKind::Out, "x,QUJD", "TRUE");
  ASSERT_FALSE(out.error) << out.error->message;
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  // The three clock-ins compete for one name; the clock-out has a prefix of its own and therefore
  // needs no suffix.
  const std::vector<std::string> names = {Name("clockin_"), Name("clockin_", "_2"), Name("clockin_", "_3"),
                                          Name("clockout_")};
  const std::vector<std::string> bytes = {"ABC", "A", "AB", "ABC"};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].file, names[i]);
    EXPECT_EQ(rows[i].path, Folder() + names[i]);
    // The path in the row is also the object's key, with no document folder or bucket name before
    // it.
    EXPECT_EQ(Object(rows[i].path), bytes[i]) << rows[i].path;
  }
  // The log still holds the third clock-in, as each call overwrites it and the clock-out passed
  // none.
  EXPECT_EQ(Entries(log).back(), "documentPath: s3://" + store_->options().bucket.bucket + "/" + Folder() + "\n");
  EXPECT_FALSE(std::filesystem::exists(document_));  // nothing on the local disk
}

TEST_F(BucketClockTest, FailedInsertDeletesTheObject) {
  db_->Exec("ALTER TABLE t_transaction DROP COLUMN T_TransactionCreated");
  std::string log;
  auto r = Clock(ClockKind::In, "x,QUJD", "TRUE", &log);
  ASSERT_TRUE(r.error);
  const std::string key = Folder() + Name("clockin_");
  EXPECT_EQ(Entries(log).back(),
            "photo without row removed: s3://" + store_->options().bucket.bucket + "/" + key + "\n");
  // An absent object gives nullopt, which differs from an object that exists but is empty.
  EXPECT_EQ(Object(key), std::nullopt);
}

// A store that refuses connections or takes them and never answers: the clock-in answers the
// failure within the store's time-out, and no row goes in.
TEST_F(BucketClockTest, StoppedOrFrozenStoreFailsCleanly) {
  // Uses a gateway of its own, since freezing or stopping the shared one would break the other
  // bucket tests.
  tests::s3::Gateway gw;
  if (!gw.ok()) GTEST_SKIP() << "no gateway of our own (TEST_S3_DIR unset?): " << gw.failure();
  // The one-second time-out is what ends the request to the frozen gateway; the limit of three
  // seconds below leaves room for slow machines.
  auto own = tests::photostore::BucketStore(gw.endpoint(), std::chrono::seconds(1));
  ASSERT_TRUE(own);
  UseStore(*own);
  ASSERT_TRUE(gw.Freeze());
  for (const char* state : {"frozen", "stopped"}) {
    // One side is made a std::string so that the text is compared and not two pointers.
    if (state == std::string("stopped")) {
      gw.Thaw();
      gw.Stop();
    }
    std::string log;
    const auto start = std::chrono::steady_clock::now();
    auto r = Clock(ClockKind::In, "x,QUJD", "TRUE", &log);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << state;
    EXPECT_FALSE(r.value) << state;
    ASSERT_TRUE(r.error) << state;
    // The last entry is the storage error itself, so the request ended before the insert and had
    // no photo to take back.
    EXPECT_EQ(Entries(log).back(), "here " + r.error->message + "\n") << state;
  }
  EXPECT_TRUE(Rows().empty());
}

}  // namespace
