#include "platform/http/request_id.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace platform::http {

namespace {

// The values' key, named only here: RequestIdOf is the one reader.
constexpr char kRequestIdKey = 0;

bool PlainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':' || c == '+' || c == '/' || c == '=' || c == '@';
}

struct Maker {
  char prefix[16] = {};
  std::atomic<uint64_t> next{1};

  Maker() {
    std::random_device random;
    uint64_t bits = (static_cast<uint64_t>(random()) << 32 | random()) & 0xffffffffffffULL;
    std::snprintf(prefix, sizeof prefix, "%012llx-", static_cast<unsigned long long>(bits));
  }

  std::string Make() {
    char text[40];
    int n = std::snprintf(text, sizeof text, "%s%llx", prefix,
                          static_cast<unsigned long long>(next.fetch_add(1, std::memory_order_relaxed)));
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
  }
};

}  // namespace

bool PlainRequestId(std::string_view text) {
  if (text.empty() || text.size() > kMaxRequestIdLength) return false;
  for (char c : text) {
    if (!PlainChar(c)) return false;
  }
  return true;
}

std::string_view RequestIdOf(const Context* values) {
  if (values == nullptr) return {};
  std::shared_ptr<std::string> id = values->Get<std::string>(&kRequestIdKey);
  return id ? std::string_view(*id) : std::string_view{};
}

Middleware RequestIds(const TrustedProxies* proxies) {
  auto maker = std::make_shared<Maker>();
  return [maker, proxies](Handler next) -> Handler {
    return [maker, proxies, next = std::move(next)](ResponseWriter& w, Request& r) {
      std::string_view sent = r.Header("X-Request-Id");
      // Only our own proxies' ids are believed: a client's could collide with others on purpose.
      bool take = !sent.empty() && proxies != nullptr && PlainRequestId(sent) && proxies->TrustsPeerOf(r);
      auto id = std::make_shared<std::string>(take ? std::string(sent) : maker->Make());
      w.Header().set("X-Request-Id", *id);
      r.context.Set(&kRequestIdKey, std::move(id));
      next(w, r);
    };
  };
}

}  // namespace platform::http
