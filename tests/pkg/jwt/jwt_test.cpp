/*
 * Checks how HMAC-signed JSON web tokens are issued, signed and read, with the clock passed in as
 * a number so that results do not depend on when the tests run. Generate issues a token at kNow,
 * and ParseLogged hands one to ParseTokenAt while catching stderr, so that the claims or error and
 * the log text can be compared together. Other tokens are built with Claims, Hdr, Unsigned and
 * Sign and go through one table. Two more tests hold Sign against OpenSSL's own HMAC and against
 * itself on several threads.
 */
#include "pkg/jwt/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/encoding/base64.h"

namespace {

using pkg::jwt::Hash;
using pkg::jwt::ParseTokenAt;
using pkg::jwt::Sign;

constexpr int64_t kNow = 1767225600;  // a fixed clock
constexpr const char* kSecret = "s3cret-key";
// The middle value is a lifetime in minutes: 60 gives an exp of kNow + 3600 seconds. The last flag
// marks a lifetime that was not a whole number, which makes the generator warn.
const pkg::jwt::SigningKey kKey{kSecret, 60, false};

// Issues at kNow under kKey, or another key.
pkg::jwt::GeneratedToken Generate(std::string_view email, std::string_view id, const pkg::jwt::SigningKey& key = kKey) {
  return pkg::jwt::GenerateTokenAt(email, id, key, kNow);
}

// Only one stderr capture can be open at a time in a process, so ParseLogged must not run inside
// another capture. A test that captures for itself has to close that one first.
class TokenTest : public ::testing::Test {
 protected:
  // Runs ParseTokenAt and returns what it logged.
  static std::string ParseLogged(std::string_view token, int64_t now, pkg::jwt::ParsedToken& out,
                                 std::string_view secret = kSecret) {
    ::testing::internal::CaptureStderr();
    out = ParseTokenAt(token, secret, now);
    return ::testing::internal::GetCapturedStderr();
  }
};

// Decodes the i-th dot-separated part, counted from 0, so 1 is the payload. Each step moves a just
// past the next dot, so the token needs at least i dots.
std::string Segment(std::string_view s, int i) {
  size_t a = 0;
  for (int k = 0; k < i; ++k) a = s.find('.', a) + 1;
  size_t b = s.find('.', a);
  std::string out;
  std::string_view segment = s.substr(a, b == std::string_view::npos ? s.npos : b - a);
  EXPECT_FALSE(platform::encoding::base64::DecodeURLUnpadded(segment, out));
  return out;
}

TEST_F(TokenTest, GeneratedTokenHasFixedHeaderOrderedClaimsAndVerifies) {
  auto [token, exp, err] = Generate("a@b.c", "g-123");
  ASSERT_FALSE(err);
  EXPECT_EQ(exp, kNow + 3600);
  EXPECT_EQ(token.substr(0, token.find('.')), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
  // The decoded payload is compared as text, not as parsed JSON, so a changed claim order or added
  // whitespace fails here too. The exp is 1767225600 + 3600 = 1767229200.
  EXPECT_EQ(Segment(token, 1), R"({"M_StaffEmail":"a@b.c","M_StaffIDGoogleSignIn":"g-123","exp":1767229200})");
  // Same bytes as an independent HS256 signature over the same segments.
  EXPECT_EQ(token, Sign(R"({"alg":"HS256","typ":"JWT"})", Segment(token, 1), Hash::SHA256, kSecret));

  pkg::jwt::ParsedToken parsed;
  EXPECT_EQ(ParseLogged(token, kNow, parsed), "");
  ASSERT_FALSE(parsed.error);
  EXPECT_EQ(parsed.id_google_sign_in, "g-123");
  EXPECT_EQ(parsed.email, "a@b.c");
}

TEST_F(TokenTest, UnusualClaimTextsSurviveTheRoundTrip) {
  // A quote, a backslash, a newline and a control byte cannot stand raw in a JSON string, so they
  // have to be escaped and read back. The empty id shows that a claim that is present but empty is
  // accepted, whereas the table below refuses a missing email.
  std::string email = "q\"u\\o\nte\x01 \xc3\xa9";
  auto gen = Generate(email, "");
  ASSERT_FALSE(gen.error);
  auto parsed = ParseTokenAt(gen.token, kSecret, kNow);
  ASSERT_FALSE(parsed.error);
  EXPECT_EQ(parsed.email, email);
  EXPECT_EQ(parsed.id_google_sign_in, "");
}

TEST_F(TokenTest, ZeroAndNegativeLifetimes) {
  // Zero minutes puts exp at the moment of issue. The token still passes in that second, because
  // only a later clock counts as expired.
  auto zero = Generate("e", "i", {kSecret, 0, false});
  EXPECT_EQ(zero.exp, kNow);
  EXPECT_FALSE(ParseTokenAt(zero.token, kSecret, kNow).error);

  auto negative = Generate("e", "i", {kSecret, -1, false});
  EXPECT_EQ(negative.exp, kNow - 60);
  pkg::jwt::ParsedToken parsed;
  EXPECT_NE(ParseLogged(negative.token, kNow, parsed).find("parse token 1: Token is expired\n"), std::string::npos);
  EXPECT_EQ(parsed.error->message, "TOKEN_EXPIRED");
}

TEST_F(TokenTest, ExpiryBoundarySecond) {
  auto gen = Generate("e", "i");
  EXPECT_FALSE(ParseTokenAt(gen.token, kSecret, gen.exp).error);
  pkg::jwt::ParsedToken parsed;
  // The last accepted second is exp itself, kNow + 3600. One second later the token is refused and
  // neither claim is handed out.
  std::string log = ParseLogged(gen.token, gen.exp + 1, parsed);
  ASSERT_TRUE(parsed.error);
  EXPECT_EQ(parsed.error->message, "TOKEN_EXPIRED");
  EXPECT_TRUE(parsed.email.empty() && parsed.id_google_sign_in.empty());
  // The first 20 characters are the date and time of the log line, which change from run to run.
  // The rest must match to the last byte, so a second log line would fail too.
  EXPECT_EQ(log.substr(20), "parse token 1: Token is expired\n");
}

TEST_F(TokenTest, AnotherSecretRefusesTheToken) {
  auto gen = Generate("e", "i");
  pkg::jwt::ParsedToken parsed;
  // The number in the log line goes with the error: 1 for TOKEN_EXPIRED, 2 for TOKEN_INVALID.
  EXPECT_NE(ParseLogged(gen.token, kNow, parsed, "another").find("parse token 2: signature is invalid"),
            std::string::npos);
  EXPECT_EQ(parsed.error->message, "TOKEN_INVALID");
}

TEST_F(TokenTest, WithoutSecretNoTokenIsIssuedOrAccepted) {
  // What anyone could sign under the empty key.
  const std::string forged =
      Sign(R"({"alg":"HS256","typ":"JWT"})", R"({"M_StaffEmail":"e","M_StaffIDGoogleSignIn":"i"})", Hash::SHA256, "");
  const std::string good = Generate("e", "i").token;
  ::testing::internal::CaptureStderr();
  auto gen = Generate("e", "i", {"", 60, false});
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(gen.error);
  EXPECT_EQ(gen.error->message, "GENERATE_TOKEN_FAILED");
  EXPECT_EQ(gen.token, "");
  EXPECT_EQ(log.substr(20), "GenerateToken: secretkey is empty: no token is issued\n");

  // Both tokens must give the line about the empty secret. The forged one has a matching signature
  // and no exp, so neither of those checks would refuse it; the secret itself has to be checked.
  for (const std::string& token : {forged, good}) {
    pkg::jwt::ParsedToken parsed;
    EXPECT_EQ(ParseLogged(token, kNow, parsed, "").substr(20),
              "parse token 2: secretkey is empty: no token is accepted\n");
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->message, "TOKEN_INVALID");
  }
}

TEST_F(TokenTest, LifetimeThatIsNoNumberIsWarnedAbout) {
  for (bool not_whole : {true, false}) {
    ::testing::internal::CaptureStderr();
    // A lifetime flagged as not whole still yields a token, with exp equal to the issue time and a
    // warning. The second round, with 60 whole minutes, must log nothing.
    auto gen = Generate("e", "i", {kSecret, not_whole ? 0 : 60, not_whole});
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(gen.error);
    EXPECT_EQ(gen.exp, not_whole ? kNow : kNow + 3600);
    EXPECT_EQ(log.empty() ? "" : log.substr(20),
              not_whole ? "GenerateToken: tokenExpiration is not a whole number: the token expires when issued\n" : "");
  }
}

TEST(Sign, SignatureMatchesOpenSslHmacForEveryKeyLength) {
  // The key lengths below sit around the HMAC block size, 64 bytes for SHA-256 and 128 for SHA-384
  // and SHA-512. A key longer than the block is hashed first and a shorter one is padded with
  // zeros, so 63, 64, 65 and 127, 128, 129 cover both sides of each limit.
  const std::pair<Hash, const EVP_MD*> hashes[] = {
      {Hash::SHA256, EVP_sha256()}, {Hash::SHA384, EVP_sha384()}, {Hash::SHA512, EVP_sha512()}};
  for (auto [hash, md] : hashes) {
    // Two payloads under each key: the second restarts the context the first one keyed.
    for (size_t keyLen : {0, 1, 63, 64, 65, 127, 128, 129, 300})
      for (const char* payload : {R"({"a":1})", R"({"a":22})"}) {
        std::string secret(keyLen, '\xaa');
        std::string token = Sign(R"({"alg":"HS256"})", payload, hash, secret);
        ASSERT_FALSE(token.empty());
        std::string input = token.substr(0, token.rfind('.'));
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        static const unsigned char kNoKey = 0;
        ASSERT_TRUE(HMAC(md, secret.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(secret.data()),
                         static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
                         input.size(), mac, &len));
        std::string sig;
        ASSERT_FALSE(platform::encoding::base64::DecodeURLUnpadded(token.substr(token.rfind('.') + 1), sig));
        EXPECT_EQ(sig, std::string(reinterpret_cast<const char*>(mac), len)) << keyLen;
      }
  }
}

TEST(Sign, ThreadsSwitchingSecretsAndDigestsAgree) {
  const std::string secrets[] = {"first-secret", "second-secret-a-little-longer"};
  const Hash hashes[] = {Hash::SHA256, Hash::SHA512};
  std::string want[2][2];
  for (int s = 0; s < 2; ++s)
    for (int h = 0; h < 2; ++h) want[s][h] = Sign(R"({"alg":"HS256"})", R"({"a":1})", hashes[h], secrets[s]);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it. The rest is shared by reference, which
    // holds because the threads are joined before these locals go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Thread 0 switches secrets on every call and thread 3 on every fourth, while the digest
        // changes every third call. For t = 1 and i = 5, s is (5 / 2) % 2 = 0 and h is (5 / 3) % 2
        // = 1. A key or digest carried over from another call would give a token that differs from
        // want.
        int s = (i / (t + 1)) % 2, h = (i / 3) % 2;
        if (Sign(R"({"alg":"HS256"})", R"({"a":1})", hashes[h], secrets[s]) != want[s][h]) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A non-null wantError with an empty wantLog means that the token is refused without a log line,
// as for claims that are missing or of the wrong type.
struct VerifyCase {
  const char* name;
  std::string token;
  const char* wantError;  // nullptr: accepted
  const char* wantLog;    // text after "parse token N: ", "" for no line
};

// extra goes in before the closing brace and has to bring its own leading comma.
std::string Claims(const std::string& extra) {
  return R"({"M_StaffEmail":"e@x","M_StaffIDGoogleSignIn":"gid")" + extra + "}";
}

// This only writes the name into the header. The digest that signs is a separate argument of Sign,
// so a row can make the two disagree.
std::string Hdr(const std::string& alg) { return R"({"alg":")" + alg + R"(","typ":"JWT"})"; }

// sig is appended as it stands, so a decodable signature must already be base64url text.
std::string Unsigned(std::string_view header, std::string_view payload, std::string_view sig) {
  std::string t;
  platform::encoding::base64::EncodeURL(header, t);
  t.push_back('.');
  platform::encoding::base64::EncodeURL(payload, t);
  t.push_back('.');
  t.append(sig);
  return t;
}

TEST_F(TokenTest, VerificationTable) {
  const std::string future = ",\"exp\":" + std::to_string(kNow + 10);
  const std::string past = ",\"exp\":" + std::to_string(kNow - 10);
  const std::string good = Sign(Hdr("HS256"), Claims(future), Hash::SHA256, kSecret);
  std::string tampered = good;
  {
    // Payload swapped for an expired one after signing.
    std::string expiredPayload;
    platform::encoding::base64::EncodeURL(Claims(past), expiredPayload);
    // Only the text between the first and the last dot is replaced, so the signature still belongs
    // to the old payload. As the new payload has also expired, the row shows that a bad signature
    // is reported before expiry.
    size_t a = tampered.find('.') + 1, b = tampered.rfind('.');
    tampered.replace(a, b - a, expiredPayload);
  }
  std::string sigOnly = good.substr(good.rfind('.') + 1);

  // Rows with two faults fix which one is reported. An nbf in the future gives TOKEN_INVALID even
  // when the token has expired, and an undecodable signature comes ahead of the key type, as ES512
  // with "*" shows. Offsets in base64 errors count within one part: a SHA-256 signature of 32
  // bytes takes 43 symbols, so an appended "!" stands at byte 43.
  const VerifyCase cases[] = {
      {"hs256", good, nullptr, ""},
      {"hs384", Sign(Hdr("HS384"), Claims(future), Hash::SHA384, kSecret), nullptr, ""},
      {"hs512", Sign(Hdr("HS512"), Claims(future), Hash::SHA512, kSecret), nullptr, ""},
      {"no exp never expires", Sign(Hdr("HS256"), Claims(""), Hash::SHA256, kSecret), nullptr, ""},
      {"exp 0 ignored", Sign(Hdr("HS256"), Claims(",\"exp\":0"), Hash::SHA256, kSecret), nullptr, ""},
      {"exp not a number ignored", Sign(Hdr("HS256"), Claims(",\"exp\":\"1\""), Hash::SHA256, kSecret), nullptr, ""},
      {"fractional exp truncated",
       Sign(Hdr("HS256"), Claims(",\"exp\":" + std::to_string(kNow) + ".9"), Hash::SHA256, kSecret), nullptr, ""},
      {"header names HS384, signed HS256", Sign(Hdr("HS384"), Claims(future), Hash::SHA256, kSecret), "TOKEN_INVALID",
       "signature is invalid"},
      {"expired", Sign(Hdr("HS256"), Claims(past), Hash::SHA256, kSecret), "TOKEN_EXPIRED", "Token is expired"},
      {"expired and bad signature", Sign(Hdr("HS256"), Claims(past), Hash::SHA256, "wrong"), "TOKEN_INVALID",
       "signature is invalid"},
      {"tampered expired payload", tampered, "TOKEN_INVALID", "signature is invalid"},
      {"expired and nbf ahead",
       Sign(Hdr("HS256"), Claims(past + ",\"nbf\":" + std::to_string(kNow + 5)), Hash::SHA256, kSecret),
       "TOKEN_INVALID", "Token is not valid yet"},
      {"iat ahead", Sign(Hdr("HS256"), Claims(",\"iat\":" + std::to_string(kNow + 5)), Hash::SHA256, kSecret),
       "TOKEN_INVALID", "Token used before issued"},
      {"iat now", Sign(Hdr("HS256"), Claims(",\"iat\":" + std::to_string(kNow)), Hash::SHA256, kSecret), nullptr, ""},
      {"none", Unsigned(Hdr("none"), Claims(future), ""), "TOKEN_INVALID", "'none' signature type is not allowed"},
      {"rs256", Unsigned(Hdr("RS256"), Claims(future), sigOnly), "TOKEN_INVALID", "key is of invalid type"},
      {"es512 with undecodable signature", Unsigned(Hdr("ES512"), Claims(future), "*"), "TOKEN_INVALID",
       "illegal base64 data at input byte 0"},
      {"unknown alg", Sign(Hdr("HS999"), Claims(future), Hash::SHA256, kSecret), "TOKEN_INVALID",
       "signing method (alg) is unavailable."},
      {"alg missing", Sign(R"({"typ":"JWT"})", Claims(future), Hash::SHA256, kSecret), "TOKEN_INVALID",
       "signing method (alg) is unspecified."},
      {"alg not text", Sign(R"({"alg":256})", Claims(future), Hash::SHA256, kSecret), "TOKEN_INVALID",
       "signing method (alg) is unspecified."},
      {"empty", "", "TOKEN_INVALID", "token contains an invalid number of segments"},
      {"four segments", good + ".x", "TOKEN_INVALID", "token contains an invalid number of segments"},
      {"bearer prefix", "Bearer " + good, "TOKEN_INVALID", "tokenstring should not contain 'bearer '"},
      {"header not base64", "e30*." + good.substr(good.find('.') + 1), "TOKEN_INVALID",
       "illegal base64 data at input byte 3"},
      {"header not json", Unsigned("{", Claims(""), sigOnly), "TOKEN_INVALID", "incomplete JSON"},
      {"payload an array", Sign(Hdr("HS256"), "[1]", Hash::SHA256, kSecret), "TOKEN_INVALID", "not a JSON object"},
      {"signature not base64", good + "!", "TOKEN_INVALID", "illegal base64 data at input byte 43"},
      {"email null",
       Sign(Hdr("HS256"), R"({"M_StaffEmail":null,"M_StaffIDGoogleSignIn":"gid"})", Hash::SHA256, kSecret),
       "TOKEN_INVALID", ""},
      {"email missing", Sign(Hdr("HS256"), R"({"M_StaffIDGoogleSignIn":"gid"})", Hash::SHA256, kSecret),
       "TOKEN_INVALID", ""},
      {"email a number",
       Sign(Hdr("HS256"), R"({"M_StaffEmail":5,"M_StaffIDGoogleSignIn":"gid"})", Hash::SHA256, kSecret),
       "TOKEN_INVALID", ""},
      {"id an object",
       Sign(Hdr("HS256"), R"({"M_StaffEmail":"e@x","M_StaffIDGoogleSignIn":{}})", Hash::SHA256, kSecret),
       "TOKEN_INVALID", ""},
  };
  for (const auto& c : cases) {
    pkg::jwt::ParsedToken parsed;
    std::string log = ParseLogged(c.token, kNow, parsed);
    if (c.wantError == nullptr) {
      EXPECT_FALSE(parsed.error) << c.name << ": " << parsed.error->message;
      EXPECT_EQ(parsed.email, "e@x") << c.name;
      EXPECT_EQ(parsed.id_google_sign_in, "gid") << c.name;
      EXPECT_EQ(log, "") << c.name;
      continue;
    }
    ASSERT_TRUE(parsed.error) << c.name;
    EXPECT_EQ(parsed.error->message, c.wantError) << c.name;
    // A refused token gives out neither claim, even when both could be read.
    EXPECT_TRUE(parsed.email.empty() && parsed.id_google_sign_in.empty()) << c.name;
    if (*c.wantLog == '\0') {
      EXPECT_EQ(log, "") << c.name;
    } else {
      std::string line =
          std::string(std::string_view(c.wantError) == "TOKEN_EXPIRED" ? "parse token 1: " : "parse token 2: ") +
          c.wantLog + "\n";
      // substr(20) throws on a shorter string, so the length is checked first.
      ASSERT_GE(log.size(), 20u) << c.name;
      EXPECT_EQ(log.substr(20), line) << c.name;  // after "YYYY/MM/DD HH:MM:SS "
    }
  }
}

}  // namespace
