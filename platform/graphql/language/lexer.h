#pragma once
// The GraphQL lexer: turns source text into tokens one at a time, skipping ignored tokens
// (white space, line terminators, commas, byte order marks and comments). Names and numbers are
// views into the source; a string token's value is decoded, and points into the source when the
// string has no escapes, else into the document's arena.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/graphql/error.h"
#include "platform/graphql/language/ast.h"

namespace platform::graphql {

enum class TokenKind : uint8_t {
  Sof,
  Eof,
  Bang,
  Dollar,
  Amp,
  ParenL,
  ParenR,
  Spread,
  Colon,
  Equals,
  At,
  BracketL,
  BracketR,
  BraceL,
  Pipe,
  BraceR,
  Name,
  Int,
  Float,
  String,
  BlockString,
};

// As the reference implementation names kinds in messages: "<EOF>", "\"{\"", "Name", ...
std::string_view TokenKindDesc(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::Sof;
  uint32_t start = 0;  // byte offsets
  uint32_t end = 0;
  uint32_t line = 1;       // from 1
  uint32_t column = 1;     // from 1, UTF-16 code units
  std::string_view value;  // Name, Int, Float: the text; String, BlockString: the decoded value
};

// "Name \"x\"", "\"{\"", "<EOF>": the token as messages describe it, its text shortened.
std::string TokenDesc(const Token& token);

class Lexer {
 public:
  // `arena` receives decoded string values; it must outlive the tokens. Lexing the document's
  // own source (arena.source()) is fastest: its padding allows reading blocks of bytes.
  Lexer(std::string_view source, ast::Document& arena);

  // Reads the next significant token into `out`. On a lexical error returns false and error()
  // holds the syntax error; the lexer must not be used further.
  bool Next(Token& out);
  const GraphQLError& error() const { return error_; }

 private:
  bool NextSlow(Token& out);
  bool Fail(uint32_t position, std::string message);
  Location At(uint32_t position) const;
  bool ReadNumber(uint32_t start, Token& out);
  bool ReadDigits(uint32_t& position);
  bool ReadString(uint32_t start, Token& out);
  bool ReadBlockString(uint32_t start, Token& out);
  bool ReadEscape(uint32_t position, std::string& value, uint32_t& size);
  std::string_view Store(const std::string& text);
  std::string PrintCodePointAt(uint32_t position) const;
  std::string SliceChars(uint32_t position, uint32_t units) const;
  void CountNonAscii(uint32_t bytes);

  std::string_view src_;
  ast::Document& arena_;
  bool padded_ = false;  // src_ is the document's own text, followed by zero padding
  uint32_t pos_ = 0;
  uint32_t line_ = 1;
  uint32_t line_start_ = 0;
  // Bytes on the current line (before pos_) beyond their UTF-16 length: columns count UTF-16
  // code units, as clients do.
  uint32_t line_adjust_ = 0;
  std::string scratch_;
  std::string lines_;
  GraphQLError error_;
};

namespace lexer_detail {

enum CharClass : uint8_t { kOther = 0, kNameStart = 1, kDigit = 2 };

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kNameStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kNameStart;
  t['_'] = kNameStart;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  return t;
}
inline constexpr std::array<uint8_t, 256> kClass = MakeClasses();

// Single-character punctuators: TokenKind + 1, or 0.
constexpr std::array<uint8_t, 256> MakePunctuators() {
  std::array<uint8_t, 256> t{};
  auto set = [&](char c, TokenKind k) { t[static_cast<unsigned char>(c)] = static_cast<uint8_t>(k) + 1; };
  set('!', TokenKind::Bang);
  set('$', TokenKind::Dollar);
  set('&', TokenKind::Amp);
  set('(', TokenKind::ParenL);
  set(')', TokenKind::ParenR);
  set(':', TokenKind::Colon);
  set('=', TokenKind::Equals);
  set('@', TokenKind::At);
  set('[', TokenKind::BracketL);
  set(']', TokenKind::BracketR);
  set('{', TokenKind::BraceL);
  set('|', TokenKind::Pipe);
  set('}', TokenKind::BraceR);
  return t;
}
inline constexpr std::array<uint8_t, 256> kPunctuator = MakePunctuators();

#if defined(__SSE2__)
// Bytes of `v` within [lo, hi], as a lane mask.
inline __m128i InRange(__m128i v, char lo, char hi) {
  __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(hi - lo))), t);
}

// The first index at or after `p` whose byte is not a name character. Reads whole 16-byte
// blocks, so the text must be followed by zero padding (zero ends every run).
inline uint32_t NameEnd(const char* s, uint32_t p) {
  for (;;) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
    __m128i letter = InRange(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
    __m128i digit = InRange(v, '0', '9');
    __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), under)));
    if (mask != 0xFFFF) return p + static_cast<uint32_t>(__builtin_ctz(~mask));
    p += 16;
  }
}

// The first index at or after `p` whose byte is not a space, tab or comma (same padding rule).
inline uint32_t BlankEnd(const char* s, uint32_t p) {
  for (;;) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
    __m128i blank =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8(','))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(blank));
    if (mask != 0xFFFF) return p + static_cast<uint32_t>(__builtin_ctz(~mask));
    p += 16;
  }
}
#endif

}  // namespace lexer_detail

void AppendUtf8(std::string& out, uint32_t code);

// The common tokens (names and punctuators after blanks and line feeds) on padded text, where
// reading one byte past the end is allowed and gives zero; everything else goes the long way.
inline bool Lexer::Next(Token& out) {
#if defined(__SSE2__)
  if (padded_) {
    const char* s = src_.data();
    uint32_t p = pos_;
    for (;;) {
      unsigned char c = static_cast<unsigned char>(s[p]);
      if (c == ' ' || c == ',' || c == '\t') {
        // Mostly a single blank between tokens; longer runs take the block scan.
        c = static_cast<unsigned char>(s[++p]);
        if (c == ' ' || c == ',' || c == '\t') {
          p = lexer_detail::BlankEnd(s, p + 1);
          c = static_cast<unsigned char>(s[p]);
        }
      }
      if (c == '\n') {
        ++p;
        ++line_;
        line_start_ = p;
        line_adjust_ = 0;
        p = lexer_detail::BlankEnd(s, p);  // the next line's indentation
        continue;
      }
      if (lexer_detail::kClass[c] == lexer_detail::kNameStart) {
        uint32_t end = lexer_detail::NameEnd(s, p + 1);
        out.kind = TokenKind::Name;
        out.start = p;
        out.end = end;
        out.line = line_;
        out.column = p - line_start_ - line_adjust_ + 1;
        out.value = std::string_view(s + p, end - p);
        pos_ = end;
        return true;
      }
      if (uint8_t k = lexer_detail::kPunctuator[c]) {
        out.kind = static_cast<TokenKind>(k - 1);
        out.start = p;
        out.end = p + 1;
        out.line = line_;
        out.column = p - line_start_ - line_adjust_ + 1;
        out.value = {};
        pos_ = p + 1;
        return true;
      }
      pos_ = p;
      break;
    }
  }
#endif
  return NextSlow(out);
}

}  // namespace platform::graphql
