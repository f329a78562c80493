#pragma once
// The GraphQL lexer: turns source text into tokens one at a time, skipping ignored tokens
// (white space, line terminators, commas, byte order marks and comments). Names and numbers are
// views into the source; a string token's value is decoded, and points into the source when the
// string has no escapes, else into the document's arena.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  uint32_t line = 1;    // from 1
  uint32_t column = 1;  // from 1, UTF-16 code units
  std::string_view value;  // Name, Int, Float: the text; String, BlockString: the decoded value
};

// "Name \"x\"", "\"{\"", "<EOF>": the token as messages describe it.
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

// Decodes the UTF-8 sequence at s[i]: returns its length (1-4) and sets `code`, or 0 when the
// bytes are not valid UTF-8 (overlong, surrogate, truncated or out of range).
uint32_t DecodeUtf8(std::string_view s, size_t i, uint32_t& code);
void AppendUtf8(std::string& out, uint32_t code);

}  // namespace platform::graphql
