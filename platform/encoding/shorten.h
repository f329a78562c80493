#pragma once
// The one bound on text a message quotes from a request (a name, a value, a body): the message
// keeps its own words and shows only the start of what was sent, so an error answer stays small
// whatever the request held, escaping included.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::encoding {

inline constexpr std::size_t kQuotedBytes = 256;
// What follows a text that was cut.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// `text` when it has at most `max` bytes; else its first `max` bytes, fewer where that would
// split a UTF-8 sequence, then kEllipsis.
std::string Shorten(std::string_view text, std::size_t max = kQuotedBytes);

}  // namespace platform::encoding
