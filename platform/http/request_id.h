#pragma once
// Every request's id, for the lines logged while serving it and for the access log: the one a
// trusted proxy passed in X-Request-Id when it is short and plain, else one made here. It goes
// into the request's values (RequestIdOf reads it there, also where only the values travel: the
// GraphQL executor, a websocket's operations) and back to the client in X-Request-Id.
#include <string_view>

#include "platform/http/client_address.h"
#include "platform/http/context.h"
#include "platform/http/handler.h"

namespace platform::http {

inline constexpr size_t kMaxRequestIdLength = 128;

// Whether a proxy's X-Request-Id may be taken as it is: 1 to kMaxRequestIdLength letters, digits
// and "-_.:+/=@" (a UUID, hex, base64), nothing a log reader would have to escape.
bool PlainRequestId(std::string_view text);

// The request id among the values, "" when there is none (or no values).
std::string_view RequestIdOf(const Context* values);

// The layer that names each request; install it before every layer that logs (Observe
// included). Made ids are a random prefix drawn when the layer is made (so replicas differ) and
// a counter: "5f2a9c0b13de-1", "5f2a9c0b13de-2", ... Thread-safe: the counter is an atomic. The
// proxies (may be null: none) must outlive the layer.
Middleware RequestIds(const TrustedProxies* proxies);

}  // namespace platform::http
