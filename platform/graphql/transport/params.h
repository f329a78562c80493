#pragma once
// Request parameters as the HTTP transports read them, and the small decoders they share:
// the POST/multipart JSON object, the GET query string and the Content-Type media type.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/graphql/value/json_value.h"

namespace platform::graphql::transport {

// One operation request.
struct RawParams {
  std::string query;
  std::string operation_name;
  JsonObject variables;   // numbers kept as their literal text
  JsonObject extensions;  // only persistedQuery is looked at
};

// Fills params from a JSON object: keys query, operationName, variables, extensions matched
// without regard to letter case (a later key wins), others ignored; null leaves a member empty.
MaybeError ParamsFromJson(const JsonValue& value, RawParams& params);
// The same, moving the members out of `value`.
MaybeError ParamsFromJson(JsonValue&& value, RawParams& params);

// The POST body: the first JSON value (whatever follows is ignored), which must be an object.
// The error is the decoder's message.
MaybeError DecodeParams(std::string_view body, RawParams& params);

// A URL query string: name/value pairs split at "&" and the first "=", "+" as a space and %XX
// escapes decoded, in order. Fails on a bad escape or a ";" separator.
struct QueryValues {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The first value of name, or none.
  const std::string* First(std::string_view name) const;
};
Result<QueryValues> ParseQueryString(std::string_view raw);

// A media type: lower-case type/subtype and its parameters (names lower-case). None when the
// text is no valid media type.
struct MediaType {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;
  const std::string* Param(std::string_view name) const;
};
std::optional<MediaType> ParseMediaType(std::string_view text);
// Whether text is a valid media type of `type` (lower-case), as ParseMediaType would read it,
// without copying.
bool MediaTypeIs(std::string_view text, std::string_view type);

}  // namespace platform::graphql::transport
