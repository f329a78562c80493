#pragma once
// Content types by file-name extension, for the file sender.
#include <string_view>

namespace platform::http {

// The extension of the last element of a slash-separated path: from its last "." on
// ("a/b.tar.gz" → ".gz"); empty when that element has no ".".
std::string_view Extension(std::string_view path);

// The content type registered for an extension such as ".jpg" (any letter case); empty when unknown.
// Text types carry "; charset=utf-8".
std::string_view TypeByExtension(std::string_view ext);

}  // namespace platform::http
