#pragma once
// Conditional requests (RFC 9110 section 13) on a modification time and an optional entity tag.
#include <cstdint>
#include <string_view>

namespace platform::http {

// The request's precondition headers; an empty text means the header is absent.
struct Preconditions {
  std::string_view method = {};
  std::string_view if_match = {};
  std::string_view if_unmodified_since = {};
  std::string_view if_none_match = {};
  std::string_view if_modified_since = {};
  std::string_view if_range = {};
};

struct PreconditionOutcome {
  enum class Answer { kProceed, kNotModified, kPreconditionFailed };
  Answer answer = Answer::kProceed;
  // With kProceed: whether a Range header may be honoured (If-Range absent or satisfied).
  bool range_allowed = true;
};

// Evaluates the headers in the standard order against the content's modification time in whole
// seconds (0 = unknown, so the dates are ignored) and its entity tag (empty = none):
// If-Match, else If-Unmodified-Since (412); If-None-Match (304 for GET and HEAD, else 412),
// else If-Modified-Since (304, GET and HEAD only); then If-Range. Unparseable dates are ignored.
PreconditionOutcome CheckPreconditions(const Preconditions& request, std::int64_t modified, std::string_view etag);

}  // namespace platform::http
