#pragma once
// UTF-8, decoded one sequence at a time.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::encoding {

// Decodes the UTF-8 sequence at s[i] (i < s.size()) into `code`: returns its length (1-4), or 0
// when the bytes there are not valid UTF-8 (overlong, surrogate, truncated or past U+10FFFF).
// Inline: scanners call it for every byte that is not ASCII.
inline size_t DecodeRune(std::string_view s, size_t i, char32_t& code) {
  auto b = [&](size_t k) -> char32_t { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  const char32_t c = b(i);
  const size_t n = s.size() - i;
  if (c < 0x80) {
    code = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    if (n < 2 || !cont(i + 1)) return 0;
    code = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    code = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    code = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    if (code < 0x10000 || code > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

}  // namespace platform::encoding
