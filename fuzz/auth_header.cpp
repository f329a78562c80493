// The request authentication middleware's reading of an Authorization header: the identity is
// filled only for "Bearer" + one space + a token that verifies, and a header built that way from
// a freshly signed token always verifies.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/auth/middleware.h"
#include "pkg/jwt/jwt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const pkg::jwt::SigningKey kKey{"fuzz-secret", 60, false};
  std::string_view in(reinterpret_cast<const char*>(data), size);

  pkg::auth::AuthRequest auth = pkg::auth::Authenticate(in, kKey.secret);
  if (!auth.is_authenticated && (!auth.staff.email.empty() || !auth.staff.id_google_sign_in.empty())) std::abort();
  if (auth.is_authenticated) {
    if (!in.starts_with("Bearer ") || in.find(' ', 7) != std::string_view::npos) std::abort();
  }

  pkg::jwt::GeneratedToken gen = pkg::jwt::GenerateToken(in, "g-1", kKey);
  if (gen.error) std::abort();
  pkg::auth::AuthRequest back = pkg::auth::Authenticate("Bearer " + gen.token, kKey.secret);
  if (!back.is_authenticated || back.staff.id_google_sign_in != "g-1") std::abort();
  return 0;
}
