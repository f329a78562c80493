#include "internal/transabsensi/token.h"

#include "pkg/jwt/jwt.h"
#include "platform/log/log.h"

namespace internal::transabsensi {

platform::MaybeError VerifyToken(std::string_view secret, std::string_view token, platform::log::RequestId request) {
  pkg::jwt::ParsedToken parsed = pkg::jwt::ParseToken(token, secret, request);
  if (!parsed.error) return std::nullopt;
  platform::log::Print(platform::log::Level::kWarn, "Error token verification: " + parsed.error->message, request);
  // The caller cannot tell a refused token from one that matches nobody.
  return platform::Error{"sql: no rows in result set"};
}

}  // namespace internal::transabsensi
