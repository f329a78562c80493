/*
 * Turns finished requests and object bytes into counters and a histogram of the default metrics
 * registry. OpName and OutcomeOf reduce an operation and its result to fixed label texts, which
 * bounds the number of series; CountRequest uses such labels to add one request and record its
 * time. The metric references are bound once, during static initialisation, so counting bytes
 * needs no lookup by name.
 */
#include "platform/s3/s3_metrics.h"

#include "platform/metrics/registry.h"

namespace platform::s3::detail {
namespace {

namespace metrics = platform::metrics;

// Registered at start, so the families show before their first count.
metrics::Family<metrics::Counter>& requests = metrics::Default().AddCounter(
    "s3_requests_total", "Object store requests by operation and outcome.", {"operation", "outcome"});
// Times are observed as whole nanoseconds and 1e-9 scales them to seconds: 250 ms goes in as
// 250000000 and stands for 0.25.
metrics::Family<metrics::Histogram>& durations = metrics::Default().AddHistogram(
    "s3_request_duration_seconds",
    "Time object store requests took, retries included, until the answer's head for a GET, in seconds.", {"operation"},
    metrics::DurationBounds(), 1e-9);
metrics::Counter& received =
    metrics::Default().AddCounter("s3_received_bytes_total", "Object bytes read from the object store.").With({});
metrics::Counter& sent =
    metrics::Default().AddCounter("s3_sent_bytes_total", "Object bytes written to the object store.").With({});

}  // namespace

std::string_view OpName(Op op) {
  switch (op) {
    case Op::kHead: return "head";
    case Op::kGet: return "get";
    case Op::kPut: return "put";
    case Op::kDelete: return "delete";
    case Op::kList: return "list";
    case Op::kProbe: return "probe";
  }
  return "other";
}

// The order matters: 404 and 412 must be tested before the 4xx range that holds them, and the
// codes are looked at only when the status is 0. So 403 gives "refused", 503 "store_error", and
// kInvalidKey falls through to "invalid".
std::string_view OutcomeOf(const std::optional<Error>& error, unsigned status) {
  if (!error) return status == 304 ? "not_modified" : "ok";
  const Error& e = *error;
  if (e.status == 404) return "not_found";
  if (e.status == 412) return "precondition_failed";
  if (e.status >= 400 && e.status < 500) return "refused";
  if (e.status != 0) return "store_error";
  if (e.code == kTimedOut) return "timed_out";
  if (e.code == kUnreachable) return "unreachable";
  if (e.code == kBroken) return "broken";
  if (e.code == kBadAnswer) return "bad_answer";
  if (e.code == kTooLarge) return "too_large";
  if (e.code == kBusy) return "busy";
  return "invalid";
}

void CountRequest(Op op, std::string_view outcome, std::chrono::steady_clock::duration elapsed) {
  std::string_view name = OpName(op);
  requests.With({name, outcome}).Add();
  durations.With({name}).Observe(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
}

void CountReceived(uint64_t bytes) { received.Add(bytes); }
void CountSent(uint64_t bytes) { sent.Add(bytes); }

}  // namespace platform::s3::detail
