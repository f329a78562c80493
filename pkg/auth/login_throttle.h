#pragma once
// Login throttling: a token bucket per client address and one per account, refilled at the
// settings loginRatePerAddress and loginRatePerEmail (attempts per minute; off when unset or not
// above 0). The client address is the one found behind trustedProxies (platform/http/
// client_address.h). An account is the staff row the e-mail matches as the database compares it
// (letter case, accents, trailing spaces all fold there), named by its lowest staff id; an
// e-mail that matches no row is counted by its text as the database folds it, in buckets of their
// own, so that a flood of unknown e-mails cannot push the accounts' buckets out.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/http/client_address.h"
#include "platform/http/context.h"
#include "platform/http/handler.h"
#include "platform/ratelimit/throttle.h"

namespace pkg::auth {

inline constexpr std::string_view kTooManyLoginAttempts = "too many login attempts, try again later";
// Buckets tracked per kind of key; past that the least recently used one is dropped.
inline constexpr size_t kMaxLoginBuckets = 10000;

struct LoginLimits {
  int64_t per_email = 0;  // attempts per minute; 0: no limit
  int64_t per_address = 0;
};

// The two settings.
LoginLimits ReadLoginLimits();

// Thread-safe: the throttles guard themselves (platform/ratelimit/throttle.h); the counter is an atomic.
class LoginThrottle {
 public:
  // Installs new limits; buckets are kept for a limit that did not change.
  void Configure(LoginLimits limits);
  bool Enabled() const { return by_address_.Enabled() || by_staff_.Enabled(); }
  // Whether attempts are counted per account, so that the caller looks the account up.
  bool ChecksAccounts() const { return by_staff_.Enabled(); }
  // The refusal of one attempt ("too many login attempts, try again later" with the extension
  // retryAfter in seconds), or none: by the client address, then by the account the e-mail
  // matched (staff_id) or, when it matched none, by its folded text.
  platform::MaybeError CheckAddress(std::string_view client);
  platform::MaybeError CheckAccount(const std::optional<std::string>& staff_id, std::string_view folded_email);
  // Attempts refused so far, for the metrics.
  uint64_t Refusals() const { return refusals_.load(std::memory_order_relaxed); }

 private:
  platform::MaybeError Refusal(int64_t retry_after_seconds);

  platform::ratelimit::Throttle by_address_{kMaxLoginBuckets};
  platform::ratelimit::Throttle by_staff_{kMaxLoginBuckets};
  platform::ratelimit::Throttle by_email_{kMaxLoginBuckets};
  std::atomic<uint64_t> refusals_{0};
};

// While the throttle is on, records each request's client address in the request context for the
// calls below. The throttle and the proxies must outlive the router.
platform::http::Middleware LoginClientMiddleware(LoginThrottle& throttle,
                                                 const platform::http::TrustedProxies& proxies);

// For the login resolver, in this order: the refusal by client address; whether to look the
// account up; the refusal by account. No refusal for a request that did not pass the middleware,
// or while the throttle is off.
platform::MaybeError ThrottleLoginAddress(const platform::http::Context* values);
bool ThrottlesLoginAccounts(const platform::http::Context* values);
platform::MaybeError ThrottleLoginAccount(const platform::http::Context* values,
                                          const std::optional<std::string>& staff_id, std::string_view folded_email);

}  // namespace pkg::auth
