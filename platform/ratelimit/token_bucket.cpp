/*
 * Token buckets by key, spread over shards with a mutex each. Take refills a bucket from the time
 * elapsed, and a recency list, newest first, decides which buckets go when a shard is full. Map
 * and list must change together.
 */
#include "platform/ratelimit/token_bucket.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace platform::ratelimit {

KeyedLimiter::KeyedLimiter(Options options)
    : options_(options),
      per_second_(static_cast<double>(std::max<int64_t>(options.per_minute, 1)) / 60.0),
      max_per_shard_(std::max<size_t>((options.max_keys + kShards - 1) / kShards, 1)),
      shards_(std::make_unique<Shard[]>(kShards)) {
  options_.per_minute = std::max<int64_t>(options_.per_minute, 1);
}

double KeyedLimiter::Refilled(const Bucket& b, Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - b.last).count();
  return std::min(static_cast<double>(options_.per_minute), b.tokens + std::max(elapsed, 0.0) * per_second_);
}

Decision KeyedLimiter::Take(std::string_view key, Clock::time_point now) {
  // Longer keys with the same first kMaxKeyBytes bytes share a bucket.
  key = key.substr(0, kMaxKeyBytes);
  Shard& shard = shards_[std::hash<std::string_view>{}(key) % kShards];
  std::lock_guard<std::mutex> lock(shard.mu);
  // Buckets at the old end that have refilled carry nothing: drop a few per call.
  for (int i = 0; i < 4 && !shard.recency.empty(); ++i) {
    auto oldest = shard.buckets.find(shard.recency.back());
    if (Refilled(oldest->second, now) < static_cast<double>(options_.per_minute)) break;
    shard.buckets.erase(oldest);
    shard.recency.pop_back();
  }
  auto it = shard.buckets.find(std::string(key));
  if (it == shard.buckets.end()) {
    if (shard.buckets.size() >= max_per_shard_) {
      // The map entry goes first, while the list still holds its key. An evicted key starts again
      // with a full bucket.
      shard.buckets.erase(shard.recency.back());
      shard.recency.pop_back();
    }
    shard.recency.emplace_front(key);
    Bucket fresh;
    fresh.tokens = static_cast<double>(options_.per_minute);
    fresh.last = now;
    fresh.recency = shard.recency.begin();
    it = shard.buckets.emplace(shard.recency.front(), fresh).first;
  } else {
    // splice moves the node without invalidating the iterator stored in the bucket.
    shard.recency.splice(shard.recency.begin(), shard.recency, it->second.recency);
  }
  Bucket& b = it->second;
  b.tokens = Refilled(b, now);
  // Never moves back, or the same stretch of time would be credited twice.
  b.last = std::max(b.last, now);
  if (b.tokens >= 1.0) {
    b.tokens -= 1.0;
    return Decision{true, 0};
  }
  // At 12 per minute, half a token short takes 2.5 seconds, reported as 3.
  const double wait = (1.0 - b.tokens) / per_second_;
  return Decision{false, std::max<int64_t>(1, static_cast<int64_t>(std::ceil(wait)))};
}

size_t KeyedLimiter::Tracked() const {
  size_t n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mu);
    n += shards_[i].buckets.size();
  }
  return n;
}

}  // namespace platform::ratelimit
