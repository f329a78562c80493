#include "pkg/config/table.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace pkg::config {

namespace {

constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Pred>
bool AllOf(std::string_view s, Pred pred) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool IsCoreFloat(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_start = i;
  while (i < n && IsDigit(s[i])) ++i;
  bool int_digits = i > int_start;
  if (i < n && s[i] == '.') {
    ++i;
    size_t frac_start = i;
    while (i < n && IsDigit(s[i])) ++i;
    if (!int_digits && i == frac_start) return false;
  } else if (!int_digits) {
    return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_start = i;
    while (i < n && IsDigit(s[i])) ++i;
    if (i == exp_start) return false;
  }
  return i == n;
}

// Called only on text that IsCoreFloat accepted, so the syntax is known to be good.
double ParseFloat(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (ec == std::errc::result_out_of_range || ptr != body.data() + body.size()) {
    // from_chars leaves the value alone on overflow and underflow; strtod gives inf or 0.
    std::string copy(body);
    d = std::strtod(copy.c_str(), nullptr);
  }
  return negative ? -d : d;
}

Value FromUnsigned(uint64_t v) {
  if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value(static_cast<int64_t>(v));
  return Value(v);
}

std::optional<uint64_t> ParseUnsigned(std::string_view digits, int base) {
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

bool IsNullWord(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Applies an explicit core tag to a scalar; nullopt when the scalar does not fit the tag.
std::optional<Value> ResolveTagged(std::string_view tag, const std::string& scalar) {
  if (tag == kTagStr) return Value(scalar);
  if (tag == kTagNull) return Value();
  Value v = ResolvePlain(scalar);
  if (tag == kTagBool) {
    if (std::holds_alternative<bool>(v)) return v;
  } else if (tag == kTagInt) {
    if (std::holds_alternative<int64_t>(v) || std::holds_alternative<uint64_t>(v)) return v;
  } else if (tag == kTagFloat) {
    if (std::holds_alternative<double>(v)) return v;
    if (auto* i = std::get_if<int64_t>(&v)) return Value(static_cast<double>(*i));
    if (auto* u = std::get_if<uint64_t>(&v)) return Value(static_cast<double>(*u));
  } else {
    return v;  // a local tag says nothing about the type: type it by its text
  }
  return std::nullopt;
}

}  // namespace

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAsciiChar(c);
  return out;
}

Value ResolvePlain(std::string_view s) {
  if (IsNullWord(s)) return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);

  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    bool hex = s[1] == 'x';
    std::string_view digits = s.substr(2);
    if (AllOf(digits, hex ? IsHex : IsOctal)) {
      if (auto v = ParseUnsigned(digits, hex ? 16 : 8)) return FromUnsigned(*v);
      return Value(std::string(s));  // too large for any whole number: keep the text
    }
    return Value(std::string(s));
  }

  std::string_view unsigned_part = s;
  bool negative = false;
  if (!unsigned_part.empty() && (unsigned_part[0] == '-' || unsigned_part[0] == '+')) {
    negative = unsigned_part[0] == '-';
    unsigned_part.remove_prefix(1);
  }
  if (AllOf(unsigned_part, IsDigit)) {
    if (auto v = ParseUnsigned(unsigned_part, 10)) {
      if (!negative) return FromUnsigned(*v);
      if (*v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value(-static_cast<int64_t>(*v));
      if (*v == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
        return Value(std::numeric_limits<int64_t>::min());
    }
    return Value(ParseFloat(s));  // beyond the whole-number range: a floating number
  }

  if (IsCoreFloat(s)) return Value(ParseFloat(s));
  std::string_view body = s;
  bool signed_inf = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    signed_inf = true;
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return Value(s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  if (!signed_inf && (s == ".nan" || s == ".NaN" || s == ".NAN")) {
    return Value(std::numeric_limits<double>::quiet_NaN());
  }
  return Value(std::string(s));
}

platform::Result<Table> ParseTable(std::string_view yaml) {
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    if (!root.IsMap()) return platform::Result<Table>::Fail("config: the top level of the file is not a mapping");
    auto table = std::make_unique<Table>();
    for (const auto& entry : root) {
      const YAML::Node& key = entry.first;
      const YAML::Node& value = entry.second;
      if (!key.IsScalar()) continue;
      Value v;
      if (value.IsScalar()) {
        const std::string& tag = value.Tag();
        if (tag == "!") {
          v = Value(value.Scalar());  // quoted or block scalar: always text
        } else if (tag.empty() || tag == "?") {
          v = ResolvePlain(value.Scalar());
        } else if (auto tagged = ResolveTagged(tag, value.Scalar())) {
          v = std::move(*tagged);
        } else {
          return platform::Result<Table>::Fail("config: the value of " + key.Scalar() + " does not match its tag " +
                                               tag);
        }
      }
      (*table)[LowerAscii(key.Scalar())] = std::move(v);
    }
    return platform::Result<Table>::Ok(std::move(table));
  } catch (const YAML::Exception& e) {
    // "error at line 19, column 1: illegal map value", without the library's name before it.
    std::string_view what = e.what();
    if (what.starts_with("yaml-cpp: ")) what.remove_prefix(std::string_view("yaml-cpp: ").size());
    return platform::Result<Table>::Fail("config: " + std::string(what));
  }
}

std::string TextOf(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(double v) const {
      if (std::isnan(v)) return "NaN";
      if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
      // Fixed notation with the fewest digits that read back as the same number; the longest
      // case (the smallest subnormal) needs about 330 characters.
      char buf[400];
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
      if (ec != std::errc()) return {};
      return std::string(buf, ptr);
    }
  };
  return std::visit(Visitor{}, value);
}

int64_t IntOf(const Value& value) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Visitor {
    int64_t operator()(std::monostate) const { return 0; }
    int64_t operator()(const std::string& s) const { return ParseWholeText(s).value_or(0); }
    int64_t operator()(int64_t v) const { return v; }
    int64_t operator()(uint64_t v) const { return v > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(v); }
    int64_t operator()(bool v) const { return v ? 1 : 0; }
    int64_t operator()(double v) const {
      if (std::isnan(v)) return 0;
      if (v >= 9223372036854775808.0) return kMax;
      if (v < -9223372036854775808.0) return kMin;
      return static_cast<int64_t>(v);  // truncates toward zero
    }
  };
  return std::visit(Visitor{}, value);
}

std::optional<int64_t> ParseWholeText(std::string_view text) {
  if (size_t dot = text.find('.'); dot != std::string_view::npos) {
    std::string_view fraction = text.substr(dot + 1);
    if (!AllOf(fraction, [](char c) { return c == '0'; })) return std::nullopt;
    text = text.substr(0, dot);
  }
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
        base = 16;
        text.remove_prefix(2);
        break;
      case 'o':
      case 'O':
        base = 8;
        text.remove_prefix(2);
        break;
      case 'b':
      case 'B':
        base = 2;
        text.remove_prefix(2);
        break;
      default:
        base = 8;
        text.remove_prefix(1);
        break;
    }
  }
  if (text.empty()) return std::nullopt;
  auto magnitude = ParseUnsigned(text, base);
  if (!magnitude) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative) {
    if (*magnitude > kMax) return std::nullopt;
    return static_cast<int64_t>(*magnitude);
  }
  if (*magnitude > kMax + 1) return std::nullopt;
  if (*magnitude == kMax + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(*magnitude);
}

}  // namespace pkg::config
