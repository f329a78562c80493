#include "platform/http/budget.h"

#include <malloc.h>

namespace platform::http {

bool ByteBudget::TryTake(uint64_t n) {
  uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace platform::http
