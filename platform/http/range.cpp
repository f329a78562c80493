/*
 * Turns a Range header value into start and length pairs inside the content, and writes such a
 * pair as a Content-Range value. ParseRange cuts the list at commas and reads the parts through
 * Trim and ParseInt; a part found malformed ends the whole parse, while one that misses the
 * content is dropped and only noted. TotalLength then lets a caller weigh the kept ranges against
 * the content's size.
 */
#include "platform/http/range.h"

#include <limits>
#include <optional>

namespace platform::http {
namespace {

std::string_view Trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A signed decimal integer that fits in 64 bits, nothing else.
std::optional<std::int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > kMax + (negative ? 1 : 0)) return std::nullopt;
  }
  // 2^63 does not fit a positive int64_t, so it cannot be cast and negated like the rest; the
  // minimum is returned directly.
  if (negative) return v == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::string ByteRange::ContentRange(std::int64_t size) const {
  std::string out = "bytes ";
  out += std::to_string(start);
  out += '-';
  // The end is inclusive: start 5 and length 5 of 10 give "bytes 5-9/10".
  out += std::to_string(start + length - 1);
  out += '/';
  out += std::to_string(size);
  return out;
}

RangeSpec ParseRange(std::string_view header, std::int64_t size) {
  using Status = RangeSpec::Status;
  RangeSpec out;
  if (header.empty()) return out;
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return {Status::kMalformed, {}};
  std::string_view rest = header.substr(kUnit.size());
  bool no_overlap = false;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view part = Trim(rest.substr(0, comma));
    // Empty list parts are skipped, so "bytes=0-4,,8-" has two ranges, and "bytes=" has none and
    // stays kOk.
    if (!part.empty()) {
      const std::size_t dash = part.find('-');
      if (dash == std::string_view::npos) return {Status::kMalformed, {}};
      const std::string_view first = Trim(part.substr(0, dash));
      const std::string_view last = Trim(part.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        // "-N": the last N bytes.
        if (last.empty() || last[0] == '-') return {Status::kMalformed, {}};
        auto n = ParseInt(last);
        if (!n || *n < 0) return {Status::kMalformed, {}};
        if (*n == 0 || size == 0) {
          no_overlap = true;
        } else {
          // A suffix longer than the content takes all of it: "-500" of 200 bytes gives start 0,
          // length 200.
          const std::int64_t len = *n > size ? size : *n;
          r.start = size - len;
          r.length = len;
          out.ranges.push_back(r);
        }
      } else {
        auto from = ParseInt(first);
        if (!from || *from < 0) return {Status::kMalformed, {}};
        if (*from >= size) {
          // Starts past the end: it cannot overlap, but later ranges still may.
          no_overlap = true;
        } else {
          r.start = *from;
          if (last.empty()) {
            r.length = size - r.start;
          } else {
            auto to = ParseInt(last);
            if (!to || r.start > *to) return {Status::kMalformed, {}};
            // The end is clipped to the last byte: for "5-99" of 10 bytes it is 9, and the length
            // 5.
            const std::int64_t end = *to >= size ? size - 1 : *to;
            r.length = end - r.start + 1;
          }
          out.ranges.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // One kept range outweighs those dropped: "0-4,50-" of 10 bytes stays kOk.
  if (no_overlap && out.ranges.empty()) out.status = Status::kNoOverlap;
  return out;
}

std::int64_t TotalLength(const std::vector<ByteRange>& ranges) {
  std::int64_t total = 0;
  for (const ByteRange& r : ranges) {
    // Compares with the room left, because adding first could overflow.
    if (r.length > std::numeric_limits<std::int64_t>::max() - total) return std::numeric_limits<std::int64_t>::max();
    total += r.length;
  }
  return total;
}

}  // namespace platform::http
