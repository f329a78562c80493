/*
 * Turns a request's Authorization header into an AuthRequest and hands it to later handlers
 * through the request context. The middleware calls Authenticate only when the header is
 * non-empty, then runs the next handler whatever the outcome. Failure shows only as
 * is_authenticated staying false, so handlers that need a caller must check it.
 */
#include "pkg/auth/middleware.h"

#include <memory>

#include "pkg/jwt/jwt.h"
#include "platform/http/request_id.h"
#include "platform/log/log.h"

namespace pkg::auth {

const ContextKey kUserContextKey{"user"};

namespace {

// The token of "Bearer <token>", or "" for any other shape.
std::string_view BearerToken(std::string_view header) {
  size_t space = header.find(' ');
  if (space == std::string_view::npos) return {};
  // A second space anywhere rejects the header: "Bearer  a" finds one at 6 and another at 7.
  if (header.find(' ', space + 1) != std::string_view::npos) return {};
  if (header.substr(0, space) != "Bearer") return {};
  return header.substr(space + 1);
}

}  // namespace

AuthRequest Authenticate(std::string_view authorization_header, std::string_view secret,
                         platform::log::RequestId request) {
  AuthRequest auth;
  if (authorization_header.empty()) return auth;
  pkg::jwt::ParsedToken parsed = pkg::jwt::ParseToken(BearerToken(authorization_header), secret, request);
  if (parsed.error) {
    platform::log::Print(platform::log::Level::kWarn, "ParseToken: " + parsed.error->message + "\n", request);
    return auth;
  }
  auth.is_authenticated = true;
  auth.staff.email = std::move(parsed.email);
  auth.staff.id_google_sign_in = std::move(parsed.id_google_sign_in);
  return auth;
}

platform::http::Middleware Middleware(SecretReader secret) {
  return [secret = std::move(secret)](platform::http::Handler next) -> platform::http::Handler {
    // The reader is copied, since one middleware may wrap several handlers.
    return [secret, next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
      // A request without the header verifies nothing and needs no secret.
      std::string_view header = r.Header("Authorization");
      // The string from secret() lives until this full expression ends, so the view Authenticate
      // takes stays valid.
      AuthRequest auth =
          header.empty() ? AuthRequest{} : Authenticate(header, secret(), {platform::http::RequestIdOf(&r.context)});
      // Anonymous requests get an entry too.
      r.context.Set<AuthRequest>(&kUserContextKey, std::make_shared<AuthRequest>(std::move(auth)));
      next(w, r);
    };
  };
}

}  // namespace pkg::auth
