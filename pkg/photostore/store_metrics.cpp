/*
 * Counts and times the photo store's operations in the default registry. Both families are created
 * on first use and then shared by all callers; registering merely forces that first use early. An
 * operation's client error is first reduced to an outcome, which becomes a label of the counter.
 */
#include "pkg/photostore/store_metrics.h"

#include "platform/metrics/registry.h"

namespace pkg::photostore::detail {
namespace {

namespace metrics = platform::metrics;

metrics::Family<metrics::Counter>& Requests() {
  // A function-local static is initialised once, even when threads race to the first call, so the
  // family is added a single time.
  static metrics::Family<metrics::Counter>& family = metrics::Default().AddCounter(
      "photo_store_requests_total", "Photo store operations by operation and outcome.", {"operation", "outcome"});
  return family;
}

metrics::Family<metrics::Histogram>& Durations() {
  // Count observes whole nanoseconds and the 1e-9 scale turns them into seconds: 250000000 reads
  // as 0.25.
  static metrics::Family<metrics::Histogram>& family = metrics::Default().AddHistogram(
      "photo_store_request_duration_seconds", "Time photo store operations took, in seconds.", {"operation"},
      metrics::DurationBounds(), 1e-9);
  return family;
}

std::string_view Name(Outcome o) {
  switch (o) {
    case Outcome::kOk: return "ok";
    case Outcome::kNotFound: return "not_found";
    case Outcome::kExists: return "exists";
    case Outcome::kError: return "error";
  }
  return "error";
}

}  // namespace

Outcome OutcomeOf(const std::optional<platform::s3::Error>& error, bool taken_on_412) {
  if (!error) return Outcome::kOk;
  if (error->status == 404) return Outcome::kNotFound;
  // Without the flag a 412 is a plain error, as only a conditional PUT makes it mean a taken name.
  if (error->status == 412 && taken_on_412) return Outcome::kExists;
  return Outcome::kError;
}

void Count(std::string_view operation, Outcome outcome, std::chrono::steady_clock::time_point start) {
  Requests().With({operation, Name(outcome)}).Add();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Durations carry no outcome label, so failed operations are timed together with successful
  // ones.
  Durations()
      .With({operation})
      .Observe(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
}

void RegisterMetrics() {
  Requests();
  Durations();
}

}  // namespace pkg::photostore::detail
