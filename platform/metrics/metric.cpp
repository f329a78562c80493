/*
 * Hands each thread a shard and sums the shards again when a value is read. Writers are not
 * stopped during a read, so a total may miss adds made while it runs.
 */
#include "platform/metrics/metric.h"

#include <algorithm>

namespace platform::metrics {

// The count runs on and wraps by modulo, so the 33rd thread shares shard 0 with the first. The
// result stays below kShards, which marks a thread without a shard.
size_t detail::NextShard() {
  static std::atomic<size_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) % kShards;
}

uint64_t Counter::Value() const {
  uint64_t total = 0;
  for (const Cell& c : cells_) total += c.v.load(std::memory_order_relaxed);
  return total;
}

Histogram::Histogram(const std::vector<uint64_t>& bounds) : bounds_(bounds) {
  if (bounds_.size() > kMaxBounds) bounds_.resize(kMaxBounds);
}

void Histogram::Observe(uint64_t v) {
  // Bounds are inclusive: with DurationBounds, 100'000 lands in bucket 0 and 100'001 in bucket 1.
  // A value above the last bound gets index bounds_.size(), the +Inf bucket.
  size_t i = static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin());
  Shard& s = shards_[ShardIndex()];
  s.buckets[i].fetch_add(1, std::memory_order_relaxed);
  s.sum.fetch_add(v, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot out;
  out.cumulative.assign(bounds_.size() + 1, 0);
  for (const Shard& s : shards_) {
    for (size_t i = 0; i <= bounds_.size(); ++i) out.cumulative[i] += s.buckets[i].load(std::memory_order_relaxed);
    out.sum += s.sum.load(std::memory_order_relaxed);
  }
  for (size_t i = 1; i < out.cumulative.size(); ++i) out.cumulative[i] += out.cumulative[i - 1];
  return out;
}

const std::vector<uint64_t>& DurationBounds() {
  static const std::vector<uint64_t> bounds = {100'000,     250'000,     500'000,       1'000'000,     2'500'000,
                                               5'000'000,   10'000'000,  25'000'000,    50'000'000,    100'000'000,
                                               250'000'000, 500'000'000, 1'000'000'000, 2'500'000'000, 10'000'000'000};
  return bounds;
}

}  // namespace platform::metrics
