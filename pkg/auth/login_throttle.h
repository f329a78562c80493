#pragma once
// Login throttling: a token bucket per e-mail address and one per client address, refilled at
// the settings loginRatePerEmail and loginRatePerAddress (attempts per minute; off when unset
// or not above 0). The client address is the direct peer, or the first X-Forwarded-For entry
// when the peer is in trustedProxies (comma-separated addresses and CIDR blocks).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/error/error.h"
#include "platform/http/client_address.h"
#include "platform/http/context.h"
#include "platform/http/handler.h"
#include "platform/ratelimit/token_bucket.h"

namespace pkg::auth {

inline constexpr std::string_view kTooManyLoginAttempts = "too many login attempts, try again later";
// Buckets tracked per kind of key; past that the least recently used one is dropped.
inline constexpr size_t kMaxLoginBuckets = 10000;

struct LoginLimits {
  int64_t per_email = 0;  // attempts per minute; 0: no limit
  int64_t per_address = 0;
  std::string trusted_proxies;  // the setting's text
  std::vector<platform::http::Network> proxies;
};

// The three settings; a trustedProxies that does not parse is logged and trusts no proxy.
LoginLimits ReadLoginLimits();

// Thread-safe: the limiters guard themselves (see token_bucket.h); Configure swaps them under a
// lock that Check takes only to copy a reference; the switch and the counter are atomics.
class LoginThrottle {
 public:
  // Installs new limits; buckets are kept when the limits did not change.
  void Configure(LoginLimits limits);
  bool Enabled() const { return enabled_.load(std::memory_order_acquire); }
  // The refusal of one attempt ("too many login attempts, try again later" with the extension
  // retryAfter in seconds), or none.
  platform::MaybeError Check(std::string_view email, const boost::asio::ip::address& peer,
                             std::string_view forwarded_for);
  // Attempts refused so far, for the metrics.
  uint64_t Refusals() const { return refusals_.load(std::memory_order_relaxed); }

 private:
  struct Limiters {
    LoginLimits limits;
    std::unique_ptr<platform::ratelimit::KeyedLimiter> by_email;
    std::unique_ptr<platform::ratelimit::KeyedLimiter> by_address;
  };
  std::atomic<bool> enabled_{false};
  mutable std::mutex mu_;
  std::shared_ptr<Limiters> current_;
  std::atomic<uint64_t> refusals_{0};
};

// While the throttle is on, records each request's peer and first X-Forwarded-For entry in the
// request context for ThrottleLogin. The throttle must outlive the router.
platform::http::Middleware LoginClientMiddleware(LoginThrottle& throttle);

// For the login resolver: the refusal of this attempt, or none (also for a request that did
// not pass the middleware, or while the throttle is off).
platform::MaybeError ThrottleLogin(const platform::http::Context* values, std::string_view email);

}  // namespace pkg::auth
