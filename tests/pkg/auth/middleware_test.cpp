#include "pkg/auth/middleware.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pkg/jwt/jwt.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace {

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SECRETKEY", "auth-secret", 1);
    setenv("TOKENEXPIRATION", "60", 1);
  }
  static std::string Logged(std::string_view header, pkg::auth::AuthRequest& out) {
    ::testing::internal::CaptureStderr();
    out = pkg::auth::Authenticate(header);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(AuthTest, ValidBearerTokenFillsTheIdentity) {
  auto gen = pkg::jwt::GenerateToken("staff@example.com", "google-7");
  ASSERT_FALSE(gen.error);
  pkg::auth::AuthRequest auth;
  EXPECT_EQ(Logged("Bearer " + gen.token, auth), "");
  EXPECT_TRUE(auth.isAuthenticated);
  EXPECT_EQ(auth.staff.Email, "staff@example.com");
  EXPECT_EQ(auth.staff.IDGoogleSignIn, "google-7");
}

TEST_F(AuthTest, NoHeaderLogsNothing) {
  pkg::auth::AuthRequest auth;
  EXPECT_EQ(Logged("", auth), "");
  EXPECT_FALSE(auth.isAuthenticated);
  EXPECT_EQ(auth.staff.Email, "");
}

TEST_F(AuthTest, RejectedHeadersLeaveTheIdentityEmpty) {
  setenv("TOKENEXPIRATION", "-1", 1);
  std::string expired = pkg::jwt::GenerateToken("e", "i").token;
  setenv("TOKENEXPIRATION", "60", 1);
  std::string valid = pkg::jwt::GenerateToken("e", "i").token;

  struct Case {
    std::string header;
    std::string lines;  // log entries without their time prefix
  } cases[] = {
      {"Bearer " + expired, "parse token 1: Token is expired\nParseToken: TOKEN_EXPIRED\n"},
      {"bearer " + valid,
       "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {"Bearer", "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {"Bearer ", "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {"Bearer a b", "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {"Bearer  " + valid,
       "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {valid, "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {"Bearer " + valid + "x", "parse token 2: signature is invalid\nParseToken: TOKEN_INVALID\n"},
  };
  for (const auto& c : cases) {
    pkg::auth::AuthRequest auth;
    std::string log = Logged(c.header, auth);
    EXPECT_FALSE(auth.isAuthenticated) << c.header;
    EXPECT_EQ(auth.staff.Email, "") << c.header;
    EXPECT_EQ(auth.staff.IDGoogleSignIn, "") << c.header;
    // Drop the "YYYY/MM/DD HH:MM:SS " prefix of each entry.
    std::string stripped;
    for (size_t pos = 0; pos < log.size();) {
      size_t end = log.find('\n', pos);
      stripped += log.substr(pos + 20, end - pos - 20 + 1);
      pos = end + 1;
    }
    EXPECT_EQ(stripped, c.lines) << c.header;
  }
}

TEST_F(AuthTest, MiddlewareAttachesTheIdentityAndAlwaysPassesOn) {
  std::string token = pkg::jwt::GenerateToken("mw@example.com", "g-mw").token;
  for (std::string header : {std::string(""), "Bearer " + token, std::string("Basic abc")}) {
    boost::beast::http::fields fields;
    if (!header.empty()) fields.set(boost::beast::http::field::authorization, header);
    platform::http::Request request(fields);
    platform::http::ResponseWriter writer;
    std::shared_ptr<pkg::auth::AuthRequest> seen;
    int calls = 0;
    auto handler = pkg::auth::Middleware()([&](platform::http::ResponseWriter& w, platform::http::Request& r) {
      ++calls;
      EXPECT_EQ(&w, &writer);
      EXPECT_EQ(&r, &request);
      seen = r.context.Get<pkg::auth::AuthRequest>(&pkg::auth::userCtxKey);
    });
    ::testing::internal::CaptureStderr();
    handler(writer, request);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 1) << header;
    ASSERT_TRUE(seen) << header;
    bool valid = header.rfind("Bearer ", 0) == 0;
    EXPECT_EQ(seen->isAuthenticated, valid) << header;
    EXPECT_EQ(seen->staff.Email, valid ? "mw@example.com" : "") << header;
    EXPECT_FALSE(writer.status_written()) << header;
    // Matched by identity: another key named "user" finds nothing.
    pkg::auth::contextKey other{"user"};
    EXPECT_FALSE(request.context.Get<pkg::auth::AuthRequest>(&other));
  }
}

}  // namespace
