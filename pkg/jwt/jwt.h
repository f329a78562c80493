#pragma once
// Access tokens: compact JWS with HMAC under a shared secret, with a lifetime in minutes. The
// caller reads both from its settings at each use (`secretkey`, `tokenExpiration`) and hands them in.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/log/log.h"

namespace pkg::jwt {

struct GeneratedToken {
  std::string token;
  int64_t exp = 0;  // Unix seconds
  platform::MaybeError error;
};

// What a token is signed with, as the settings read at one use.
struct SigningKey {
  std::string secret;
  int64_t lifetime_minutes = 0;
  bool lifetime_not_whole = false;  // the setting is no whole number (and so reads as 0)
};

struct ParsedToken {
  std::string id_google_sign_in;
  std::string email;
  platform::MaybeError error;  // "TOKEN_EXPIRED" or "TOKEN_INVALID"
};

// Signs {"M_StaffEmail","M_StaffIDGoogleSignIn","exp"} with HS256. Fails with
// "GENERATE_TOKEN_FAILED" (token empty, exp 0), also when the secret is empty, which it logs
// ("GenerateToken: secretkey is empty: no token is issued"). A lifetime that is no whole number
// is warned about ("GenerateToken: tokenExpiration is not a whole number: ...").
GeneratedToken GenerateToken(std::string_view email, std::string_view id_google_sign_in, const SigningKey& key,
                             platform::log::RequestId request = {});

// Verifies a bare token (no scheme word) under `secret`. Logs "parse token 1: ..." for an expired
// token and "parse token 2: ..." for other verification failures. With the secret empty no token
// verifies ("parse token 2: secretkey is empty: no token is accepted").
// The lines are warnings of `request`.
ParsedToken ParseToken(std::string_view token, std::string_view secret, platform::log::RequestId request = {});

// The same with the clock given as Unix seconds.
GeneratedToken GenerateTokenAt(std::string_view email, std::string_view id_google_sign_in, const SigningKey& key,
                               int64_t now, platform::log::RequestId request = {});
ParsedToken ParseTokenAt(std::string_view token, std::string_view secret, int64_t now,
                         platform::log::RequestId request = {});

enum class Hash { SHA256, SHA384, SHA512 };

// Signs an arbitrary header and payload (the JSON texts as given) under `secret`: the compact
// token "b64(header).b64(payload).b64(hmac)". Empty on failure.
std::string Sign(std::string_view header_json, std::string_view payload_json, Hash hash, std::string_view secret);

}  // namespace pkg::jwt
