// The public routes as the process builds them (BuildRouter and the server's per-request
// decisions), over a database that is never reached.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "app/ide_files.h"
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
  void SetUp() override { Build({}); }

  void Build(const app::ServerOptions& settings) {
    server_.reset();
    platform::Result<app::Routes> built =
        app::BuildRouter(settings, tests::support::ServicesOver(*db_), limits_, tests::support::TestPhotos());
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
  auto res = c.Exchange(
      "POST /query HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=b\r\n"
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

// The answer budget counts an answer while it is built, not only once it waits for its client:
// one that cannot fit is given up half way (its connection ends without it), however fast the
// client reads; one that fits is answered, and what a given-up one was charged goes back.
TEST_F(RoutesTest, AnswerBudgetCountsAnswersAsTheyAreBuilt) {
  platform::http::ServerOptions options;
  routes_->Decide(options);
  options.answer_budget = 2 << 20;
  RunningServer s(routes_->router.AsHandler(), options);
  auto query = [&](int aliases) {
    std::string q = "{";
    for (int i = 0; i < aliases; ++i) {
      q += " a" + std::to_string(i) + ": __schema { types { name description fields { name description } } }";
    }
    std::string body = "{\"query\":\"" + q + " }\"}";
    Client c(s.port());
    return c.Exchange("POST /query HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  auto one = query(1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->result_int(), 200u);
  const size_t each = one->body().size();
  const int fitting = static_cast<int>((512 << 10) / each);
  auto fits = query(fitting);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->result_int(), 200u);
  EXPECT_GT(fits->body().size(), size_t{400} << 10);
  EXPECT_FALSE(query(static_cast<int>((3 << 20) / each)));  // 3 MB
  fits = query(fitting);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->result_int(), 200u);
}

// "sha384-" and the standard base64 of the bytes' SHA-384: what a browser compares with integrity.
std::string Integrity(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha384(), nullptr);
  unsigned char text[128];
  int n = EVP_EncodeBlock(text, digest, static_cast<int>(size));
  return "sha384-" + std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

app::ServerOptions IdeSettings(bool page, app::IdeAssets assets) {
  app::ServerOptions o;
  o.ide_page = page;
  o.ide_assets = assets;
  return o;
}

// The page from the server's own files differs from the content delivery network's in the
// addresses of the files alone, and each file is served byte for byte as its hash says.
TEST_F(RoutesTest, EmbeddedIdeFiles) {
  if (!app::IdeFilesEmbedded()) GTEST_SKIP() << "this build holds no IDE files (scripts/install-deps.sh)";
  const std::string cdn_page = Get(server_->port(), "GET", "/")->body();
  EXPECT_EQ(Get(server_->port(), "GET", "/ide/react@18.2.0/umd/react.production.min.js")->result_int(), 404u);
  Build(IdeSettings(true, app::IdeAssets::kEmbedded));
  std::string page = Get(server_->port(), "GET", "/")->body();
  for (const app::IdeFile& file : app::IdeFiles()) {
    const std::string path = "/ide/" + std::string(file.path);
    const std::string cdn = "https://cdn.jsdelivr.net/npm/" + std::string(file.path);
    size_t at = page.find("=\"" + path + "\"");
    ASSERT_NE(at, std::string::npos) << path << " in\n" << page;
    page.replace(at + 2, path.size(), cdn);
  }
  EXPECT_EQ(page, cdn_page);

  for (const app::IdeFile& file : app::IdeFiles()) {
    const std::string path = "/ide/" + std::string(file.path);
    const std::string etag = "\"" + std::string(file.integrity) + "\"";
    const std::string type = path.ends_with(".css") ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8";
    auto got = Get(server_->port(), "GET", path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->result_int(), 200u) << path;
    EXPECT_EQ(Integrity(got->body()), file.integrity) << path;
    EXPECT_EQ((*got)["Content-Type"], type) << path;
    EXPECT_EQ((*got)["ETag"], etag) << path;
    EXPECT_EQ((*got)["Cache-Control"], "public, max-age=31536000, immutable") << path;
    auto head = Get(server_->port(), "HEAD", path);
    ASSERT_TRUE(head) << path;
    EXPECT_EQ(head->result_int(), 200u) << path;
    EXPECT_EQ((*head)["Content-Length"], std::to_string(file.bytes.size())) << path;
    EXPECT_EQ(head->body(), "") << path;
    for (const std::string& tag : {etag, "\"other\", " + etag, std::string("*")}) {
      auto again = Get(server_->port(), "GET", path, "If-None-Match: " + tag + "\r\n");
      ASSERT_TRUE(again) << path;
      EXPECT_EQ(again->result_int(), 304u) << path << " " << tag;
      EXPECT_EQ(again->body(), "") << path;
      EXPECT_EQ((*again)["ETag"], etag) << path;
    }
    EXPECT_EQ(Get(server_->port(), "GET", path, "If-None-Match: \"other\"\r\n")->result_int(), 200u) << path;
  }
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
  };
  const Case others[] = {
      {"POST", "/ide/graphiql@3.0.6/graphiql.min.js", 405},
      {"PUT", "/ide/graphiql@3.0.6/graphiql.min.css", 405},
      {"GET", "/ide/graphiql@3.0.5/graphiql.min.js", 404},
      {"GET", "/ide/graphiql@3.0.6/package.json", 404},
      {"GET", "/ide/", 404},
      {"GET", "/ide/graphiql@3.0.6/graphiql.min.js/", 404},
  };
  for (const Case& c : others) {
    auto res = Get(server_->port(), c.method, c.target, "Content-Length: 0\r\n");
    ASSERT_TRUE(res) << c.method << " " << c.target;
    EXPECT_EQ(res->result_int(), c.status) << c.method << " " << c.target;
  }
}

// idePage: false leaves "/" to the router's 404, files included; /query stays.
TEST_F(RoutesTest, IdePageOff) {
  for (app::IdeAssets assets : {app::IdeAssets::kCdn, app::IdeAssets::kEmbedded}) {
    Build(IdeSettings(false, assets));
    for (const char* target : {"/", "/ide/react@18.2.0/umd/react.production.min.js"}) {
      auto res = Get(server_->port(), "GET", target);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->result_int(), 404u) << target;
      EXPECT_EQ(res->body(), "404 page not found\n") << target;
    }
    EXPECT_EQ(Get(server_->port(), "GET", "/query?query=%7B__typename%7D")->result_int(), 200u);
  }
}

}  // namespace
