#pragma once
// Counters, gauges and histograms that cost a relaxed atomic add on the counting path. Counters
// and histograms keep one cell per shard, each on its own cache line, and a thread always counts
// in the same shard, so request threads do not fight over one line; a scrape sums the shards.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::metrics {

inline constexpr size_t kShards = 32;

namespace detail {
size_t NextShard();
inline thread_local size_t shard = kShards;  // kShards: none yet
}  // namespace detail

// This thread's shard, handed out round robin at the thread's first count.
inline size_t ShardIndex() {
  size_t s = detail::shard;
  if (s == kShards) [[unlikely]]
    s = detail::shard = detail::NextShard();
  return s;
}

class Counter {
 public:
  void Add(uint64_t n = 1) { cells_[ShardIndex()].v.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const;

 private:
  struct alignas(64) Cell {
    std::atomic<uint64_t> v{0};
  };
  std::array<Cell, kShards> cells_{};
};

// A value that goes up and down (open connections); changed rarely, so one atomic.
class Gauge {
 public:
  void Add(int64_t n) { v_.fetch_add(n, std::memory_order_relaxed); }
  void Set(int64_t n) { v_.store(n, std::memory_order_relaxed); }
  int64_t Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> v_{0};
};

// Observations in whole units (nanoseconds, bytes) against fixed upper bounds in the same units.
class Histogram {
 public:
  static constexpr size_t kMaxBounds = 15;
  // bounds: ascending, at most kMaxBounds (more are dropped).
  explicit Histogram(const std::vector<uint64_t>& bounds);
  void Observe(uint64_t v);

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // one per bound, then the +Inf bucket (the count)
    uint64_t sum = 0;
  };
  Snapshot Read() const;
  const std::vector<uint64_t>& bounds() const { return bounds_; }

 private:
  struct alignas(64) Shard {
    std::array<std::atomic<uint64_t>, kMaxBounds + 1> buckets{};
    std::atomic<uint64_t> sum{0};
  };
  std::vector<uint64_t> bounds_;
  std::array<Shard, kShards> shards_{};
};

// Bounds for durations in nanoseconds: 100 µs to 10 s.
const std::vector<uint64_t>& DurationBounds();

}  // namespace platform::metrics
