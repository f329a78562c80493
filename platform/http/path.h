#pragma once
// Escaping rules of URL paths and queries, and the canonical form of header names.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"

namespace platform::http {

// Decodes %XX escapes; in query mode '+' becomes a space. Null on a malformed escape.
std::optional<std::string> Unescape(std::string_view s, bool query_mode);

// Escapes a decoded path the standard way: everything but letters, digits, "-_.~" and
// "$&+,/:;=@" becomes %XX with upper-case digits.
std::string EscapePath(std::string_view path);

// True when raw is exactly the standard escaping of its decoded form.
bool IsStandardEscaping(std::string_view raw);

// Splits a request target into raw path, decoded path and raw query. Fails on a target that is
// not "*", a path beginning with "/", or an absolute URL, and on malformed escapes. For CONNECT
// (connect true) a target without "/" names a host: the paths come out empty.
MaybeError SplitTarget(std::string_view target, std::string& raw_path, std::string& path, std::string& raw_query,
                       bool connect = false);

// Header name with its first letter and every letter after '-' in upper case and the rest in
// lower case; returned unchanged when it holds a byte that a header name cannot hold.
std::string CanonicalHeaderKey(std::string_view name);

// Decoded query parameters in the order sent; keys may repeat.
struct QueryValues {
  std::vector<std::pair<std::string, std::string>> items;
  // First value of key, or "" when absent.
  std::string_view Get(std::string_view key) const;
  bool Has(std::string_view key) const;
};

// Parses "k=v&k2=v2" with query-mode unescaping. Keeps every pair it could decode and returns
// the first failure: "invalid semicolon separator in query" or "invalid URL escape "%zz"".
MaybeError ParseQuery(std::string_view raw, QueryValues& out);

}  // namespace platform::http
