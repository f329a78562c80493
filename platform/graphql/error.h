#pragma once
// The one error type of the GraphQL kit: parse, validation, coercion and field errors all travel
// as GraphQLError values; nothing in the kit throws for bad input.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

namespace platform::graphql {

inline constexpr std::string_view kCodeParseFailed = "GRAPHQL_PARSE_FAILED";
inline constexpr std::string_view kCodeValidationFailed = "GRAPHQL_VALIDATION_FAILED";

// A place in a document, both counted from 1 (columns in UTF-16 code units, as clients count).
struct Location {
  uint32_t line = 0;
  uint32_t column = 0;
  bool operator==(const Location&) const = default;
};

// One step of a response path: a response key, or a list index.
struct PathSegment {
  std::string key;     // empty for an index
  int64_t index = -1;  // -1 for a key

  static PathSegment Key(std::string k) { return PathSegment{std::move(k), -1}; }
  static PathSegment Index(int64_t i) { return PathSegment{std::string(), i}; }
  bool IsIndex() const { return index >= 0; }
  bool operator==(const PathSegment&) const = default;
};

using Path = std::vector<PathSegment>;

struct GraphQLError {
  std::string message;
  std::vector<Location> locations;
  Path path;
  // Written with keys in sorted order (std::map keeps them so).
  std::map<std::string, boost::json::value, std::less<>> extensions;

  GraphQLError() = default;
  explicit GraphQLError(std::string msg) : message(std::move(msg)) {}
  GraphQLError(std::string msg, std::vector<Location> locs) : message(std::move(msg)), locations(std::move(locs)) {}

  // Sets extensions.code and returns *this, for chaining at the point of creation.
  GraphQLError& WithCode(std::string_view code);
  // extensions.code when it is a string, else empty.
  std::string_view Code() const;
};

using ErrorList = std::vector<GraphQLError>;

// Compact JSON, keys in the order message, path, locations, extensions; empty members (and a
// location with a zero line or column) are left out. Strings use standard JSON escaping, with
// <, >, & and U+2028/U+2029 also written as \u escapes, and invalid UTF-8 replaced by U+FFFD.
void AppendJson(std::string& out, const GraphQLError& error);
// A JSON array of the errors.
void AppendJson(std::string& out, const ErrorList& errors);
std::string ToJson(const GraphQLError& error);
std::string ToJson(const ErrorList& errors);
// The same object as a boost::json value (key order kept).
boost::json::object ToJsonObject(const GraphQLError& error);

// A JSON string literal (quotes included) with the escaping described above.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace platform::graphql
