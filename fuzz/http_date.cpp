// HTTP date parser and the precondition headers: the input is split at NUL bytes into
// If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/http/conditional.h"
#include "platform/http/httpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto t = platform::http::ParseHttpDate(in)) {
    // Whatever parses must print and parse back to the same second.
    if (platform::http::ParseHttpDate(platform::http::FormatHttpDate(*t)) != t) std::abort();
  }
  std::string_view parts[5];
  for (auto& p : parts) {
    const std::size_t nul = in.find('\0');
    p = in.substr(0, nul);
    in = nul == std::string_view::npos ? std::string_view{} : in.substr(nul + 1);
  }
  for (std::string_view method : {"GET", "PUT"}) {
    platform::http::Preconditions pre{method, parts[0], parts[1], parts[2], parts[3], parts[4]};
    (void)platform::http::CheckPreconditions(pre, 784111777, "");
    (void)platform::http::CheckPreconditions(pre, 784111777, "\"tag\"");
  }
  return 0;
}
