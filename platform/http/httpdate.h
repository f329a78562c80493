#pragma once
// HTTP dates (RFC 9110 section 5.6.7): the IMF-fixdate form for output, the three historic
// forms for input. Times are whole seconds since the Unix epoch, UTC.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(std::int64_t unix_seconds);

// Accepts IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT")
// and asctime ("Sun Nov  6 08:49:37 1994"); names of days and months match in any case.
// Anything else, trailing text or an impossible date included, gives nullopt.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

}  // namespace platform::http
