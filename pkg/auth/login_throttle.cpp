#include "pkg/auth/login_throttle.h"

#include "pkg/config/config.h"
#include "platform/http/request.h"
#include "platform/log/log.h"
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
  boost::asio::ip::address peer;
  std::string forwarded_for;  // the first entry only
};
const int kLoginClientContextKey = 0;

std::unique_ptr<platform::ratelimit::KeyedLimiter> Limiter(int64_t per_minute) {
  if (per_minute <= 0) return nullptr;
  platform::ratelimit::Options options{per_minute, kMaxLoginBuckets};
  return std::make_unique<platform::ratelimit::KeyedLimiter>(options);
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

LoginLimits ReadLoginLimits() {
  LoginLimits limits;
  limits.per_email = pkg::config::GetInt("loginRatePerEmail");
  limits.per_address = pkg::config::GetInt("loginRatePerAddress");
  limits.trusted_proxies = pkg::config::Get("trustedProxies");
  platform::Result<std::vector<platform::http::Network>> proxies =
      platform::http::ParseNetworks(limits.trusted_proxies);
  if (proxies.error) {
    platform::log::Print("config: trustedProxies: " + proxies.error->message + "; no proxy is trusted");
  } else {
    limits.proxies = std::move(*proxies.value);
  }
  return limits;
}

void LoginThrottle::Configure(LoginLimits limits) {
  std::lock_guard<std::mutex> lock(mu_);
  if (current_ && current_->limits.per_email == limits.per_email &&
      current_->limits.per_address == limits.per_address &&
      current_->limits.trusted_proxies == limits.trusted_proxies) {
    return;
  }
  auto next = std::make_shared<Limiters>();
  next->by_email = Limiter(limits.per_email);
  next->by_address = Limiter(limits.per_address);
  next->limits = std::move(limits);
  enabled_.store(next->by_email || next->by_address, std::memory_order_release);
  current_ = std::move(next);
}

platform::MaybeError LoginThrottle::Check(std::string_view email, const boost::asio::ip::address& peer,
                                          std::string_view forwarded_for) {
  std::shared_ptr<Limiters> limiters;
  {
    std::lock_guard<std::mutex> lock(mu_);
    limiters = current_;
  }
  if (!limiters) return std::nullopt;
  platform::ratelimit::Decision decision;
  if (limiters->by_address) {
    decision = limiters->by_address->Take(platform::http::ClientAddress(peer, forwarded_for, limiters->limits.proxies));
  }
  if (decision.allowed && limiters->by_email) decision = limiters->by_email->Take(LowerAscii(email));
  if (decision.allowed) return std::nullopt;
  refusals_.fetch_add(1, std::memory_order_relaxed);
  login_refusals.Add();
  return platform::Error{std::string(kTooManyLoginAttempts),
                         "{\"retryAfter\":" + std::to_string(decision.retry_after_seconds) + "}"};
}

platform::http::Middleware LoginClientMiddleware(LoginThrottle& throttle) {
  return [&throttle](platform::http::Handler next) -> platform::http::Handler {
    return [&throttle, next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
      if (throttle.Enabled()) {
        auto client = std::make_shared<LoginClient>();
        client->throttle = &throttle;
        client->peer = r.remote.address();
        std::string_view forwarded = r.Header("X-Forwarded-For");
        client->forwarded_for = forwarded.substr(0, forwarded.find(','));
        r.context.Set<LoginClient>(&kLoginClientContextKey, std::move(client));
      }
      next(w, r);
    };
  };
}

platform::MaybeError ThrottleLogin(const platform::http::Context* values, std::string_view email) {
  if (values == nullptr) return std::nullopt;
  std::shared_ptr<LoginClient> client = values->Get<LoginClient>(&kLoginClientContextKey);
  if (!client) return std::nullopt;
  return client->throttle->Check(email, client->peer, client->forwarded_for);
}

}  // namespace pkg::auth
