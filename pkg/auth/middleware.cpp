#include "pkg/auth/middleware.h"

#include <memory>

#include "pkg/jwt/jwt.h"
#include "platform/log/log.h"

namespace pkg::auth {

const contextKey userCtxKey{"user"};

namespace {

// The token of "Bearer <token>", or "" for any other shape.
std::string_view BearerToken(std::string_view header) {
  size_t space = header.find(' ');
  if (space == std::string_view::npos) return {};
  if (header.find(' ', space + 1) != std::string_view::npos) return {};
  if (header.substr(0, space) != "Bearer") return {};
  return header.substr(space + 1);
}

}  // namespace

AuthRequest Authenticate(std::string_view authorizationHeader) {
  AuthRequest auth;
  if (authorizationHeader.empty()) return auth;
  pkg::jwt::ParsedToken parsed = pkg::jwt::ParseToken(BearerToken(authorizationHeader));
  if (parsed.error) {
    platform::log::Print("ParseToken: " + parsed.error->message + "\n");
    return auth;
  }
  auth.isAuthenticated = true;
  auth.staff.Email = std::move(parsed.email);
  auth.staff.IDGoogleSignIn = std::move(parsed.idGoogleSignIn);
  return auth;
}

platform::http::Middleware Middleware() {
  return [](platform::http::Handler next) -> platform::http::Handler {
    return [next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
      r.context.Set<AuthRequest>(&userCtxKey, std::make_shared<AuthRequest>(Authenticate(r.Header("Authorization"))));
      next(w, r);
    };
  };
}

}  // namespace pkg::auth
