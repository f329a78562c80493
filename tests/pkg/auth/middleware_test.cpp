/*
 * Drives Authenticate and Middleware with signed tokens and checks the identity, the log on stderr
 * and the request context. The first tests call Authenticate through the fixture, which captures
 * stderr around the call, so silence for a good or missing header can be told from a logged
 * refusal. The last test wraps a recording handler in Middleware and sends it requests with
 * differing headers and secrets. Signing and checking share one secret, except where a case swaps
 * it to force a refusal.
 */
#include "pkg/auth/middleware.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pkg/jwt/jwt.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace {

constexpr const char* kSecret = "auth-secret";

// A token signed with the test secret, valid for `minutes`.
std::string Token(std::string_view email, std::string_view id, int64_t minutes = 60) {
  return pkg::jwt::GenerateToken(email, id, {kSecret, minutes, false}).token;
}

class AuthTest : public ::testing::Test {
 protected:
  // Returns what Authenticate wrote to stderr and hands the identity back through out. Googletest
  // allows one stderr capture at a time, so callers must not hold one of their own.
  static std::string Logged(std::string_view header, pkg::auth::AuthRequest& out) {
    ::testing::internal::CaptureStderr();
    out = pkg::auth::Authenticate(header, kSecret);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(AuthTest, ValidBearerTokenFillsTheIdentity) {
  std::string token = Token("staff@example.com", "google-7");
  pkg::auth::AuthRequest auth;
  EXPECT_EQ(Logged("Bearer " + token, auth), "");
  EXPECT_TRUE(auth.is_authenticated);
  EXPECT_EQ(auth.staff.email, "staff@example.com");
  EXPECT_EQ(auth.staff.id_google_sign_in, "google-7");
}

TEST_F(AuthTest, NoHeaderLogsNothing) {
  pkg::auth::AuthRequest auth;
  EXPECT_EQ(Logged("", auth), "");
  EXPECT_FALSE(auth.is_authenticated);
  EXPECT_EQ(auth.staff.email, "");
}

TEST_F(AuthTest, RejectedHeadersLeaveTheIdentityEmpty) {
  // A lifetime of minus one minute puts the expiry in the past while the signature stays good, so
  // this header fails on time alone and logs 1 where the others log 2.
  std::string expired = Token("e", "i", -1);
  std::string valid = Token("e", "i");

  struct Case {
    std::string header;
    std::string lines;  // log entries without their time prefix
  } cases[] = {
      {"Bearer " + expired, "parse token 1: Token is expired\nParseToken: TOKEN_EXPIRED\n"},
      {"bearer " + valid, "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {"Bearer", "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {"Bearer ", "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {"Bearer a b", "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {"Bearer  " + valid, "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {valid, "parse token 2: token contains an invalid number of segments\nParseToken: TOKEN_INVALID\n"},
      {"Bearer " + valid + "x", "parse token 2: signature is invalid\nParseToken: TOKEN_INVALID\n"},
  };
  for (const auto& c : cases) {
    pkg::auth::AuthRequest auth;
    std::string log = Logged(c.header, auth);
    EXPECT_FALSE(auth.is_authenticated) << c.header;
    EXPECT_EQ(auth.staff.email, "") << c.header;
    EXPECT_EQ(auth.staff.id_google_sign_in, "") << c.header;
    // Drop the "YYYY/MM/DD HH:MM:SS " prefix of each entry.
    std::string stripped;
    // Each entry must end in a newline, since the loop steps from one to the next by it. The
    // prefix is 20 characters, so an entry whose newline sits at offset 45 keeps the 26 characters
    // from 20 to 45, newline included.
    for (size_t pos = 0; pos < log.size();) {
      size_t end = log.find('\n', pos);
      stripped += log.substr(pos + 20, end - pos - 20 + 1);
      pos = end + 1;
    }
    EXPECT_EQ(stripped, c.lines) << c.header;
  }
}

TEST_F(AuthTest, MiddlewareAttachesTheIdentityAndAlwaysPassesOn) {
  std::string token = Token("mw@example.com", "g-mw");
  std::string secret;
  int calls = 0;
  std::shared_ptr<pkg::auth::AuthRequest> seen;
  const platform::http::ResponseWriter* seen_writer = nullptr;
  const platform::http::Request* seen_request = nullptr;
  // Built once while secret is still empty; the lambda captures it by reference, so a value
  // assigned later is what a request is checked against.
  auto handler = pkg::auth::Middleware([&secret] { return secret; })(
      [&](platform::http::ResponseWriter& w, platform::http::Request& r) {
        ++calls;
        seen_writer = &w;
        seen_request = &r;
        seen = r.context.Get<pkg::auth::AuthRequest>(&pkg::auth::kUserContextKey);
      });
  struct Case {
    std::string header;
    const char* secret;
    bool valid;
  } cases[] = {
      {"", kSecret, false},
      {"Bearer " + token, kSecret, true},
      {"Basic abc", kSecret, false},
      // The secret is read for each request: once it changes, the same token is refused.
      {"Bearer " + token, "rotated", false},
  };
  for (const Case& c : cases) {
    secret = c.secret;
    boost::beast::http::fields fields;
    if (!c.header.empty()) fields.set(boost::beast::http::field::authorization, c.header);
    platform::http::Request request(fields);
    platform::http::ResponseWriter writer;
    // Reset so that a handler that is not called cannot pass on the previous case's results.
    calls = 0;
    seen = nullptr;
    ::testing::internal::CaptureStderr();
    handler(writer, request);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 1) << c.header;
    EXPECT_EQ(seen_writer, &writer);
    EXPECT_EQ(seen_request, &request);
    // A refused request still carries an identity object, just an unauthenticated one, so handlers
    // must test is_authenticated and not the pointer.
    ASSERT_TRUE(seen) << c.header;
    EXPECT_EQ(seen->is_authenticated, c.valid) << c.header << " under " << c.secret;
    EXPECT_EQ(seen->staff.email, c.valid ? "mw@example.com" : "") << c.header;
    // Refusing is left to the handlers: the middleware writes no status even for a bad token.
    EXPECT_FALSE(writer.status_written()) << c.header;
    // Matched by identity: another key named "user" finds nothing.
    pkg::auth::ContextKey other{"user"};
    EXPECT_FALSE(request.context.Get<pkg::auth::AuthRequest>(&other));
  }
}

}  // namespace
