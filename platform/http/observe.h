#pragma once
// The outermost layer: counts requests by route and status, times them by route, and writes the
// access log. Install it first, with Router::Use, so it sees what every later layer answers.
#include <memory>

#include "platform/http/client_address.h"
#include "platform/http/handler.h"
#include "platform/metrics/registry.h"

namespace platform::http {

struct ObserveOptions {
  metrics::Registry* registry = &metrics::Default();  // null: no counting
  // Descriptor that receives one JSON line per request ({"time", "level" ("error" for a 5xx
  // answer, else "info"), "method", "path", "status", "bytes", "duration", "operation", "remote",
  // "user_agent", "request_id" (see request_id.h)}); -1: no access log. Not closed here.
  int access_log_fd = -1;
  // The proxies behind which "remote" is the client's address rather than the peer's; null: the
  // peer. Must outlive the layer.
  const TrustedProxies* proxies = nullptr;
};

// Families: http_requests_total{route,status} and http_request_duration_seconds{route}. The route
// label is the matched pattern, "unmatched" for a 404; the duration is the handler chain's time.
// Counting is a few relaxed atomic adds on per-thread cells; each log line is one write() call, so
// lines from concurrent requests never interleave.
Middleware Observe(ObserveOptions options);

// The access log line for one request (without its line end), for tests and tools. "remote" is
// the peer's address and port, or the client's address alone when proxies forwarded it.
std::string AccessLogLine(const Request& r, const ResponseWriter& w, double seconds,
                          const TrustedProxies* proxies = nullptr);

}  // namespace platform::http
