#pragma once
// Process-wide bounds on the memory that clients make the server hold, and giving freed memory
// back to the system after bursts of large requests.
#include <atomic>
#include <cstdint>

namespace platform::http {

// An allowance of bytes shared by every connection of a server: a lock-free counter.
class ByteBudget {
 public:
  explicit ByteBudget(uint64_t limit) : limit_(limit) {}
  // Takes n bytes; false (nothing taken) when that would pass the limit.
  bool TryTake(uint64_t n);
  void Give(uint64_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  uint64_t limit() const { return limit_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// Buffers at least this large are worth giving back to the system when freed.
inline constexpr uint64_t kLargeBuffer = 1u << 20;

// Returns free heap pages to the system (all arenas): what the heaps keep after a burst of
// requests with buffers below the allocator's mapping threshold.
void ReleaseFreeMemory();

}  // namespace platform::http
