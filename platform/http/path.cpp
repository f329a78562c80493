/*
 * Takes request targets and query strings apart, and puts paths and header names into their
 * standard form. UnescapeInto does the percent decoding: SplitTarget runs it on the path with '+'
 * left alone, ParseQuery on keys and values with '+' read as a space. PathNeedsEscape decides for
 * both EscapePath and IsStandardEscaping, so what the first writes the second accepts. Nothing is
 * kept between calls.
 */
#include "platform/http/path.h"

#include "platform/log/log.h"

namespace platform::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether escaping a decoded path writes c as %XX.
bool PathNeedsEscape(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@': return false;
    default: return true;
  }
}

std::string EscapeErrorText(std::string_view rest) {
  if (rest.size() > 3) rest = rest.substr(0, 3);
  return "invalid URL escape " + platform::log::Quote(rest);
}

// Decodes s; on a malformed escape returns false and leaves its text in error.
bool UnescapeInto(std::string_view s, bool query_mode, std::string& out, std::string* error) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: for "%41" the test is 2 < 3, while "%4" gives 2 < 2 and so
      // -1, which fails below without a read past the end.
      int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (error) *error = EscapeErrorText(s.substr(i));
        return false;
      }
      // For "%41" this is 4 * 16 + 1 = 65, 'A'. Decoded bytes are not decoded again: "%2541"
      // becomes "%41".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && query_mode) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

bool IsTokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

}  // namespace

std::optional<std::string> Unescape(std::string_view s, bool query_mode) {
  std::string out;
  if (!UnescapeInto(s, query_mode, out, nullptr)) return std::nullopt;
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // The unsigned type matters: a signed 0xC3 would be negative and index kHex out of bounds. Here
  // it gives 12 and 3, "%C3".
  for (unsigned char c : path) {
    if (PathNeedsEscape(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// True when raw is exactly what EscapePath gives for its decoded form: every escape stands for a
// byte that needs one and uses upper-case digits, and no other byte needs one.
bool IsStandardEscaping(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '%') {
      if (i + 2 >= raw.size()) return false;
      char h = raw[i + 1], l = raw[i + 2];
      int hi = HexValue(h), lo = HexValue(l);
      if (hi < 0 || lo < 0) return false;
      if ((h >= 'a' && h <= 'f') || (l >= 'a' && l <= 'f')) return false;
      // "%2F" stands for '/', which EscapePath leaves bare, so it fails here; "%20" passes.
      if (!PathNeedsEscape(static_cast<unsigned char>(hi * 16 + lo))) return false;
      i += 2;
    } else if (PathNeedsEscape(c)) {
      return false;
    }
  }
  return true;
}

MaybeError SplitTarget(std::string_view target, std::string& raw_path, std::string& path, std::string& raw_query,
                       bool connect) {
  raw_query.clear();
  // A host target such as "host:443" would fail the absolute form's check for "//" after the
  // colon, so it is handled first.
  if (connect && !target.empty() && target.front() != '/') {
    raw_path.clear();
    path.clear();
    return std::nullopt;
  }
  if (target == "*") {
    raw_path = "*";
    path = "*";
    return std::nullopt;
  }
  std::string_view rest = target;
  if (rest.empty()) return platform::Error{"empty url"};
  if (rest.front() != '/') {
    // Absolute form: scheme ":" "//" authority path.
    size_t i = 0;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(rest[0])) return platform::Error{"invalid URI for request"};
    while (i < rest.size() && (alpha(rest[i]) || (rest[i] >= '0' && rest[i] <= '9') || rest[i] == '+' ||
                               rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    if (i >= rest.size() || rest[i] != ':') return platform::Error{"invalid URI for request"};
    rest.remove_prefix(i + 1);
    if (rest.substr(0, 2) != "//") return platform::Error{"invalid URI for request"};
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // The query is cut off before decoding, so an escaped "%3F" stays part of the path.
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  raw_path.assign(rest);
  std::string error;
  if (!UnescapeInto(rest, false, path, &error)) return platform::Error{std::move(error)};
  return std::nullopt;
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    // One byte outside the token set gives the name back as received, without the letters already
    // changed in out.
    if (!IsTokenByte(static_cast<unsigned char>(c))) return std::string(name);
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    // Only '-' starts a new word: "x-request-ID" becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

// The result views a string in items, so it holds only until that string or the vector changes. A
// key with an empty value reads like an absent one; Has tells them apart.
std::string_view QueryValues::Get(std::string_view key) const {
  for (const auto& [k, v] : items) {
    if (k == key) return v;
  }
  return {};
}

bool QueryValues::Has(std::string_view key) const {
  for (const auto& kv : items) {
    if (kv.first == key) return true;
  }
  return false;
}

// Appends to out.items without clearing it, and goes on after a bad pair: "a=1&&b=%zz&d" adds
// ("a", "1") and ("d", "") and returns an error for "%zz".
MaybeError ParseQuery(std::string_view raw, QueryValues& out) {
  MaybeError err;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      err = platform::Error{"invalid semicolon separator in query"};
      continue;
    }
    if (pair.empty()) continue;
    // The first '=' splits, so "a=b=c" has the value "b=c". Decoding comes after splitting, which
    // keeps an escaped '&' or '=' as data.
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    std::string key, value, text;
    if (!UnescapeInto(k, true, key, &text) || !UnescapeInto(v, true, value, &text)) {
      if (!err) err = platform::Error{std::move(text)};
      continue;
    }
    out.items.emplace_back(std::move(key), std::move(value));
  }
  return err;
}

}  // namespace platform::http
