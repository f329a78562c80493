#pragma once
// The Range request header (RFC 9110 section 14.2), "bytes=" unit only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;

  // "bytes START-END/SIZE", the value of Content-Range for this range.
  std::string ContentRange(std::int64_t size) const;
  bool operator==(const ByteRange&) const = default;
};

struct RangeSpec {
  enum class Status {
    kOk,         // `ranges` holds the satisfiable ranges in request order; empty means "send it whole"
    kMalformed,  // not a byte range set
    kNoOverlap,  // well formed, but no range overlaps the content
  };
  Status status = Status::kOk;
  std::vector<ByteRange> ranges;
};

// Parses a Range header value against a content of `size` bytes. An empty header gives kOk with
// no ranges. Ranges are clipped to the content; those starting at or past its end are dropped
// (kNoOverlap when none is left), as is a zero-length suffix "-0". Cost is linear in the header's length.
RangeSpec ParseRange(std::string_view header, std::int64_t size);

// The sum of the ranges' lengths (saturating); when it exceeds the content's size the request is served whole.
std::int64_t TotalLength(const std::vector<ByteRange>& ranges);

}  // namespace platform::http
