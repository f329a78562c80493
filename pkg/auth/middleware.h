#pragma once
// Request authentication: reads the bearer token of each request, verifies it and attaches the
// caller's identity to the request context. It never refuses a request.
#include <functional>
#include <string>
#include <string_view>

#include "platform/http/handler.h"
#include "platform/log/log.h"

namespace pkg::auth {

// The staff member a verified token names: the token carries these two of their fields.
struct StaffIdentity {
  std::string email;
  std::string id_google_sign_in;
};

// The request identity.
struct AuthRequest {
  bool is_authenticated = false;  // true when the bearer token verified
  StaffIdentity staff;
};

// Context keys match by the identity of the instance, not by name.
struct ContextKey {
  std::string name;
};

// The key of the AuthRequest entry in a request context (name "user").
extern const ContextKey kUserContextKey;

// The identity for an Authorization header value ("" when absent), verified under `secret`. The
// token is the second of exactly two parts split at single spaces, the first being "Bearer";
// anything else verifies an empty token. A failed verification logs "ParseToken: <error>".
AuthRequest Authenticate(std::string_view authorization_header, std::string_view secret,
                         platform::log::RequestId request = {});

// Reads the token secret at each use, so that a changed setting applies to the next request.
using SecretReader = std::function<std::string()>;

// The outermost layer: puts Authenticate(first Authorization header, secret()) into the request
// context under kUserContextKey, then calls the next handler with the same response and request.
platform::http::Middleware Middleware(SecretReader secret);

}  // namespace pkg::auth
