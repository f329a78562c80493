#pragma once
// Content-type detection from the first bytes of a body, for answers that set no Content-Type.
#include <string>
#include <string_view>

namespace platform::http {

// How many leading bytes DetectContentType looks at; more are ignored.
inline constexpr std::size_t kSniffLen = 512;

// The MIME type of a body judged by its first bytes (at most kSniffLen are considered):
// markup, document, image, audio/video, font and archive signatures, then "text/plain; charset=utf-8"
// when no binary byte occurs, else "application/octet-stream". Never fails.
std::string DetectContentType(std::string_view first512);

}  // namespace platform::http
