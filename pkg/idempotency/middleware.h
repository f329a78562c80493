#pragma once
// The client's Idempotency-Key header, carried in the request context to the resolvers that
// honour it (clock-in and clock-out), so that the services stay free of HTTP.
#include <string>

#include "platform/http/handler.h"

namespace pkg::idempotency {

// The header as sent; several are joined by ", " (which no valid key holds, so the service
// refuses them).
struct IdempotencyKey {
  std::string value;
};

// The key of the IdempotencyKey entry in a request context.
extern const int kIdempotencyContextKey;

// Puts the header into the request context when there is one. Not on a websocket handshake:
// the header would stand for every operation of the connection, and a second clock-in over it
// would get the first one's answer.
platform::http::Middleware Middleware();

}  // namespace pkg::idempotency
