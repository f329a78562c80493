#include "pkg/jwt/jwt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "platform/encoding/base64.h"
#include "platform/encoding/json_string.h"
#include "platform/log/log.h"

namespace pkg::jwt {

namespace base64 = platform::encoding::base64;

namespace {

constexpr std::string_view kHeaderHS256 = R"({"alg":"HS256","typ":"JWT"})";
// kHeaderHS256 as it stands in every token this server signs: such a header need not be decoded.
constexpr std::string_view kHeaderHS256Encoded = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
constexpr std::string_view kExpired = "TOKEN_EXPIRED";
constexpr std::string_view kInvalid = "TOKEN_INVALID";

// HMAC by OpenSSL's EVP_MAC, fetched once. Each thread keeps one context per digest keyed with
// the last secret it saw and restarts it for every token (EVP_MAC_init without a key reuses the
// key schedule), so a token costs the hashing of its own bytes: no allocation, no lock. Fetching
// the algorithm or the digest, setting the key or duplicating a context per use costs more than
// the hashing itself. Thread safety: the contexts are thread_local, never shared.
class MacContexts {
 public:
  MacContexts() : mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {}
  ~MacContexts() {
    for (Slot& s : slots_) EVP_MAC_CTX_free(s.ctx);
    EVP_MAC_free(mac_);
  }
  MacContexts(const MacContexts&) = delete;
  MacContexts& operator=(const MacContexts&) = delete;

  // This thread's context for `hash`, keyed with `secret` and ready for input, or null on failure.
  // Valid until the next call on this thread.
  EVP_MAC_CTX* Started(Hash hash, std::string_view secret) {
    Slot& slot = slots_[static_cast<size_t>(hash)];
    if (slot.ctx != nullptr && slot.secret == secret) {
      if (EVP_MAC_init(slot.ctx, nullptr, 0, nullptr) == 1) return slot.ctx;
      Drop(slot);
      return nullptr;
    }
    Drop(slot);
    slot.ctx = New(hash, secret);
    if (slot.ctx != nullptr) slot.secret.assign(secret);
    return slot.ctx;
  }

  // After a failure midway, so that no half-fed context is restarted.
  void Forget(Hash hash) { Drop(slots_[static_cast<size_t>(hash)]); }

 private:
  struct Slot {
    EVP_MAC_CTX* ctx = nullptr;
    std::string secret;
  };

  static void Drop(Slot& slot) {
    EVP_MAC_CTX_free(slot.ctx);
    slot.ctx = nullptr;
    slot.secret.clear();
  }

  EVP_MAC_CTX* New(Hash hash, std::string_view secret) const {
    static constexpr const char* kNames[] = {"SHA256", "SHA384", "SHA512"};
    if (mac_ == nullptr) return nullptr;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac_);
    if (ctx == nullptr) return nullptr;
    char* digest = const_cast<char*>(kNames[static_cast<size_t>(hash)]);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // A null key would mean "keep the current one": an empty secret still needs a key pointer.
    static constexpr unsigned char kNoKey = 0;
    const auto* key = secret.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(secret.data());
    if (EVP_MAC_init(ctx, key, secret.size(), params) != 1) {
      EVP_MAC_CTX_free(ctx);
      return nullptr;
    }
    return ctx;
  }

  EVP_MAC* const mac_;
  std::array<Slot, 3> slots_{};
};

// HMAC (RFC 2104) of `data` under `secret`; empty on failure.
std::string Hmac(Hash hash, std::string_view secret, std::string_view data) {
  thread_local MacContexts contexts;
  EVP_MAC_CTX* ctx = contexts.Started(hash, secret);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  size_t len = 0;
  if (ctx == nullptr) return {};
  if (EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(ctx, digest.data(), &len, digest.size()) != 1) {
    contexts.Forget(hash);
    return {};
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), len);
}

// A JSON string literal. Bytes that are not UTF-8 become U+FFFD so the claims always parse back.
void AppendJsonString(std::string& out, std::string_view s) {
  platform::encoding::AppendJsonString(out, s, {.invalid = platform::encoding::InvalidUtf8::kEscapeReplace});
}

ParsedToken Invalid() { return ParsedToken{{}, {}, platform::Error{std::string(kInvalid)}}; }

// A claim read as a number, truncated towards zero; 0 (ignored) when absent or not a number.
int64_t NumericClaim(const boost::json::object& claims, std::string_view name) {
  auto it = claims.find(name);
  if (it == claims.end()) return 0;
  const boost::json::value& v = it->value();
  switch (v.kind()) {
    case boost::json::kind::int64: return v.get_int64();
    case boost::json::kind::uint64: {
      // Numbers are read as doubles first, which caps them at the int64 range here.
      uint64_t u = v.get_uint64();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(u);
    }
    case boost::json::kind::double_: {
      double d = v.get_double();
      if (std::isnan(d)) return 0;
      if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
      if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    default: return 0;
  }
}

// Parses a decoded segment that must be one JSON object, kept in out's storage; the error is
// the reader's text.
platform::MaybeError ParseObject(std::string_view text, boost::json::object& out) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, out.storage());
  if (ec) return platform::Error{ec.message()};
  if (!v.is_object()) return platform::Error{"not a JSON object"};
  out = std::move(v.get_object());
  return std::nullopt;
}

bool StartsWithBearer(std::string_view s) {
  static constexpr std::string_view kBearer = "bearer ";
  if (s.size() < kBearer.size()) return false;
  for (size_t i = 0; i < kBearer.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBearer[i]) return false;
  }
  return true;
}

enum Flag : unsigned {
  kMalformed = 1,
  kUnverifiable = 2,
  kSignature = 4,
  kExpiredFlag = 8,
  kIssuedAt = 16,
  kNotValidYet = 32,
};

}  // namespace

std::string Sign(std::string_view header_json, std::string_view payload_json, Hash hash, std::string_view secret) {
  std::string token;
  token.reserve((header_json.size() + payload_json.size()) * 4 / 3 + 96);
  base64::EncodeURL(header_json, token);
  token.push_back('.');
  base64::EncodeURL(payload_json, token);
  std::string mac = Hmac(hash, secret, token);
  if (mac.empty()) return {};
  token.push_back('.');
  base64::EncodeURL(mac, token);
  return token;
}

GeneratedToken GenerateTokenAt(std::string_view email, std::string_view id_google_sign_in, const SigningKey& key,
                               int64_t now, platform::log::RequestId request) {
  // Under an empty key anyone can make a token that verifies.
  if (key.secret.empty()) {
    platform::log::Print(platform::log::Level::kError, "GenerateToken: secretkey is empty: no token is issued",
                         request);
    return GeneratedToken{{}, 0, platform::Error{"GENERATE_TOKEN_FAILED"}};
  }
  if (key.lifetime_not_whole) {
    platform::log::Print(platform::log::Level::kWarn,
                         "GenerateToken: tokenExpiration is not a whole number: the token expires when issued",
                         request);
  }
  int64_t minutes = key.lifetime_minutes;
  // Saturate instead of overflowing on absurd lifetimes.
  int64_t lifetime;
  int64_t exp;
  if (__builtin_mul_overflow(minutes, int64_t{60}, &lifetime)) {
    lifetime = minutes < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  if (__builtin_add_overflow(now, lifetime, &exp)) {
    exp = lifetime < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }

  // Members in byte order of their names.
  std::string payload;
  payload.reserve(email.size() + id_google_sign_in.size() + 64);
  payload.append(R"({"M_StaffEmail":)");
  AppendJsonString(payload, email);
  payload.append(R"(,"M_StaffIDGoogleSignIn":)");
  AppendJsonString(payload, id_google_sign_in);
  payload.append(R"(,"exp":)");
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, exp);
  payload.append(buf, res.ptr);
  payload.push_back('}');

  std::string token = Sign(kHeaderHS256, payload, Hash::SHA256, key.secret);
  if (token.empty()) return GeneratedToken{{}, 0, platform::Error{"GENERATE_TOKEN_FAILED"}};
  return GeneratedToken{std::move(token), exp, std::nullopt};
}

GeneratedToken GenerateToken(std::string_view email, std::string_view id_google_sign_in, const SigningKey& key,
                             platform::log::RequestId request) {
  return GenerateTokenAt(email, id_google_sign_in, key, static_cast<int64_t>(std::time(nullptr)), request);
}

ParsedToken ParseTokenAt(std::string_view token, std::string_view secret, int64_t now,
                         platform::log::RequestId request) {
  unsigned flags = 0;
  std::string text;
  auto fail = [&](unsigned flag, std::string t) {
    flags |= flag;
    text = std::move(t);
  };

  // A token's header and claims are small: they live in a buffer on the stack (a larger token
  // goes on to the heap), so a verification allocates no JSON values.
  unsigned char json_buffer[2048];
  boost::json::monotonic_resource json_memory(json_buffer, sizeof json_buffer);
  boost::json::object header(&json_memory);
  boost::json::object claims(&json_memory);
  std::string_view parts[3];
  std::string alg;
  [&] {
    // Structure and algorithm: the first failure here ends the verification.
    size_t first = token.find('.');
    size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
      fail(kMalformed, "token contains an invalid number of segments");
      return;
    }
    parts[0] = token.substr(0, first);
    parts[1] = token.substr(first + 1, second - first - 1);
    parts[2] = token.substr(second + 1);

    std::string decoded;
    const bool own_header = parts[0] == kHeaderHS256Encoded;
    if (!own_header) {
      if (platform::MaybeError err = base64::DecodeURLUnpadded(parts[0], decoded)) {
        fail(kMalformed, StartsWithBearer(token) ? "tokenstring should not contain 'bearer '" : err->message);
        return;
      }
      if (platform::MaybeError err = ParseObject(decoded, header)) {
        fail(kMalformed, err->message);
        return;
      }
      decoded.clear();
    }
    if (platform::MaybeError err = base64::DecodeURLUnpadded(parts[1], decoded)) {
      fail(kMalformed, err->message);
      return;
    }
    if (platform::MaybeError err = ParseObject(decoded, claims)) {
      fail(kMalformed, err->message);
      return;
    }
    if (own_header) {
      alg = "HS256";
      return;
    }
    auto it = header.find("alg");
    if (it == header.end() || !it->value().is_string()) {
      fail(kUnverifiable, "signing method (alg) is unspecified.");
      return;
    }
    alg = it->value().get_string();
    static constexpr std::string_view kKnown[] = {"HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "PS256",
                                                  "PS384", "PS512", "ES256", "ES384", "ES512", "none"};
    for (std::string_view k : kKnown) {
      if (alg == k) return;
    }
    fail(kUnverifiable, "signing method (alg) is unavailable.");
  }();

  if (flags == 0) {
    // Time claims and signature: every check runs, the last failure's text is the one kept.
    int64_t exp = NumericClaim(claims, "exp");
    if (exp != 0 && now > exp) fail(kExpiredFlag, "Token is expired");
    int64_t iat = NumericClaim(claims, "iat");
    if (iat != 0 && now < iat) fail(kIssuedAt, "Token used before issued");
    int64_t nbf = NumericClaim(claims, "nbf");
    if (nbf != 0 && now < nbf) fail(kNotValidYet, "Token is not valid yet");

    if (alg == "none") {
      fail(kSignature, "'none' signature type is not allowed");
    } else {
      std::string signature;
      if (platform::MaybeError err = base64::DecodeURLUnpadded(parts[2], signature)) {
        fail(kSignature, err->message);
      } else if (alg[0] == 'H') {
        Hash hash = alg == "HS256" ? Hash::SHA256 : alg == "HS384" ? Hash::SHA384 : Hash::SHA512;
        std::string_view signing_input = token.substr(0, parts[0].size() + 1 + parts[1].size());
        if (secret.empty()) {
          fail(kSignature, "secretkey is empty: no token is accepted");
        } else {
          std::string expected = Hmac(hash, secret, signing_input);
          if (expected.empty() || expected.size() != signature.size() ||
              CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0) {
            fail(kSignature, "signature is invalid");
          }
        }
      } else {
        // RSA, RSA-PSS and ECDSA need a public key; the shared secret is none.
        fail(kSignature, "key is of invalid type");
      }
    }
  }

  if (flags == kExpiredFlag) {
    platform::log::Print(platform::log::Level::kWarn, "parse token 1: " + text + "\n", request);
    return ParsedToken{{}, {}, platform::Error{std::string(kExpired)}};
  }
  if (flags != 0) {
    platform::log::Print(platform::log::Level::kWarn, "parse token 2: " + text + "\n", request);
    return Invalid();
  }

  auto id = claims.find("M_StaffIDGoogleSignIn");
  auto email = claims.find("M_StaffEmail");
  if (id == claims.end() || email == claims.end() || !id->value().is_string() || !email->value().is_string()) {
    return Invalid();
  }
  return ParsedToken{std::string(id->value().get_string()), std::string(email->value().get_string()), std::nullopt};
}

ParsedToken ParseToken(std::string_view token, std::string_view secret, platform::log::RequestId request) {
  return ParseTokenAt(token, secret, static_cast<int64_t>(std::time(nullptr)), request);
}

}  // namespace pkg::jwt
