#pragma once
// Access tokens: compact JWS with HMAC under the configured shared secret (`secretkey`), lifetime
// `tokenExpiration` minutes. Both values are read from the configuration at every call.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace pkg::jwt {

struct GeneratedToken {
  std::string token;
  int64_t exp = 0;  // Unix seconds
  platform::MaybeError error;
};

struct ParsedToken {
  std::string idGoogleSignIn;
  std::string email;
  platform::MaybeError error;  // "TOKEN_EXPIRED" or "TOKEN_INVALID"
};

// Signs {"M_StaffEmail","M_StaffIDGoogleSignIn","exp"} with HS256. Fails with
// "GENERATE_TOKEN_FAILED" (token empty, exp 0), also when `secretkey` is empty, which it logs
// ("GenerateToken: secretkey is empty: no token is issued"). A `tokenExpiration` that is no whole
// number is warned about ("GenerateToken: tokenExpiration is not a whole number: ...").
GeneratedToken GenerateToken(std::string_view email, std::string_view idGoogleSignIn);

// Verifies a bare token (no scheme word). Logs "parse token 1: ..." for an expired token and
// "parse token 2: ..." for other verification failures. With `secretkey` empty no token verifies
// ("parse token 2: secretkey is empty: no token is accepted").
ParsedToken ParseToken(std::string_view tokenStr);

// The same with the clock given as Unix seconds.
GeneratedToken GenerateTokenAt(std::string_view email, std::string_view idGoogleSignIn, int64_t now);
ParsedToken ParseTokenAt(std::string_view tokenStr, int64_t now);

enum class Hash { SHA256, SHA384, SHA512 };

// Signs an arbitrary header and payload (the JSON texts as given) under `secret`: the compact
// token "b64(header).b64(payload).b64(hmac)". Empty on failure.
std::string Sign(std::string_view headerJson, std::string_view payloadJson, Hash hash, std::string_view secret);

}  // namespace pkg::jwt
