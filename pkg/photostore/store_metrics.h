#pragma once
// The photo store's operations as the service sees them, in both back ends, in the default
// registry: photo_store_requests_total by operation ("get", "head", "put", "delete", "list") and
// outcome ("ok", "not_found", "exists": a name already taken, "error"), and
// photo_store_request_duration_seconds by operation. The bucket client's own figures (each HTTP
// request, its retries and bytes) are the s3_* families.
#include <chrono>
#include <optional>
#include <string_view>

#include "platform/s3/client.h"

namespace pkg::photostore::detail {

enum class Outcome { kOk, kNotFound, kExists, kError };

// Not found for 404; for a PUT with If-None-Match (`taken_on_412`), exists for 412; else an error.
Outcome OutcomeOf(const std::optional<platform::s3::Error>& error, bool taken_on_412 = false);

// Counts one operation that started at `start`.
void Count(std::string_view operation, Outcome outcome, std::chrono::steady_clock::time_point start);

// Registers the families, so they are exposed before their first count.
void RegisterMetrics();

}  // namespace pkg::photostore::detail
