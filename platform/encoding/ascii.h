#pragma once
// ASCII letter case for protocol text (header values, media types, codings, JSON keys): only A-Z
// and a-z are folded, whatever the locale, and nothing is read past either operand's end.
#include <cstddef>
#include <string_view>

namespace platform::encoding {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a and b are the same text but for ASCII letter case.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Whether s starts with prefix but for ASCII letter case.
constexpr bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

}  // namespace platform::encoding
