/*
 * Converts JSON values into plain C++ values and applies those conversions to a field's arguments
 * by position. The Unmarshal functions only report a failure to their caller; the Arg functions
 * wrap them, decide what a missing or null argument means, and record a failure on the executor. A
 * false result therefore means that the error is already recorded and the caller should just stop.
 */
#include "platform/graphql/execution/coerce.h"

#include <charconv>

#include "platform/encoding/shorten.h"

namespace platform::graphql::execution {

namespace {

std::string_view KindName(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return "bool";
    case JsonValue::Kind::kNumber: return "number";
    case JsonValue::Kind::kString: return "string";
    case JsonValue::Kind::kArray: return "list";
    case JsonValue::Kind::kObject: return "object";
  }
  return "value";
}

Error Not(const JsonValue& v, std::string_view what) {
  return Error{std::string(KindName(v)) + " is not " + std::string(what)};
}

// The path is filled in here because AddError puts the field's own path only on an error without
// one. A bad id argument of staff is thus reported at staff, id. Returning false lets callers
// record and leave in one statement.
bool Fail(Executor& ex, const FieldContext& fc, size_t i, const Error& e) {
  GraphQLError err(e.message);
  err.path = MaterialisePath(fc.path);
  err.path.push_back(PathSegment::Key(fc.field->definition->args[i].name));
  ex.AddError(fc, std::move(err));
  return false;
}

}  // namespace

MaybeError UnmarshalString(const JsonValue& value, std::string& out) {
  if (const std::string* s = value.AsString()) {
    out = *s;
    return std::nullopt;
  }
  if (const JsonNumber* n = value.AsNumber()) {
    out = n->text;
    return std::nullopt;
  }
  return Not(value, "a string");
}

MaybeError UnmarshalID(const JsonValue& value, std::string& out) { return UnmarshalString(value, out); }

MaybeError UnmarshalInt(const JsonValue& value, int64_t& out) {
  const JsonNumber* n = value.AsNumber();
  if (n == nullptr) return Not(value, "an int");
  const char* end = n->text.data() + n->text.size();
  // from_chars stops at the first character that does not fit, so the end check matters: 12.5
  // parses as 12 and stops at the dot, which is refused. By then out may already hold 12, so it
  // counts only after success.
  auto [ptr, ec] = std::from_chars(n->text.data(), end, out);
  if (ec != std::errc() || ptr != end) return Error{encoding::Shorten(n->text) + " is not an int"};
  return std::nullopt;
}

MaybeError UnmarshalBoolean(const JsonValue& value, bool& out) {
  const bool* b = value.AsBool();
  if (b == nullptr) return Not(value, "a bool");
  out = *b;
  return std::nullopt;
}

// Only a missing argument becomes empty text. An explicit null is present, reaches UnmarshalString
// and fails with "null is not a string".
bool ArgString(Executor& ex, const FieldContext& fc, const RawArguments& raw, size_t i, std::string& out) {
  if (!raw[i]) {
    out.clear();
    return true;
  }
  if (MaybeError e = UnmarshalString(*raw[i], out)) return Fail(ex, fc, i, *e);
  return true;
}

bool ArgID(Executor& ex, const FieldContext& fc, const RawArguments& raw, size_t i, std::string& out) {
  if (!raw[i]) {
    out.clear();
    return true;
  }
  if (MaybeError e = UnmarshalID(*raw[i], out)) return Fail(ex, fc, i, *e);
  return true;
}

bool ArgOptString(Executor& ex, const FieldContext& fc, const RawArguments& raw, size_t i,
                  std::optional<std::string>& out) {
  // Reset first, so that absent, null and failed arguments all leave no value from an earlier use.
  out.reset();
  if (!raw[i] || raw[i]->IsNull()) return true;
  std::string s;
  if (MaybeError e = UnmarshalString(*raw[i], s)) return Fail(ex, fc, i, *e);
  out = std::move(s);
  return true;
}

bool ArgOptInt(Executor& ex, const FieldContext& fc, const RawArguments& raw, size_t i, std::optional<int64_t>& out) {
  out.reset();
  if (!raw[i] || raw[i]->IsNull()) return true;
  // Converted into a local, so a half-read number never shows up in out.
  int64_t v = 0;
  if (MaybeError e = UnmarshalInt(*raw[i], v)) return Fail(ex, fc, i, *e);
  out = v;
  return true;
}

// Unlike the optional forms, this leaves out untouched when there is no value, so the caller must
// set it beforehand.
bool ArgBool(Executor& ex, const FieldContext& fc, const RawArguments& raw, size_t i, bool& out) {
  if (!raw[i] || raw[i]->IsNull()) return true;  // keeps the caller's default
  if (MaybeError e = UnmarshalBoolean(*raw[i], out)) return Fail(ex, fc, i, *e);
  return true;
}

}  // namespace platform::graphql::execution
