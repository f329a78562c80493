// Conversions from column values to Scan destinations, with the failure texts callers pass on.
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/log/log.h"
#include "platform/sql/values.h"

namespace platform::sql::detail {

namespace {

// Bytes takes the default. Null would too, but ToWhole and ToFloat return NullError before a type
// is named.
const char* TypeName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Int64: return "int64";
    case Value::Kind::Uint64: return "uint64";
    case Value::Kind::Float64: return "float64";
    case Value::Kind::Float32: return "float32";
    default: return "[]uint8";
  }
}

// Shortest form that reads back as the same number, exponent form outside [1e-4, 1e6).
std::string FormatShortest(double d, bool single) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision this gives the fewest digits that read back exactly. A Float32 is narrowed
  // first, or 0.1f would print as 0.10000000149011612.
  std::to_chars_result r =
      single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::scientific)
             : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits.push_back(ch);
  }
  int exp = 0;
  std::string_view exptext = sci.substr(e + 1);
  // from_chars accepts a minus but no plus, so with the plus of "e+03" left in, exp would stay 0.
  if (!exptext.empty() && exptext[0] == '+') exptext.remove_prefix(1);
  std::from_chars(exptext.data(), exptext.data() + exptext.size(), exp);
  int nd = static_cast<int>(digits.size());
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  // dp is how many digits stand before the point. 0.00012 has digits 12 and exp -4, so dp is -3
  // and three zeros follow "0."; 1500 has digits 15 and dp 4, so two zeros are appended; 1234.5
  // has dp 4 of 5 digits, so the point goes inside.
  int dp = exp + 1;
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    out += digits;
    out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(dp));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(dp));
  }
  return out;
}

// Null gives an empty string, the same as empty Bytes, so callers deal with Null before they come
// here.
std::string AsString(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Bytes: return v.bytes;
    case Value::Kind::Int64: return std::to_string(v.i);
    case Value::Kind::Uint64: return std::to_string(v.u);
    case Value::Kind::Float64: return FormatShortest(v.d, false);
    case Value::Kind::Float32: return FormatShortest(v.d, true);
    default: return {};
  }
}

// Reached only for destinations that cannot hold NULL; the std::optional overloads reset dest
// instead.
Error NullError(const char* kind) {
  return InternalError(std::string("converting NULL to ") + kind + " is unsupported");
}

Error ConvertError(const Value& v, const std::string& text, const char* kind, const char* why) {
  return InternalError(std::string("converting driver.Value type ") + TypeName(v) + " (" + platform::log::Quote(text) +
                       ") to a " + kind + ": " + why);
}

// Decimal whole number with an optional sign, nothing else; "invalid syntax" or
// "value out of range" otherwise (whichever a digit-by-digit reading meets first).
const char* ParseWhole(const std::string& s, int64_t min, int64_t max, int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return "invalid syntax";
  // Negating INT64_MIN would overflow, so one is added before the negation and again after it,
  // unsigned: the limit is then 2^63.
  uint64_t limit = neg ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
  uint64_t n = 0;
  for (; i < s.size(); ++i) {
    char ch = s[i];
    if (ch < '0' || ch > '9') return "invalid syntax";
    uint64_t digit = static_cast<uint64_t>(ch - '0');
    // Tests n * 10 + digit > limit without a product that could wrap. With limit 2147483647 and n
    // 214748364, digit 7 passes since (limit - 7) / 10 is 214748364, while digit 8 gives 214748363
    // and fails. A limit below 9 could make the subtraction wrap.
    if (n > (limit - digit) / 10) return "value out of range";
    n = n * 10 + digit;
  }
  // Negated while unsigned, so 2^63 becomes INT64_MIN without signed overflow. out is written only
  // here, so a failure leaves it as it was.
  out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return nullptr;
}

const char* ParseFloat(const std::string& s, double& out) {
  std::string_view t = s;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  // from_chars takes a minus of its own, so without this test "+-5" would pass.
  if (t.empty() || t[0] == '+' || t[0] == '-') return "invalid syntax";
  double v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ptr != t.data() + t.size()) return "invalid syntax";
  // from_chars reports overflow and underflow alike; strtod tells them apart. 1e400 becomes
  // infinity and fails, with out set to that infinity, while 1e-400 becomes zero and is accepted.
  if (ec == std::errc::result_out_of_range) {
    std::string copy(t);
    errno = 0;
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) {
      out = neg ? -v : v;
      return "value out of range";
    }
  } else if (ec != std::errc()) {
    return "invalid syntax";
  }
  out = neg ? -v : v;
  return nullptr;
}

MaybeError ToWhole(const Value& v, const char* kind, int64_t min, int64_t max, int64_t& out) {
  if (v.kind == Value::Kind::Null) return NullError(kind);
  if (v.kind == Value::Kind::Int64 && v.i >= min && v.i <= max) {
    out = v.i;
    return std::nullopt;
  }
  // An Int64 out of range comes here too, to get its failure text. A Float64 of 1500 converts, but
  // 1.5 and 1e6 (written "1e+06") fail with "invalid syntax".
  std::string text = AsString(v);
  if (const char* why = ParseWhole(text, min, max, out)) return ConvertError(v, text, kind, why);
  return std::nullopt;
}

MaybeError ToFloat(const Value& v, double& out) {
  if (v.kind == Value::Kind::Null) return NullError("float64");
  if (v.kind == Value::Kind::Float64) {
    out = v.d;
    return std::nullopt;
  }
  // Going through the shortest text makes a Float32 0.1f arrive as 0.1 and not as its widened
  // value.
  std::string text = AsString(v);
  if (const char* why = ParseFloat(text, out)) return ConvertError(v, text, "float64", why);
  return std::nullopt;
}

}  // namespace

MaybeError Convert(const Value& v, std::string& dest) {
  if (v.kind == Value::Kind::Null) return NullError("string");
  if (v.kind == Value::Kind::Bytes)
    dest = v.bytes;
  else
    dest = AsString(v);
  return std::nullopt;
}

MaybeError Convert(const Value& v, std::optional<std::string>& dest) {
  if (v.kind == Value::Kind::Null)
    dest.reset();
  else
    dest = AsString(v);
  return std::nullopt;
}

MaybeError Convert(const Value& v, int64_t& dest) { return ToWhole(v, "int64", INT64_MIN, INT64_MAX, dest); }

MaybeError Convert(const Value& v, std::optional<int64_t>& dest) {
  if (v.kind == Value::Kind::Null) {
    dest.reset();
    return std::nullopt;
  }
  // A local takes the result, so a failed conversion leaves dest unchanged.
  int64_t n = 0;
  if (MaybeError e = ToWhole(v, "int64", INT64_MIN, INT64_MAX, n)) return e;
  dest = n;
  return std::nullopt;
}

MaybeError Convert(const Value& v, int& dest) {
  int64_t n = 0;
  // The int limits are applied here, so the cast below loses nothing.
  if (MaybeError e = ToWhole(v, "int", INT_MIN, INT_MAX, n)) return e;
  dest = static_cast<int>(n);
  return std::nullopt;
}

MaybeError Convert(const Value& v, double& dest) { return ToFloat(v, dest); }

MaybeError Convert(const Value& v, std::optional<double>& dest) {
  if (v.kind == Value::Kind::Null) {
    dest.reset();
    return std::nullopt;
  }
  double d = 0;
  if (MaybeError e = ToFloat(v, d)) return e;
  dest = d;
  return std::nullopt;
}

// index counts from zero, as in ScanValues.
Error ScanError(size_t index, std::string_view name, const Error& cause) {
  return InternalError("sql: Scan error on column index " + std::to_string(index) + ", name " +
                       platform::log::Quote(name) + ": " + cause.message);
}

// ScanValues returns this before it converts anything, so no destination has changed.
Error DestinationCountError(size_t columns, size_t dests) {
  return InternalError("sql: expected " + std::to_string(columns) + " destination arguments in Scan, not " +
                       std::to_string(dests));
}

}  // namespace platform::sql::detail
