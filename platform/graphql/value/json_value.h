#pragma once
// JSON as GraphQL request parameters carry it: numbers stay the exact text the client sent, objects keep
// their members in the order they arrived.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error/error.h"

namespace platform::graphql {

struct JsonValue;
struct JsonMember;

using JsonArray = std::vector<JsonValue>;
// Insertion order is kept; keys are unique after parsing (a repeated key keeps its first place, last value).
using JsonObject = std::vector<JsonMember>;

// A JSON number as its literal text ("12.50" stays five characters).
struct JsonNumber {
  std::string text;
  bool operator==(const JsonNumber&) const = default;
};

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Storage = std::variant<std::nullptr_t, bool, JsonNumber, std::string, JsonArray, JsonObject>;

  Storage data;

  // Defined below, once JsonMember is complete.
  JsonValue();
  JsonValue(std::nullptr_t);
  JsonValue(bool b);
  JsonValue(JsonNumber n);
  JsonValue(std::string s);
  JsonValue(const char* s);
  JsonValue(JsonArray a);
  JsonValue(JsonObject o);

  static JsonValue Number(std::string text);

  Kind kind() const { return static_cast<Kind>(data.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }

  const bool* AsBool() const { return std::get_if<bool>(&data); }
  const JsonNumber* AsNumber() const { return std::get_if<JsonNumber>(&data); }
  const std::string* AsString() const { return std::get_if<std::string>(&data); }
  const JsonArray* AsArray() const { return std::get_if<JsonArray>(&data); }
  const JsonObject* AsObject() const { return std::get_if<JsonObject>(&data); }
  JsonArray* AsArray() { return std::get_if<JsonArray>(&data); }
  JsonObject* AsObject() { return std::get_if<JsonObject>(&data); }

  // Member lookup on an object (nullptr for a missing key or a non-object).
  const JsonValue* Find(std::string_view key) const;

  bool operator==(const JsonValue&) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  bool operator==(const JsonMember&) const = default;
};

inline JsonValue::JsonValue() : data(nullptr) {}
inline JsonValue::JsonValue(std::nullptr_t) : data(nullptr) {}
inline JsonValue::JsonValue(bool b) : data(b) {}
inline JsonValue::JsonValue(JsonNumber n) : data(std::move(n)) {}
inline JsonValue::JsonValue(std::string s) : data(std::move(s)) {}
inline JsonValue::JsonValue(const char* s) : data(std::string(s)) {}
inline JsonValue::JsonValue(JsonArray a) : data(std::move(a)) {}
inline JsonValue::JsonValue(JsonObject o) : data(std::move(o)) {}
inline JsonValue JsonValue::Number(std::string text) { return JsonValue(JsonNumber{std::move(text)}); }
inline bool JsonValue::operator==(const JsonValue& other) const { return data == other.data; }

// Member lookup in an object's member list: the first member of that key, or its value.
const JsonMember* FindEntry(const JsonObject& object, std::string_view key);
const JsonValue* FindMember(const JsonObject& object, std::string_view key);

// Deepest nesting of arrays and objects the parser accepts.
inline constexpr std::size_t kMaxJsonDepth = 512;

struct JsonParseResult {
  JsonValue value;
  std::size_t consumed = 0;  // bytes of the input up to the end of the first JSON value
  MaybeError error;          // set when the input does not start with one valid JSON value
};

// Parses the first JSON value of `text` and ignores whatever follows it. Numbers keep their text.
JsonParseResult ParseJsonKeepingNumbers(std::string_view text);

// Compact JSON text with standard escaping; numbers are written as their literal text.
void AppendJson(std::string& out, const JsonValue& value);
std::string ToJson(const JsonValue& value);

// The value as error messages show it (the style of the JavaScript reference's inspect):
// strings quoted, objects as { a: 1 }, lists as [1, 2], deep values elided, the whole cut as
// encoding::Shorten cuts.
std::string Inspect(const JsonValue& value);

}  // namespace platform::graphql
