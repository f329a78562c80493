#include "platform/http/budget.h"

#include <malloc.h>

#include <mutex>

namespace platform::http {

bool ByteBudget::TryTake(uint64_t n) {
  uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

void TuneAllocator() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A fixed threshold: glibc would otherwise raise it to the largest buffer freed so far (up
    // to 32 MiB), after which bodies and answers of many MiB live in the heap and stay resident.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
  });
}

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace platform::http
