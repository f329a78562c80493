#pragma once
// A keyed limiter whose rate follows the settings, and which tells of a refusal whether it is the
// key's first in a minute, so that the caller can log once per key and minute.
//
// Thread-safe: the limiters guard themselves (token_bucket.h); SetRate replaces them whole
// through an atomic shared pointer, which Take copies; calls of SetRate take turns on a mutex.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/ratelimit/token_bucket.h"

namespace platform::ratelimit {

struct ThrottleDecision : Decision {
  bool first_in_minute = false;  // when refused: no refusal of this key was reported in the last minute
};

class Throttle {
 public:
  using Clock = KeyedLimiter::Clock;

  explicit Throttle(size_t max_keys = 10000) : max_keys_(max_keys) {}

  // Tokens per minute per key; 0 or less turns the throttle off. The rate it already has keeps
  // the buckets, another starts afresh.
  void SetRate(int64_t per_minute);
  int64_t Rate() const { return rate_.load(std::memory_order_acquire); }
  bool Enabled() const { return Rate() > 0; }
  // Spends one token of key's bucket; always allowed while off.
  ThrottleDecision Take(std::string_view key, Clock::time_point now = Clock::now());

 private:
  struct Limiters {
    int64_t per_minute = 0;
    std::unique_ptr<KeyedLimiter> tokens;
    std::unique_ptr<KeyedLimiter> reports;  // one a minute per key
  };
  size_t max_keys_;
  std::mutex set_mu_;
  std::atomic<int64_t> rate_{0};
  std::atomic<std::shared_ptr<const Limiters>> current_;
};

}  // namespace platform::ratelimit
