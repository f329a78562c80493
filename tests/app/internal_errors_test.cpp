// exposeInternalErrors over the process's routes and a real database: failures whose texts are the
// database's or name a server path reach the client only while it is on; off, the client reads
// "internal system error" and the log has the text under the request's id. Failures written for
// clients pass either way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/routes.h"
#include "pkg/jwt/jwt.h"
#include "tests/platform/http/client.h"
#include "tests/support/config.h"
#include "tests/support/services.h"
#include "tests/support/testdb.h"

namespace {

namespace json = boost::json;

struct Answer {
  std::string message;     // the first error's, or "" when there is none
  std::string request_id;  // X-Request-Id of the answer
};

class InternalErrors : public testing::Test {
 protected:
  void SetUp() override {
    if (!tests::support::TestDatabase::Available()) GTEST_SKIP() << "TEST_DB_HOST unset";
    db_ = std::make_unique<tests::support::TestDatabase>();
    dir_ = std::filesystem::temp_directory_path() / ("internal-errors-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The photo folder lies below a file: storing a selfie fails with a path in its text.
    std::ofstream(dir_ / "file") << "x";
    setenv("DOCUMENT", (dir_ / "file" / "").c_str(), 1);
    token_ = pkg::jwt::GenerateToken("budi@example.com", "g-budi", tests::support::TestKey()).token;
    // A radius with decimals fails the whole-number read with the client library's text.
    db_->Exec(
        "ALTER TABLE m_company MODIFY M_CompanyMaxDistance DECIMAL(10,2) NULL;"
        "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude, "
        "M_CompanyMaxDistance, M_CompanyIsActive) VALUES ('C001', 'PT Contoh', '-6.175392', '106.827153', 100, 'Y');"
        "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID, "
        "M_StaffIsActive, M_StaffToken, M_StaffIDGoogleSignIn) VALUES "
        "('S001', 'AB123', 'Budi', 'budi@example.com', 'C001', 'Y', '" +
        token_ + "', 'g-budi')");
  }
  void TearDown() override {
    unsetenv("DOCUMENT");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The process's routes with exposeInternalErrors as given, serving until the result is dropped.
  std::unique_ptr<http_test::RunningServer> Serve(bool expose) {
    app::ServerOptions options;
    options.expose_internal_errors = expose;
    platform::Result<app::Routes> built =
        app::BuildRouter(options, tests::support::ServicesOver(db_->async()), limits_, tests::support::TestPhotos());
    EXPECT_FALSE(built.error);
    routes_ = std::move(built.value);
    platform::http::ServerOptions http;
    routes_->Decide(http);
    return std::make_unique<http_test::RunningServer>(routes_->router.AsHandler(), http);
  }

  static Answer Post(uint16_t port, const std::string& query) {
    std::string body = json::serialize(json::object{{"query", query}});
    http_test::Client c(port);
    auto res = c.Exchange("POST /query HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    if (!res) return {"no answer", ""};
    Answer a{"", std::string((*res)["X-Request-Id"])};
    json::value v = json::parse(res->body());
    if (const json::value* errors = v.as_object().if_contains("errors")) {
      a.message = std::string(errors->as_array().at(0).at("message").as_string());
    }
    return a;
  }

  std::unique_ptr<tests::support::TestDatabase> db_;
  std::filesystem::path dir_;
  std::string token_;
  app::ClientLimits limits_;
  std::unique_ptr<app::Routes> routes_;
};

constexpr const char* kSelfie = "data:image/jpeg;base64,/9j/4AAQ,";

TEST_F(InternalErrors, HiddenOnlyWhenTurnedOff) {
  struct Case {
    const char* what;
    const char* field;
    std::string query;
    std::string exposed;  // the start of the text a client reads with exposeInternalErrors on
    bool internal;
  };
  auto clock_in = [&](const std::string& selfie) {
    return R"(mutation { mutationClockInAttendance(T_TransactionM_StaffID: "S001", T_TransactionM_CompanyID: "C001",
        T_TransactionCurrentLatitude: "0", T_TransactionCurrentLongitude: "0", T_TransactionCurrentDistance: "0",
        T_TransactionSelfiePhoto: ")" +
           selfie + R"(", token: ")" + token_ + R"(", isSelfie: "TRUE") { status } })";
  };
  const Case cases[] = {
      {"the database's text", "queryCheckDistance",
       R"({ queryCheckDistance(M_StaffID: "S001", M_CompanyID: "C001", CurrentLatitude: "0", CurrentLongitude: "0") { status } })",
       "sql: Scan error on column index 2", true},
      {"a server path", "mutationClockInAttendance", clock_in(kSelfie), "open " + (dir_ / "file").string(), true},
      {"no such row", "queryCheckTimeAttendance",
       R"({ queryCheckTimeAttendance(M_StaffID: "S001", M_CompanyID: "C001", token: "other") { status } })",
       "sql: no rows in result set", false},
      {"the client's own selfie", "mutationClockInAttendance", clock_in("data:image/jpeg;base64,*,"),
       "illegal base64 data at input byte 0", false},
  };
  for (bool expose : {true, false}) {
    auto server = Serve(expose);
    for (const Case& c : cases) {
      testing::internal::CaptureStderr();
      Answer a = Post(server->port(), c.query);
      std::string log = testing::internal::GetCapturedStderr();
      SCOPED_TRACE(std::string(c.what) + (expose ? ", exposed" : ", hidden"));
      ASSERT_FALSE(a.request_id.empty());
      const std::string hidden_line =
          "request " + a.request_id + ": " + c.field + ": answered \"internal system error\" for: ";
      if (expose || !c.internal) {
        EXPECT_TRUE(a.message.starts_with(c.exposed)) << a.message;
        EXPECT_EQ(log.find("answered \"internal system error\""), std::string::npos) << log;
      } else {
        EXPECT_EQ(a.message, "internal system error");
        size_t at = log.find(hidden_line);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.compare(at + hidden_line.size(), c.exposed.size(), c.exposed), 0) << log;
      }
    }
  }
}

}  // namespace
