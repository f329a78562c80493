// End to end over loopback: an HTTP server with the process's routes and middleware, the real
// resolver layer and services, and a fresh MariaDB database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/routes.h"
#include "pkg/database/database.h"
#include "platform/http/server.h"
#include "tests/support/services.h"
#include "tests/support/testdb.h"

namespace {

namespace bhttp = boost::beast::http;
namespace json = boost::json;

// A well-formed RSA private key block is all the login checks of the key file.
constexpr const char* kKey =
    "-----BEGIN RSA PRIVATE KEY-----\nbm90IGFuIFJTQSBrZXkgYXQgYWxs\n-----END RSA PRIVATE KEY-----\n";
// A tiny JPEG as a data URL, the way the client sends a selfie.
constexpr const char* kSelfie =
    "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ"
    "EBAQEBAQEBAQEBAQEBAQEBAQEBAQH/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQ"
    "EAAAA/AD//2Q==,";

struct Reply {
  unsigned status;
  json::value body;
  std::string text;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tests::support::TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST unset";
    db_ = std::make_unique<tests::support::TestDatabase>();
    pkg::database::Handle = &db_->async();
    dir_ = std::filesystem::temp_directory_path() / ("e2e-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "key.pem") << kKey;
    setenv("PRIVATEKEY", (dir_ / "key.pem").c_str(), 1);
    setenv("DOCUMENT", (dir_.string() + "/doc/").c_str(), 1);
    db_->Exec(
        "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude, "
        "M_CompanyMaxDistance, M_CompanyIsActive) VALUES ('C001', 'PT Contoh', '-6.175392', '106.827153', 100, 'Y');"
        "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp, M_StaffM_CompanyID, "
        "M_StaffIsActive, M_StaffIsLogin, M_StaffToken, M_StaffIDGoogleSignIn) VALUES "
        "('S001', 'AB123', 'Budi Santoso', 'budi@example.com', '0812', 'C001', 'Y', 'N', NULL, 'g-budi')");

    platform::Result<app::Routes> routes =
        app::BuildRouter({}, tests::support::ServicesOver(db_->async()), limits_, tests::support::TestPhotos());
    ASSERT_FALSE(routes.error) << routes.error->message;
    routes_ = std::move(routes.value);
    platform::http::ServerOptions options;
    routes_->Decide(options);
    server_ = std::make_unique<platform::http::Server>("127.0.0.1:0", routes_->router.AsHandler(), options);
    ASSERT_FALSE(server_->Listen());
    serving_ = std::thread([this] { server_->Serve(); });
  }

  void TearDown() override {
    if (server_) {
      server_->Stop();
      serving_.join();
    }
    pkg::database::Handle = nullptr;
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  Reply Post(const std::string& query, const std::string& bearer = "", const std::string& idempotency_key = "") {
    json::object params{{"query", query}};
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/query", 11};
    req.set(bhttp::field::host, "127.0.0.1");
    req.set(bhttp::field::content_type, "application/json");
    if (!bearer.empty()) req.set(bhttp::field::authorization, "Bearer " + bearer);
    if (!idempotency_key.empty()) req.set("Idempotency-Key", idempotency_key);
    req.body() = json::serialize(params);
    req.prepare_payload();
    bhttp::write(socket, req);
    boost::beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res);
    return Reply{res.result_int(), json::parse(res.body()), res.body()};
  }

  std::string Login() {
    std::string log;
    ::testing::internal::CaptureStderr();
    Reply r = Post(R"(mutation { loginAttendance(email: "budi@example.com", id_google_sign_in: "g-budi") { token } })");
    ::testing::internal::GetCapturedStderr();
    return std::string(r.body.at("data").at("loginAttendance").at("token").as_string());
  }

  std::string ClockIn(const std::string& token, bool selfie) {
    return std::string(R"(mutationClockInAttendance(T_TransactionM_StaffID: "S001", T_TransactionM_CompanyID: "C001",
        T_TransactionCurrentLatitude: "-6.175392", T_TransactionCurrentLongitude: "106.827153",
        T_TransactionCurrentDistance: "0", )") +
           (selfie ? std::string("T_TransactionSelfiePhoto: \"") + kSelfie + "\", " : "") + "token: \"" + token +
           "\", isSelfie: \"" + (selfie ? "TRUE" : "FALSE") + "\") { status message }";
  }

  std::string Count(const std::string& sql) { return db_->Text(sql); }

  std::unique_ptr<tests::support::TestDatabase> db_;
  std::filesystem::path dir_;
  app::ClientLimits limits_;
  std::unique_ptr<app::Routes> routes_;
  std::unique_ptr<platform::http::Server> server_;
  std::thread serving_;
};

TEST_F(EndToEnd, LoginAnswersTheStaffRecordOrItsFailure) {
  ::testing::internal::CaptureStderr();
  Reply ok = Post(R"(mutation { loginAttendance(email: "budi@example.com", id_google_sign_in: "g-budi") {
      staff_id nip name email phone_number company_id company_name is_login expired display_name_google_sign_in token } })");
  Reply bad = Post(R"(mutation { loginAttendance(email: "nobody@example.com", id_google_sign_in: "x") { staff_id } })");
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(ok.status, 200u) << ok.text;
  const json::object& staff = ok.body.at("data").at("loginAttendance").as_object();
  EXPECT_EQ(staff.at("staff_id"), "S001");
  EXPECT_EQ(staff.at("company_name"), "PT Contoh");
  EXPECT_TRUE(staff.at("expired").is_null());
  EXPECT_TRUE(staff.at("display_name_google_sign_in").is_null());
  EXPECT_FALSE(staff.at("token").as_string().empty());
  EXPECT_EQ(bad.status, 200u);
  EXPECT_EQ(bad.text,
            R"({"errors":[{"message":"sql: no rows in result set","path":["loginAttendance"]}],"data":null})");
}

TEST_F(EndToEnd, DistanceCheckInRangeAndUnknownCompany) {
  ::testing::internal::CaptureStderr();
  Reply in = Post(R"({ queryCheckDistance(M_StaffID: "S001", M_CompanyID: "C001", CurrentLatitude: "-6.175392",
      CurrentLongitude: "106.827153") { status message selfie max_distance current_distance unit } })");
  Reply unknown = Post(R"({ queryCheckDistance(M_StaffID: "S001", M_CompanyID: "C404", CurrentLatitude: "1",
      CurrentLongitude: "2") { status } })");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      in.text,
      R"({"data":{"queryCheckDistance":{"status":"OK","message":"Masih dalam jarak absensi","selfie":"FALSE","max_distance":"100","current_distance":"0","unit":"m"}}})");
  EXPECT_EQ(unknown.status, 200u);
  EXPECT_EQ(unknown.text,
            R"({"errors":[{"message":"sql: no rows in result set","path":["queryCheckDistance"]}],"data":null})");
}

TEST_F(EndToEnd, ClockInWithAndWithoutSelfieThenTimeCheck) {
  std::string token = Login();
  ::testing::internal::CaptureStderr();
  Reply before = Post(R"({ queryCheckTimeAttendance(M_StaffID: "S001", M_CompanyID: "C001", token: ")" + token +
                      R"(") { status message is_absen_clock_in } })");
  Reply plain = Post("mutation { " + ClockIn(token, false) + " }", token);
  Reply selfie = Post("mutation { " + ClockIn(token, true) + " }", token);
  Reply after = Post(R"({ queryCheckTimeAttendance(M_StaffID: "S001", M_CompanyID: "C001", token: ")" + token +
                     R"(") { status message jam_clock_in is_absen_clock_in is_absen_clock_out } })");
  Reply wrong = Post("mutation { " + ClockIn("not-the-token", false) + " }");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(before.body.at("data").at("queryCheckTimeAttendance").at("message"), "Belum Ada Absen") << before.text;
  EXPECT_EQ(plain.text,
            R"({"data":{"mutationClockInAttendance":{"status":"OK","message":"Proses Absensi Masuk Berhasil"}}})");
  EXPECT_EQ(selfie.text,
            R"({"data":{"mutationClockInAttendance":{"status":"OK","message":"Proses Absensi Masuk Berhasil"}}})");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM t_transaction"), "2");
  // Today's attendance counts clock-ins stamped between 01:00 and 23:00 (the database's clock).
  const std::string in_window = Count("SELECT HOUR(NOW()) BETWEEN 1 AND 22");
  EXPECT_EQ(after.body.at("data").at("queryCheckTimeAttendance").at("is_absen_clock_in"),
            in_window == "1" ? "TRUE" : "FALSE")
      << after.text;
  EXPECT_EQ(wrong.status, 200u);
  EXPECT_EQ(
      wrong.text,
      R"({"errors":[{"message":"sql: no rows in result set","path":["mutationClockInAttendance"]}],"data":null})");
  size_t photos = 0;
  if (std::filesystem::exists(dir_ / "doc")) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "doc")) photos += e.is_regular_file();
  }
  EXPECT_EQ(photos, 1u);
}

// The header reaches the clock-in through the request: sent again, the first answer and no row.
TEST_F(EndToEnd, ClockInWithIdempotencyKeyRunsOnce) {
  std::string token = Login();
  ::testing::internal::CaptureStderr();
  Reply first = Post("mutation { " + ClockIn(token, true) + " }", token, "k-e2e");
  Reply again = Post("mutation { " + ClockIn(token, true) + " }", token, "k-e2e");
  Reply bad = Post("mutation { " + ClockIn(token, false) + " }", token, "k e2e");
  ::testing::internal::GetCapturedStderr();
  const std::string ok =
      R"({"data":{"mutationClockInAttendance":{"status":"OK","message":"Proses Absensi Masuk Berhasil"}}})";
  EXPECT_EQ(first.text, ok);
  EXPECT_EQ(again.text, ok);
  EXPECT_EQ(bad.text,
            R"({"errors":[{"message":"Idempotency-Key may hold only visible ASCII characters (no spaces, one header); )"
            R"(character 1 is not one","path":["mutationClockInAttendance"]}],"data":null})");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM t_transaction"), "1");
}

TEST_F(EndToEnd, FailedLoginFollowedByClockInInOneMutation) {
  std::string token = Login();
  ::testing::internal::CaptureStderr();
  Reply r = Post(R"(mutation { loginAttendance(email: "nobody@example.com", id_google_sign_in: "x") { token } )" +
                 ClockIn(token, false) + " }");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.text, R"({"errors":[{"message":"sql: no rows in result set","path":["loginAttendance"]}],"data":null})");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM t_transaction"), "1");  // the clock-in still ran
}

TEST_F(EndToEnd, DeclaredOnlyStaffQueryAndValidationOverTheWire) {
  ::testing::internal::CaptureStderr();
  Reply fault = Post(R"({ staffListBySearch { name } })");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fault.status, 200u);
  EXPECT_EQ(fault.text, R"({"errors":[{"message":"internal system error","path":["staffListBySearch"]}],"data":null})");
  EXPECT_NE(log.find("not implemented: StaffListBySearch - staffListBySearch\n\n"), std::string::npos);
  Reply invalid = Post(R"(mutation { mutationClockInAttendance(token: "t") { token } })");
  EXPECT_EQ(invalid.status, 422u);
  EXPECT_TRUE(invalid.body.at("data").is_null());
}

}  // namespace
