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

// Ids are the maker's random prefix and a number in hex. Each thread takes numbers from the
// shared counter a block at a time, so request threads do not fight over its cache line; the
// maker's serial (process-wide) tells a thread's block from one of an earlier maker.
struct Maker {
  static constexpr uint64_t kBlock = 256;
  static inline std::atomic<uint64_t> makers{0};
  char prefix[16] = {};
  size_t prefix_size = 0;
  uint64_t serial = makers.fetch_add(1, std::memory_order_relaxed) + 1;
  std::atomic<uint64_t> next{1};

  Maker() {
    std::random_device random;
    uint64_t bits = (static_cast<uint64_t>(random()) << 32 | random()) & 0xffffffffffffULL;
    int n = std::snprintf(prefix, sizeof prefix, "%012llx-", static_cast<unsigned long long>(bits));
    prefix_size = n > 0 ? static_cast<size_t>(n) : 0;
  }

  std::string Make() {
    struct Block {
      uint64_t serial = 0, next = 0, end = 0;
    };
    thread_local Block block;
    if (block.serial != serial || block.next == block.end) {
      block.serial = serial;
      block.next = next.fetch_add(kBlock, std::memory_order_relaxed);
      block.end = block.next + kBlock;
    }
    uint64_t number = block.next++;
    char digits[16];
    size_t n = 0;
    do {
      digits[sizeof digits - 1 - n++] = "0123456789abcdef"[number & 15];
      number >>= 4;
    } while (number != 0);
    std::string id;
    id.reserve(prefix_size + n);
    id.append(prefix, prefix_size);
    id.append(digits + sizeof digits - n, n);
    return id;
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
