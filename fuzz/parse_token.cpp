// ParseToken over arbitrary bytes under a fixed secret, and the issue/verify round trip for
// arbitrary claim texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/jwt/jwt.h"

// Parses the raw input as a token, then splits the same bytes at the first NUL into two claims,
// issues a token for them and requires that it parses again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const pkg::jwt::SigningKey kKey{"fuzz-secret", 60, false};
  std::string_view in(reinterpret_cast<const char*>(data), size);
  constexpr int64_t kNow = 1767225600;

  pkg::jwt::ParsedToken parsed = pkg::jwt::ParseTokenAt(in, kKey.secret, kNow);
  // A rejected token must not leak half-read claims to the caller.
  if (parsed.error && (!parsed.email.empty() || !parsed.id_google_sign_in.empty())) std::abort();
  if (parsed.error && parsed.error->message != "TOKEN_INVALID" && parsed.error->message != "TOKEN_EXPIRED") {
    std::abort();
  }

  size_t cut = in.find('\0');
  std::string_view email = in.substr(0, cut);
  // Input without a NUL is all email, with an empty id.
  std::string_view id = cut == std::string_view::npos ? std::string_view{} : in.substr(cut + 1);
  pkg::jwt::GeneratedToken gen = pkg::jwt::GenerateTokenAt(email, id, kKey, kNow);
  if (gen.error) std::abort();
  // Same instant as the issue, so expiry cannot interfere.
  pkg::jwt::ParsedToken back = pkg::jwt::ParseTokenAt(gen.token, kKey.secret, kNow);
  if (back.error) std::abort();
  return 0;
}
