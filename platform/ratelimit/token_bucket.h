#pragma once
// Token buckets per key: each key may spend `per_minute` tokens at once and regains them at
// that rate. Memory is bounded: a bucket that has refilled is dropped (it is the same as none),
// and at most max_keys buckets are tracked; beyond that the least recently used one goes.
//
// Thread-safe: keys are spread by hash over shards, each with its own lock, map and recency
// list, so callers with different keys rarely wait for one another.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::ratelimit {

// Keys longer than this are cut to it, so a hostile key cannot grow the tables.
inline constexpr size_t kMaxKeyBytes = 256;

struct Options {
  int64_t per_minute = 60;  // refill rate, and the size of each bucket
  size_t max_keys = 10000;  // buckets tracked at once
};

struct Decision {
  bool allowed = true;
  int64_t retry_after_seconds = 0;  // when refused: until one token is back, at least 1
};

class KeyedLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit KeyedLimiter(Options options);

  // Spends one token of key's bucket, if it has one.
  Decision Take(std::string_view key, Clock::time_point now = Clock::now());
  // Buckets tracked now, for tests and metrics.
  size_t Tracked() const;
  const Options& options() const { return options_; }

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point last;
    std::list<std::string>::iterator recency;  // position in the shard's list, newest first
  };
  struct Shard {
    mutable std::mutex mu;
    std::unordered_map<std::string, Bucket> buckets;
    std::list<std::string> recency;
  };
  static constexpr size_t kShards = 16;

  double Refilled(const Bucket& b, Clock::time_point now) const;

  Options options_;
  double per_second_;
  size_t max_per_shard_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace platform::ratelimit
