#include "platform/http/budget.h"

#include <malloc.h>

namespace platform::http {

// One atomic add, given back when it passed the limit: a load and a compare-exchange were two
// trips for the counter's cache line, which every request's body takes. Takers racing at the
// limit may be refused where one of them alone would fit; the limit itself is never passed for
// longer than the give-back.
bool ByteBudget::TryTake(uint64_t n) {
  if (n > limit_) return false;
  uint64_t used = used_.fetch_add(n, std::memory_order_relaxed);
  if (used > limit_ - n) {
    used_.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace platform::http
