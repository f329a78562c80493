#pragma once
// Automatic persisted queries: a client may send the SHA-256 of a query text instead of the text.
#include <string>
#include <string_view>

namespace platform::graphql::cache {

// The SHA-256 of text as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view text);

}  // namespace platform::graphql::cache
