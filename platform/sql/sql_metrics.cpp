#include "platform/sql/sql_metrics.h"

#include <cstdint>

#include "platform/metrics/registry.h"

namespace platform::sql::detail {
namespace {

namespace metrics = platform::metrics;

uint64_t Nanoseconds(std::chrono::steady_clock::duration d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Registered at start, so the families show before their first count.
metrics::Histogram& statement_durations =
    metrics::Default()
        .AddHistogram("db_statement_duration_seconds", "Time statements took, retries included, in seconds.", {},
                      metrics::DurationBounds(), 1e-9)
        .With({});
metrics::Counter& pool_waits =
    metrics::Default().AddCounter("db_pool_waits_total", "Statements that waited for a free connection.").With({});
metrics::Counter& pool_wait_time = metrics::Default()
                                       .AddCounter("db_pool_wait_seconds_total",
                                                   "Time statements waited for a free connection, in seconds.", {},
                                                   1e-9)
                                       .With({});

}  // namespace

void CountStatement(std::chrono::steady_clock::duration elapsed) { statement_durations.Observe(Nanoseconds(elapsed)); }

void CountPoolWait(std::chrono::steady_clock::duration elapsed) {
  pool_waits.Add();
  pool_wait_time.Add(Nanoseconds(elapsed));
}

}  // namespace platform::sql::detail
