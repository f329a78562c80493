/*
 * Decodes what an HTTP request says about a GraphQL operation into plain values: JSON into
 * RawParams, a query string into ordered pairs, and a content type into a type and its parameters.
 * The JSON functions all end in FillParams, which copies or moves depending on whether the value
 * is const. ParseMediaType and MediaTypeIs share ScanMediaType, which hands each parameter to a
 * callback, so the two follow one grammar. Nothing here keeps state between calls.
 */
#include "platform/graphql/transport/params.h"

#include <memory>
#include <type_traits>
#include <variant>

#include "platform/encoding/ascii.h"

namespace platform::graphql::transport {

namespace {

// Request body keys match whatever their letter case.
using platform::encoding::EqualFold;

std::string_view KindText(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return "bool";
    case JsonValue::Kind::kNumber: return "number";
    case JsonValue::Kind::kString: return "string";
    case JsonValue::Kind::kArray: return "array";
    case JsonValue::Kind::kObject: return "object";
  }
  return "value";
}

Error Mismatch(const JsonValue& v, std::string_view key, std::string_view want) {
  return Error{"cannot use " + std::string(KindText(v)) + " as " + std::string(want) + " for " + std::string(key)};
}

// Copies the members out of a const value, moves them out of one handed over.
template <class Value>
MaybeError FillParams(Value& value, RawParams& params) {
  auto* object = std::get_if<JsonObject>(&value.data);
  if (object == nullptr)
    return Error{"cannot use " + std::string(KindText(value)) + " as the request parameters object"};
  // The constness of Value picks the branch at compile time, since members reached through a const
  // value cannot be moved from.
  auto take = [](auto& from, auto& to) {
    if constexpr (std::is_const_v<Value>) {
      to = from;
    } else {
      to = std::move(from);
    }
  };
  // Members are applied in order, so an error leaves the ones before it already in params.
  for (auto& m : *object) {
    auto& v = m.value;
    if (EqualFold(m.key, "query") || EqualFold(m.key, "operationName")) {
      std::string& target = EqualFold(m.key, "query") ? params.query : params.operation_name;
      // A null string is skipped, so the value of an earlier duplicate key stays, whereas a null
      // variables or extensions empties its target.
      if (v.IsNull()) continue;
      auto* s = std::get_if<std::string>(&v.data);
      if (s == nullptr) return Mismatch(v, m.key, "string");
      take(*s, target);
    } else if (EqualFold(m.key, "variables") || EqualFold(m.key, "extensions")) {
      JsonObject& target = EqualFold(m.key, "variables") ? params.variables : params.extensions;
      if (v.IsNull()) {
        target.clear();
        continue;
      }
      auto* o = std::get_if<JsonObject>(&v.data);
      if (o == nullptr) return Mismatch(v, m.key, "object");
      take(*o, target);
    }
  }
  return std::nullopt;
}

}  // namespace

MaybeError ParamsFromJson(const JsonValue& value, RawParams& params) { return FillParams(value, params); }

// A named rvalue reference is an lvalue, so Value is deduced as plain JsonValue and FillParams
// moves; the overload above deduces const JsonValue and copies.
MaybeError ParamsFromJson(JsonValue&& value, RawParams& params) { return FillParams(value, params); }

MaybeError DecodeParams(std::string_view body, RawParams& params) {
  JsonParseResult parsed = ParseJsonKeepingNumbers(body);
  if (parsed.error) return parsed.error;
  return ParamsFromJson(std::move(parsed.value), params);
}

// The pointer leads into pairs and is good while they are unchanged. Null means the name is
// absent; a name given without a value yields an empty string instead.
const std::string* QueryValues::First(std::string_view name) const {
  for (const auto& [k, v] : pairs) {
    if (k == name) return &v;
  }
  return nullptr;
}

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

MaybeError Unescape(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // "%41" gives 4 and 1, so 4 * 16 + 1 = 65, the letter "A". An escape cut off by the end of
      // the text gives -1 and fails, and the message shows what is left of it, such as "%4".
      int hi = i + 1 < s.size() ? Hex(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? Hex(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        std::string bad(s.substr(i, 3));
        return Error{"invalid URL escape \"" + bad + "\""};
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<QueryValues> ParseQueryString(std::string_view raw) {
  auto values = std::make_unique<QueryValues>();
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    // Tested on the raw piece before unescaping, so a semicolon written as "%3B" is accepted.
    if (piece.find(';') != std::string_view::npos)
      return Result<QueryValues>::Fail("invalid semicolon separator in query");
    if (piece.empty()) continue;
    // "a=1&b" yields ("a", "1") and ("b", ""): without "=" the whole piece is the name. Further
    // "=" characters stay in the value.
    size_t eq = piece.find('=');
    std::string key, value;
    if (MaybeError e = Unescape(piece.substr(0, eq), key)) return Result<QueryValues>::Fail(*e);
    if (eq != std::string_view::npos) {
      if (MaybeError e = Unescape(piece.substr(eq + 1), value)) return Result<QueryValues>::Fail(*e);
    }
    values->pairs.emplace_back(std::move(key), std::move(value));
  }
  return Result<QueryValues>::Ok(std::move(values));
}

const std::string* MediaType::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return &v;
  }
  return nullptr;
}

namespace {

// The upper bound rules out non-ASCII bytes as well, so such a byte ends a token.
bool IsTokenChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

void SkipSpace(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// The result may be empty, with s unmoved; ScanMediaType checks for that after each call.
std::string_view Token(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// Token characters are ASCII.
void AppendLower(std::string& out, std::string_view s) {
  for (char c : s) out += platform::encoding::AsciiLower(c);
}

// Reads a media type without copying: its type and subtype as written, and each parameter's
// name and value (a quoted value still escaped) to param, which may refuse it. False when the
// text is no media type or a parameter was refused.
template <class OnParam>
bool ScanMediaType(std::string_view s, std::string_view& main, std::string_view& sub, OnParam&& param) {
  SkipSpace(s);
  main = Token(s);
  if (main.empty() || s.empty() || s.front() != '/') {
    // A bare type without subtype is no media type.
    return false;
  }
  s.remove_prefix(1);
  sub = Token(s);
  if (sub.empty()) return false;
  for (;;) {
    SkipSpace(s);
    if (s.empty()) break;
    if (s.front() != ';') return false;
    s.remove_prefix(1);
    SkipSpace(s);
    if (s.empty()) break;  // a trailing ";" is tolerated
    std::string_view name = Token(s);
    if (name.empty() || s.empty() || s.front() != '=') return false;
    s.remove_prefix(1);
    std::string_view value;
    bool quoted = false;
    if (!s.empty() && s.front() == '"') {
      quoted = true;
      s.remove_prefix(1);
      // A backslash is stepped over together with the character after it, so an escaped quote does
      // not end the value. Reaching the end of the text means there was no closing quote.
      size_t n = 0;
      while (n < s.size() && s[n] != '"') n += s[n] == '\\' && n + 1 < s.size() ? 2 : 1;
      if (n >= s.size()) return false;  // not closed
      value = s.substr(0, n);
      s.remove_prefix(n + 1);
    } else {
      value = Token(s);
      // An unquoted value needs at least one character, while a quoted one may be empty.
      if (value.empty()) return false;
    }
    if (!param(name, value, quoted)) return false;
  }
  return true;
}

}  // namespace

std::optional<MediaType> ParseMediaType(std::string_view text) {
  MediaType mt;
  std::string_view main, sub;
  bool ok = ScanMediaType(text, main, sub, [&](std::string_view raw_name, std::string_view raw, bool quoted) {
    std::string name;
    AppendLower(name, raw_name);
    // Compared after lowering, so "Charset" counts as a repeat of "charset".
    if (mt.Param(name) != nullptr) return false;  // a repeated parameter
    std::string value;
    if (quoted) {
      value.reserve(raw.size());
      // Drops the backslashes that ScanMediaType left in a quoted value, keeping the character
      // after each.
      for (size_t i = 0; i < raw.size(); ++i) value += raw[i] == '\\' && i + 1 < raw.size() ? raw[++i] : raw[i];
    } else {
      value = raw;
    }
    mt.params.emplace_back(std::move(name), std::move(value));
    return true;
  });
  if (!ok) return std::nullopt;
  mt.type.reserve(main.size() + 1 + sub.size());
  AppendLower(mt.type, main);
  mt.type += '/';
  AppendLower(mt.type, sub);
  return mt;
}

bool MediaTypeIs(std::string_view text, std::string_view type) {
  // Parameters are only checked for repeats; beyond a few the full parse does it.
  constexpr size_t kNames = 8;
  std::string_view names[kNames];
  size_t n = 0;
  bool many = false;
  std::string_view main, sub;
  bool ok = ScanMediaType(text, main, sub, [&](std::string_view name, std::string_view, bool) {
    for (size_t i = 0; i < n; ++i) {
      if (EqualFold(names[i], name)) return false;
    }
    // A ninth distinct name does not fit. Stopping the scan makes ok false as well, so many has to
    // be tested before ok.
    if (n == kNames) {
      many = true;
      return false;
    }
    names[n++] = name;
    return true;
  });
  if (many) {
    std::optional<MediaType> mt = ParseMediaType(text);
    return mt && mt->type == type;
  }
  // The length is compared first, which keeps type[main.size()] in range. "Application/JSON"
  // against "application/json" gives 11 + 1 + 4 = 16 and matches whatever the letter case.
  return ok && type.size() == main.size() + 1 + sub.size() && type[main.size()] == '/' &&
         EqualFold(main, type.substr(0, main.size())) && EqualFold(sub, type.substr(main.size() + 1));
}

}  // namespace platform::graphql::transport
