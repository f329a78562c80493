// The public routes as the process builds them (BuildRouter and the server's per-request
// decisions), over a database that is never reached.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "app/routes.h"
#include "platform/graphql/transport/multipart.h"
#include "tests/platform/http/client.h"
#include "tests/support/services.h"

namespace {

using http_test::Client;
using http_test::Get;
using http_test::RunningServer;

class RoutesTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::Result<app::Routes> built = app::BuildRouter({}, tests::support::ServicesOver(*db_), limits_);
    ASSERT_FALSE(built.error) << built.error->message;
    routes_ = std::move(built.value);
    platform::http::ServerOptions options;
    routes_->Decide(options);
    server_ = std::make_unique<RunningServer>(routes_->router.AsHandler(), options);
  }

  std::unique_ptr<platform::sql::AsyncDB> db_ = platform::sql::AsyncDB::Open({});
  app::ClientLimits limits_;
  std::unique_ptr<app::Routes> routes_;
  std::unique_ptr<RunningServer> server_;
};

TEST_F(RoutesTest, EachRouteAnswersThroughTheMiddleware) {
  struct Case {
    const char* method;
    const char* target;
    const char* headers;
    unsigned status;
    const char* header;  // a header the answer carries, with its value
    const char* value;
  };
  const Case cases[] = {
      {"GET", "/", "", 200, "Content-Type", "text/html; charset=UTF-8"},
      {"POST", "/", "Content-Length: 0\r\n", 200, "Content-Type", "text/html; charset=UTF-8"},
      // CORS answers a preflight before any route, /query's included.
      {"OPTIONS", "/query", "Origin: https://a.example\r\nAccess-Control-Request-Method: POST\r\n", 204,
       "Access-Control-Allow-Origin", "*"},
      {"GET", "/query?query=%7B__typename%7D", "Origin: https://a.example\r\n", 200, "Access-Control-Allow-Origin",
       "*"},
      {"GET", "/nothing/here", "", 404, "Content-Type", "text/plain; charset=utf-8"},
      {"POST", "/img/clockin/x/y.jpg", "Content-Length: 0\r\n", 405, "Content-Length", "0"},
      {"GET", "/img/clockin/x/..", "", 400, "Content-Type", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    auto res = Get(server_->port(), c.method, c.target, c.headers);
    ASSERT_TRUE(res) << c.method << " " << c.target;
    EXPECT_EQ(res->result_int(), c.status) << c.method << " " << c.target << ": " << res->body();
    EXPECT_EQ(std::string((*res)[c.header]), c.value) << c.method << " " << c.target;
  }
  EXPECT_EQ(Get(server_->port(), "GET", "/query?query=%7B__typename%7D")->body(), R"({"data":{"__typename":"Query"}})");
}

TEST_F(RoutesTest, OversizedMultipartRefusedFromItsDeclaredLength) {
  namespace transport = platform::graphql::transport;
  Client c(server_->port());
  auto res = c.Exchange("POST /query HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                        "Content-Length: 40000000\r\n\r\n--b\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200u);
  EXPECT_NE(res->body().find("failed to parse multipart form, request body too large"), std::string::npos)
      << res->body();
  EXPECT_FALSE(res->keep_alive());
  timeval tv{5, 0};  // the connection ends after the answer: no wait beyond this
  setsockopt(c.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(c.ReadToEnd(), "");
  // At the limit the form is read as before.
  EXPECT_FALSE(transport::DeclaredOverUploadLimit("POST", "multipart/form-data; boundary=b", "33554432"));
  EXPECT_FALSE(transport::DeclaredOverUploadLimit("POST", "application/json", "40000000"));
}

}  // namespace
