/*
 * Limits login attempts by passing the client address from the HTTP middleware to the login
 * resolver through the request context. The middleware stores the address together with a pointer
 * to the throttle, and the free functions at the end fetch that entry and ask the throttle. Where
 * no entry was stored they refuse nothing. Refusals from both checks meet in one method, which
 * counts them and builds the error.
 */
#include "pkg/auth/login_throttle.h"

#include <memory>

#include "pkg/config/config.h"
#include "platform/http/request.h"
#include "platform/metrics/registry.h"

namespace {
// Registered at start, so the family shows before the first refusal.
platform::metrics::Counter& login_refusals =
    platform::metrics::Default().AddCounter("login_refusals_total", "Logins refused by the throttle.").With({});
}  // namespace

namespace pkg::auth {

namespace {

// What the middleware leaves for the resolver.
struct LoginClient {
  LoginThrottle* throttle = nullptr;
  std::string address;
};
// The context entry is keyed by this constant's address, not its value, so Set and Get must both
// use this same object.
const int kLoginClientContextKey = 0;

std::shared_ptr<LoginClient> ClientOf(const platform::http::Context* values) {
  if (values == nullptr) return nullptr;
  return values->Get<LoginClient>(&kLoginClientContextKey);
}

}  // namespace

LoginLimits ReadLoginLimits() {
  LoginLimits limits;
  limits.per_email = pkg::config::GetInt("loginRatePerEmail");
  limits.per_address = pkg::config::GetInt("loginRatePerAddress");
  return limits;
}

void LoginThrottle::Configure(LoginLimits limits) {
  by_address_.SetRate(limits.per_address);
  // Staff and e-mail buckets share one rate, which is why Enabled and ChecksAccounts need to ask
  // by_staff_ alone.
  by_staff_.SetRate(limits.per_email);
  by_email_.SetRate(limits.per_email);
}

platform::MaybeError LoginThrottle::Refusal(int64_t retry_after_seconds) {
  // Relaxed order is enough for a plain count that guards no other data. The member counts for
  // this throttle, the metric for the whole process.
  refusals_.fetch_add(1, std::memory_order_relaxed);
  login_refusals.Add();
  // The second field is a JSON object: a wait of 30 seconds gives {"retryAfter":30}.
  return platform::Error{std::string(kTooManyLoginAttempts),
                         "{\"retryAfter\":" + std::to_string(retry_after_seconds) + "}"};
}

platform::MaybeError LoginThrottle::CheckAddress(std::string_view client) {
  platform::ratelimit::ThrottleDecision d = by_address_.Take(client);
  if (d.allowed) return std::nullopt;
  return Refusal(d.retry_after_seconds);
}

platform::MaybeError LoginThrottle::CheckAccount(const std::optional<std::string>& staff_id,
                                                 std::string_view folded_email) {
  // Each attempt draws on just one of the two throttles, so a staff id and an e-mail with the same
  // text never share a bucket.
  platform::ratelimit::ThrottleDecision d = staff_id ? by_staff_.Take(*staff_id) : by_email_.Take(folded_email);
  if (d.allowed) return std::nullopt;
  return Refusal(d.retry_after_seconds);
}

platform::http::Middleware LoginClientMiddleware(LoginThrottle& throttle,
                                                 const platform::http::TrustedProxies& proxies) {
  return [&throttle, &proxies](platform::http::Handler next) -> platform::http::Handler {
    return
        [&throttle, &proxies, next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
          // Asked for each request, so limits changed by Configure take effect without rebuilding
          // the handler chain. A request that arrived while the throttle was off has no entry and
          // stays unthrottled to its end.
          if (throttle.Enabled()) {
            auto client = std::make_shared<LoginClient>();
            client->throttle = &throttle;
            client->address = proxies.ClientOf(r).to_string();
            r.context.Set<LoginClient>(&kLoginClientContextKey, std::move(client));
          }
          next(w, r);
        };
  };
}

platform::MaybeError ThrottleLoginAddress(const platform::http::Context* values) {
  std::shared_ptr<LoginClient> client = ClientOf(values);
  if (!client) return std::nullopt;
  return client->throttle->CheckAddress(client->address);
}

bool ThrottlesLoginAccounts(const platform::http::Context* values) {
  std::shared_ptr<LoginClient> client = ClientOf(values);
  // False without an entry, which spares the caller an account lookup whose result would not be
  // used.
  return client && client->throttle->ChecksAccounts();
}

platform::MaybeError ThrottleLoginAccount(const platform::http::Context* values,
                                          const std::optional<std::string>& staff_id, std::string_view folded_email) {
  std::shared_ptr<LoginClient> client = ClientOf(values);
  if (!client) return std::nullopt;
  return client->throttle->CheckAccount(staff_id, folded_email);
}

}  // namespace pkg::auth
