/*
 * Publishes a fresh pair of limiters when the rate changes; Take works on its own reference, so a
 * replaced pair lives until its last user is done.
 */
#include "platform/ratelimit/throttle.h"

namespace platform::ratelimit {

void Throttle::SetRate(int64_t per_minute) {
  if (per_minute < 0) per_minute = 0;
  std::lock_guard<std::mutex> lock(set_mu_);
  std::shared_ptr<const Limiters> now = current_.load(std::memory_order_acquire);
  if ((now ? now->per_minute : 0) == per_minute) return;
  auto next = std::make_shared<Limiters>();
  next->per_minute = per_minute;
  if (per_minute > 0) {
    next->tokens = std::make_unique<KeyedLimiter>(Options{per_minute, max_keys_});
    next->reports = std::make_unique<KeyedLimiter>(Options{1, max_keys_});
  }
  // Limiters go out before the rate, so a thread that sees a newly enabled throttle also finds its
  // buckets.
  current_.store(std::move(next), std::memory_order_release);
  rate_.store(per_minute, std::memory_order_release);
}

ThrottleDecision Throttle::Take(std::string_view key, Clock::time_point now) {
  ThrottleDecision out;
  if (!Enabled()) return out;
  std::shared_ptr<const Limiters> limiters = current_.load(std::memory_order_acquire);
  if (!limiters || !limiters->tokens) return out;
  static_cast<Decision&>(out) = limiters->tokens->Take(key, now);
  // Asked just on refusals: this bucket holds one token, so repeats within the minute get false.
  if (!out.allowed) out.first_in_minute = limiters->reports->Take(key, now).allowed;
  return out;
}

}  // namespace platform::ratelimit
