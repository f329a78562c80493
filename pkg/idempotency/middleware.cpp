#include "pkg/idempotency/middleware.h"

#include <memory>
#include <utility>

namespace pkg::idempotency {

const int kIdempotencyContextKey = 0;

platform::http::Middleware Middleware() {
  return [](platform::http::Handler next) -> platform::http::Handler {
    return [next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
      auto [it, end] = r.headers.equal_range("Idempotency-Key");
      if (it != end && r.Header("Upgrade").empty()) {
        auto key = std::make_shared<IdempotencyKey>();
        for (; it != end; ++it) {
          if (!key->value.empty()) key->value += ", ";
          key->value += std::string_view(it->value());
        }
        r.context.Set<IdempotencyKey>(&kIdempotencyContextKey, std::move(key));
      }
      next(w, r);
    };
  };
}

}  // namespace pkg::idempotency
