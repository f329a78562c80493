#include "internal/transabsensi/token.h"

#include "pkg/jwt/jwt.h"
#include "platform/log/log.h"

namespace internal::transabsensi {

platform::MaybeError VerifyToken(std::string_view secret, std::string_view token) {
  pkg::jwt::ParsedToken parsed = pkg::jwt::ParseToken(token, secret);
  if (!parsed.error) return std::nullopt;
  platform::log::Print("Error token verification: " + parsed.error->message);
  // The caller cannot tell a refused token from one that matches nobody.
  return platform::Error{"sql: no rows in result set"};
}

}  // namespace internal::transabsensi
