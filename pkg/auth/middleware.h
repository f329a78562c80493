#pragma once
// Request authentication: reads the bearer token of each request, verifies it and attaches the
// caller's identity to the request context. It never refuses a request.
#include <string>
#include <string_view>

#include "platform/http/handler.h"

namespace pkg::auth {

// The staff member a verified token names: the token carries these two of their fields.
struct StaffIdentity {
  std::string Email;
  std::string IDGoogleSignIn;
};

// The request identity.
struct AuthRequest {
  bool isAuthenticated = false;  // true when the bearer token verified
  StaffIdentity staff;
};

// Context keys match by the identity of the instance, not by name.
struct contextKey {
  std::string name;
};

// The key of the AuthRequest entry in a request context (name "user").
extern const contextKey userCtxKey;

// The identity for an Authorization header value ("" when absent). The token is the second of
// exactly two parts split at single spaces, the first being "Bearer"; anything else verifies
// an empty token. A failed verification logs "ParseToken: <error>".
AuthRequest Authenticate(std::string_view authorizationHeader);

// The outermost layer: puts Authenticate(first Authorization header) into the request context
// under userCtxKey, then calls the next handler with the same response and request.
platform::http::Middleware Middleware();

}  // namespace pkg::auth
