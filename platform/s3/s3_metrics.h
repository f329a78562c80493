#pragma once
// The client's counts in the default metrics registry: s3_requests_total by operation and
// outcome, s3_request_duration_seconds by operation (a histogram; for a GET until its head has
// arrived, as the rest goes at the reader's pace), s3_received_bytes_total (object bodies read)
// and s3_sent_bytes_total (object bodies written).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/s3/client.h"

namespace platform::s3::detail {

enum class Op { kHead, kGet, kPut, kDelete, kList, kProbe };

std::string_view OpName(Op op);
// A label from a small fixed set: "ok", "not_modified", "not_found", "precondition_failed",
// "refused" (other 4xx), "store_error" (5xx and others), "timed_out", "unreachable", "broken",
// "bad_answer", "too_large", "busy", "invalid".
std::string_view OutcomeOf(const std::optional<Error>& error, unsigned status);

void CountRequest(Op op, std::string_view outcome, std::chrono::steady_clock::duration elapsed);
void CountReceived(uint64_t bytes);
void CountSent(uint64_t bytes);

}  // namespace platform::s3::detail
