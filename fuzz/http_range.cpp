// Range header parser: any header against a few content sizes; ranges must lie inside the content.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/http/range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  for (std::int64_t content : {std::int64_t{0}, std::int64_t{1}, std::int64_t{100}, std::int64_t{1} << 40}) {
    const auto parsed = platform::http::ParseRange(header, content);
    if (parsed.status != platform::http::RangeSpec::Status::kOk && !parsed.ranges.empty()) std::abort();
    for (const auto& r : parsed.ranges) {
      if (r.start < 0 || r.length <= 0 || r.start + r.length > content) std::abort();
      (void)r.ContentRange(content);
    }
    (void)platform::http::TotalLength(parsed.ranges);
  }
  return 0;
}
