/*
 * Scans GraphQL text into tokens wherever the inline Next in the header gives up: comments,
 * numbers, strings, spreads, carriage returns, errors and end of input, and every token when the
 * text is unpadded or SSE2 is absent. NextSlow skips ignored bytes, records where the token
 * starts, then finishes it or hands over to ReadNumber, ReadString or ReadBlockString. They share
 * pos_, line_, line_start_ and line_adjust_, which must be kept current as bytes are passed,
 * because At derives error columns from them. Decoded text is built in scratch_ and copied into
 * the arena by Store. Failures are recorded by Fail and travel up as false.
 */
#include "platform/graphql/language/lexer.h"

#include <array>
#include <cstring>

#include "platform/encoding/shorten.h"
#include "platform/encoding/utf8.h"

namespace platform::graphql {

namespace {

using lexer_detail::kClass;
using lexer_detail::kNameStart;
using lexer_detail::kOther;
#if defined(__SSE2__)
using lexer_detail::BlankEnd;
using lexer_detail::NameEnd;
#endif

// The readers' at() helpers give -1 past the end of the source; the c >= 0 test keeps that from
// indexing the table.
inline bool IsNameStart(int c) { return c >= 0 && kClass[c] == kNameStart; }
// Letters, underscore and digits all have a class other than kOther, so one comparison covers
// them.
inline bool IsNameContinue(int c) { return c >= 0 && kClass[c] != kOther; }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything that is not a hex digit, including the -1 that stands for end of input, so
// callers need no separate bounds check.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Excludes the surrogates D800 to DFFF. The signed 64-bit parameter lets a failed read of -1 be
// rejected here too.
inline bool IsScalarValue(int64_t c) { return (c >= 0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0x10FFFF); }

// Prints at least four digits and up to six: the two highest are dropped while they are leading
// zeros. 0x41 gives "0041" and 0x1F600 gives "1F600".
std::string Hex4(uint32_t code) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    int d = (code >> shift) & 0xF;
    if (d != 0 || started || shift < 16) {
      s += kHex[d];
      started = true;
    }
  }
  return s;
}

}  // namespace

// Does not validate: callers must pass a scalar value. 0x20AC takes the three-byte branch and
// becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string_view TokenKindDesc(TokenKind kind) {
  switch (kind) {
    case TokenKind::Sof: return "<SOF>";
    case TokenKind::Eof: return "<EOF>";
    case TokenKind::Bang: return "\"!\"";
    case TokenKind::Dollar: return "\"$\"";
    case TokenKind::Amp: return "\"&\"";
    case TokenKind::ParenL: return "\"(\"";
    case TokenKind::ParenR: return "\")\"";
    case TokenKind::Spread: return "\"...\"";
    case TokenKind::Colon: return "\":\"";
    case TokenKind::Equals: return "\"=\"";
    case TokenKind::At: return "\"@\"";
    case TokenKind::BracketL: return "\"[\"";
    case TokenKind::BracketR: return "\"]\"";
    case TokenKind::BraceL: return "\"{\"";
    case TokenKind::Pipe: return "\"|\"";
    case TokenKind::BraceR: return "\"}\"";
    case TokenKind::Name: return "Name";
    case TokenKind::Int: return "Int";
    case TokenKind::Float: return "Float";
    case TokenKind::String: return "String";
    case TokenKind::BlockString: return "BlockString";
  }
  return "?";
}

std::string TokenDesc(const Token& token) {
  std::string s(TokenKindDesc(token.kind));
  // Relies on the enum order: Name and the kinds after it carry text, while those before it are
  // fully described by their kind.
  if (token.kind >= TokenKind::Name) {
    s += " \"";
    s += encoding::Shorten(token.value);
    s += '"';
  }
  return s;
}

// Padding is recognised by identity, not content: the view must have the same address and length
// as the arena's own source. An equal copy elsewhere, or a part of the source, is lexed with
// bounds checks instead.
Lexer::Lexer(std::string_view source, ast::Document& arena)
    : src_(source),
      arena_(arena),
      padded_(source.data() == arena.source().data() && source.size() == arena.source().size()) {}

// Valid only for a position on the current line, with the non-ASCII characters before it already
// counted. In the line "é" x, the x is at byte 5 and line_adjust_ is 1, so its column is 5 - 0 - 1
// + 1 = 5.
Location Lexer::At(uint32_t position) const { return Location{line_, position - line_start_ - line_adjust_ + 1}; }

// Returns false so that callers can return its result directly. The location is computed here, so
// the line state must still describe the line that holds `position`.
bool Lexer::Fail(uint32_t position, std::string message) {
  error_ = GraphQLError("Syntax Error: " + message, {At(position)});
  error_.WithCode(kCodeParseFailed);
  return false;
}

// Takes the length of a multi-byte character. Two bytes are one UTF-16 unit (surplus 1), three are
// one unit (surplus 2), and four are a surrogate pair (surplus 2).
void Lexer::CountNonAscii(uint32_t bytes) { line_adjust_ += bytes == 4 ? 2 : bytes - 1; }

std::string Lexer::PrintCodePointAt(uint32_t position) const {
  if (position >= src_.size()) return "<EOF>";
  char32_t code = 0;
  uint32_t n = static_cast<uint32_t>(encoding::DecodeRune(src_, position, code));
  if (n == 0) {
    // Not UTF-8 at all: name the byte.
    return "0x" + Hex4(static_cast<unsigned char>(src_[position])).substr(2);
  }
  // Printable ASCII is shown as itself in double quotes, except the double quote, which is put in
  // single quotes to stay readable. Other characters are shown by code point.
  if (code >= 0x20 && code <= 0x7E) {
    char c = static_cast<char>(code);
    if (c == '"') return "'\"'";
    return std::string("\"") + c + "\"";
  }
  return "U+" + Hex4(code);
}

// Up to `units` UTF-16 code units of source from `position`, never splitting a character.
std::string Lexer::SliceChars(uint32_t position, uint32_t units) const {
  size_t i = position;
  uint32_t taken = 0;
  while (i < src_.size() && taken < units) {
    char32_t code = 0;
    uint32_t n = static_cast<uint32_t>(encoding::DecodeRune(src_, i, code));
    // A byte that does not decode is taken as one character, so the loop still advances on
    // malformed text.
    if (n == 0) n = 1;
    taken += n == 4 ? 2 : 1;
    i += n;
  }
  return std::string(src_.substr(position, i - position));
}

// The copy is needed because scratch_ is cleared for the next string, while token values must stay
// valid. Empty text gives an empty view without touching the arena.
std::string_view Lexer::Store(const std::string& text) {
  if (text.empty()) return {};
  char* p = static_cast<char*>(arena_.Allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return std::string_view(p, text.size());
}

// Starts from pos_, which Next may have moved past blanks and line feeds. It repeats the handling
// of names and punctuators because unpadded text comes straight here.
bool Lexer::NextSlow(Token& out) {
  const uint32_t size = static_cast<uint32_t>(src_.size());
  const char* s = src_.data();
  uint32_t p = pos_;
  unsigned char c = 0;
  // Ignored tokens first, in a tight loop: documents are mostly indentation.
  for (;;) {
    while (p < size) {
      c = static_cast<unsigned char>(s[p]);
      if (c == ' ' || c == ',' || c == '\t') {
#if defined(__SSE2__)
        p = padded_ ? BlankEnd(s, p + 1) : p + 1;
#else
        ++p;
#endif
      } else if (c == '\n') {
        ++p;
        ++line_;
        line_start_ = p;
        line_adjust_ = 0;
      } else if (c == '\r') {
        // CR LF counts as one line terminator; a lone CR also ends a line.
        p += (p + 1 < size && s[p + 1] == '\n') ? 2 : 1;
        ++line_;
        line_start_ = p;
        line_adjust_ = 0;
      } else {
        break;
      }
    }
    if (p >= size) {
      // pos_ stays at the end, so a further call yields Eof again.
      pos_ = p;
      out.kind = TokenKind::Eof;
      out.start = out.end = size;
      out.line = line_;
      out.column = size - line_start_ - line_adjust_ + 1;
      out.value = {};
      return true;
    }
    if (c == '#') {
      // The scan stops before the line terminator, leaving it to the loop above so that the line
      // count is advanced in one place.
      uint32_t i = p + 1;
      while (i < size) {
        unsigned char d = static_cast<unsigned char>(s[i]);
        if (d == '\n' || d == '\r') break;
        if (d < 0x80) {
          ++i;
          continue;
        }
        char32_t code = 0;
        uint32_t n = static_cast<uint32_t>(encoding::DecodeRune(src_, i, code));
        if (n == 0) break;  // the comment ends here; the byte is then refused below
        // The end of input, or a refused byte, may still be reported on this line, so its column
        // must account for the comment's characters.
        CountNonAscii(n);
        i += n;
      }
      p = i;
      continue;
    }
    // A byte order mark is ignored like white space.
    if (c == 0xEF && p + 2 < size && static_cast<unsigned char>(s[p + 1]) == 0xBB &&
        static_cast<unsigned char>(s[p + 2]) == 0xBF) {
      p += 3;
      // The mark occupies one column: a brace right after it at the start of the text is at byte 3
      // and column 3 - 0 - 2 + 1 = 2.
      CountNonAscii(3);
      continue;
    }
    break;
  }
  // Start, line and column are fixed before any reader runs: ReadString and ReadNumber do not set
  // them, and ReadString changes line_adjust_ as it goes.
  pos_ = p;
  out.start = p;
  out.line = line_;
  out.column = p - line_start_ - line_adjust_ + 1;
  out.value = {};
  if (IsNameStart(c)) {
    uint32_t i = p + 1;
#if defined(__SSE2__)
    if (padded_) {
      i = NameEnd(s, i);
    } else {
      while (i < size && IsNameContinue(static_cast<unsigned char>(s[i]))) ++i;
    }
#else
    while (i < size && IsNameContinue(static_cast<unsigned char>(s[i]))) ++i;
#endif
    out.kind = TokenKind::Name;
    out.end = pos_ = i;
    out.value = std::string_view(s + p, i - p);
    return true;
  }
  TokenKind punct;
  switch (c) {
    case '!': punct = TokenKind::Bang; break;
    case '$': punct = TokenKind::Dollar; break;
    case '&': punct = TokenKind::Amp; break;
    case '(': punct = TokenKind::ParenL; break;
    case ')': punct = TokenKind::ParenR; break;
    case ':': punct = TokenKind::Colon; break;
    case '=': punct = TokenKind::Equals; break;
    case '@': punct = TokenKind::At; break;
    case '[': punct = TokenKind::BracketL; break;
    case ']': punct = TokenKind::BracketR; break;
    case '{': punct = TokenKind::BraceL; break;
    case '|': punct = TokenKind::Pipe; break;
    case '}': punct = TokenKind::BraceR; break;
    case '.':
      // Two dots at the end of the source fail the bounds test and are refused like a single dot.
      if (p + 2 < size && s[p + 1] == '.' && s[p + 2] == '.') {
        out.kind = TokenKind::Spread;
        out.end = pos_ = p + 3;
        return true;
      }
      return Fail(p, "Unexpected character: \".\".");
    case '"':
      // Three quotes must be tested first. With only two, ReadString sees the second as the
      // closing quote and yields an empty string.
      if (p + 2 < size && s[p + 1] == '"' && s[p + 2] == '"') return ReadBlockString(p, out);
      return ReadString(p, out);
    case '\'': return Fail(p, "Unexpected single quote character ('), did you mean to use a double quote (\")?");
    default: {
      if (IsDigit(c) || c == '-') return ReadNumber(p, out);
      char32_t code = 0;
      // "Invalid" is for bytes that do not decode as UTF-8, "Unexpected" for real characters that
      // cannot begin a token.
      if (encoding::DecodeRune(src_, p, code) == 0) return Fail(p, "Invalid character: " + PrintCodePointAt(p) + ".");
      return Fail(p, "Unexpected character: " + PrintCodePointAt(p) + ".");
    }
  }
  out.kind = punct;
  out.end = pos_ = p + 1;
  return true;
}

// Requires at least one digit and leaves `position` after the last one; on failure it stays at the
// offending byte, where the error is placed.
bool Lexer::ReadDigits(uint32_t& position) {
  if (position >= src_.size() || !IsDigit(src_[position])) {
    return Fail(position, "Invalid number, expected digit but got: " + PrintCodePointAt(position) + ".");
  }
  ++position;
  while (position < src_.size() && IsDigit(src_[position])) ++position;
  return true;
}

// Checks the form only; the value remains source text and is not converted. -0 is an Int, -1.5e+3
// is a Float, and 01, 1. and a bare minus are refused.
bool Lexer::ReadNumber(uint32_t start, Token& out) {
  const uint32_t size = static_cast<uint32_t>(src_.size());
  auto at = [&](uint32_t i) -> int { return i < size ? static_cast<unsigned char>(src_[i]) : -1; };
  uint32_t p = start;
  bool is_float = false;
  if (at(p) == '-') ++p;
  if (at(p) == '0') {
    ++p;
    if (IsDigit(at(p))) {
      return Fail(p, "Invalid number, unexpected digit after 0: " + PrintCodePointAt(p) + ".");
    }
  } else if (!ReadDigits(p)) {
    return false;
  }
  if (at(p) == '.') {
    is_float = true;
    ++p;
    if (!ReadDigits(p)) return false;
  }
  if (at(p) == 'e' || at(p) == 'E') {
    is_float = true;
    ++p;
    if (at(p) == '+' || at(p) == '-') ++p;
    if (!ReadDigits(p)) return false;
  }
  // A number may not run straight into a name or another dot, so 0xF fails at the x and 1.2.3 at
  // the second dot rather than splitting into two tokens.
  if (at(p) == '.' || IsNameStart(at(p))) {
    return Fail(p, "Invalid number, expected digit but got: " + PrintCodePointAt(p) + ".");
  }
  out.kind = is_float ? TokenKind::Float : TokenKind::Int;
  out.end = pos_ = p;
  out.value = src_.substr(start, p - start);
  return true;
}

// Resolves the escape at `position` (a backslash) into `value`; `size` gets its length in bytes.
bool Lexer::ReadEscape(uint32_t position, std::string& value, uint32_t& size) {
  const uint32_t n = static_cast<uint32_t>(src_.size());
  auto at = [&](uint32_t i) -> int { return i < n ? static_cast<unsigned char>(src_[i]) : -1; };
  int c = at(position + 1);
  if (c == 'u' && at(position + 2) == '{') {
    int64_t point = 0;
    uint32_t k = 3;
    while (k < 12) {
      int d = at(position + k++);
      if (d == '}') {
        if (k < 5 || !IsScalarValue(point)) break;
        AppendUtf8(value, static_cast<uint32_t>(point));
        size = k;
        return true;
      }
      int h = HexValue(d);
      if (h < 0) break;
      point = (point << 4) | h;
      if (point > 0x7FFFFFFF) break;  // as a signed 32-bit value would overflow
    }
    // k includes the byte that caused the failure, so the message quotes up to and including it.
    return Fail(position, "Invalid Unicode escape sequence: \"" + SliceChars(position, k) + "\".");
  }
  if (c == 'u') {
    // Reads exactly four hex digits. The -1 for a bad or missing digit fails both the scalar and
    // the surrogate tests below.
    auto read4 = [&](uint32_t i) -> int64_t {
      int64_t v = 0;
      for (uint32_t j = 0; j < 4; ++j) {
        int h = HexValue(at(i + j));
        if (h < 0) return -1;
        v = (v << 4) | h;
      }
      return v;
    };
    int64_t code = read4(position + 2);
    if (IsScalarValue(code)) {
      AppendUtf8(value, static_cast<uint32_t>(code));
      size = 6;
      return true;
    }
    // A surrogate pair written as two escapes, but only when it forms a valid pair.
    if (code >= 0xD800 && code <= 0xDBFF && at(position + 6) == '\\' && at(position + 7) == 'u') {
      int64_t trail = read4(position + 8);
      if (trail >= 0xDC00 && trail <= 0xDFFF) {
        AppendUtf8(value, static_cast<uint32_t>(0x10000 + ((code - 0xD800) << 10) + (trail - 0xDC00)));
        size = 12;
        return true;
      }
    }
    // Reached for bad digits and for surrogates without a valid partner.
    return Fail(position, "Invalid Unicode escape sequence: \"" + SliceChars(position, 6) + "\".");
  }
  char decoded;
  switch (c) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    default: return Fail(position, "Invalid character escape sequence: \"" + SliceChars(position, 2) + "\".");
  }
  value += decoded;
  size = 2;
  return true;
}

bool Lexer::ReadString(uint32_t start, Token& out) {
  const uint32_t size = static_cast<uint32_t>(src_.size());
  const char* s = src_.data();
  uint32_t p = start + 1;
  // chunk marks the first source byte not yet copied to scratch_. Plain runs are copied in one
  // piece, when an escape or the closing quote is met.
  uint32_t chunk = p;
  bool escaped = false;
  scratch_.clear();
  while (p < size) {
    unsigned char c = static_cast<unsigned char>(s[p]);
    if (c == '"') {
      out.kind = TokenKind::String;
      out.end = pos_ = p + 1;
      // Without escapes the source text already is the value, so nothing is copied.
      if (!escaped) {
        out.value = src_.substr(start + 1, p - start - 1);
      } else {
        scratch_.append(s + chunk, p - chunk);
        out.value = Store(scratch_);
      }
      return true;
    }
    if (c == '\\') {
      // The pending run must go in before ReadEscape appends the decoded character, or the text
      // would come out of order.
      scratch_.append(s + chunk, p - chunk);
      escaped = true;
      uint32_t len = 0;
      if (!ReadEscape(p, scratch_, len)) return false;
      // Stepping over the whole escape keeps the quote in \" from being taken as the end of the
      // string.
      p += len;
      chunk = p;
      continue;
    }
    // A raw line break cannot occur in this kind of string; p stays on it, so the error points to
    // the end of the line.
    if (c == '\n' || c == '\r') break;
    if (c < 0x80) {
      ++p;
      continue;
    }
    char32_t code = 0;
    uint32_t n = static_cast<uint32_t>(encoding::DecodeRune(src_, p, code));
    if (n == 0) return Fail(p, "Invalid character within String: " + PrintCodePointAt(p) + ".");
    CountNonAscii(n);
    p += n;
  }
  return Fail(p, "Unterminated string.");
}

namespace {

// A tab counts as one, like a space. A result equal to the line's length means the line is blank.
uint32_t LeadingWhitespace(std::string_view line) {
  uint32_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

}  // namespace

// Works in two stages: the scan gathers raw lines in lines_ until the closing quotes, then two
// passes over them measure and strip the indentation into scratch_.
bool Lexer::ReadBlockString(uint32_t start, Token& out) {
  const uint32_t size = static_cast<uint32_t>(src_.size());
  const char* s = src_.data();
  uint32_t p = start + 3;
  uint32_t chunk = p;
  // The raw lines (with \""" resolved) go into lines_, separated by '\n'.
  lines_.clear();
  // Saved before the scan, since each line break inside the string moves line_ and line_start_ on.
  const uint32_t token_line = line_;
  const uint32_t token_column = p - 3 - line_start_ - line_adjust_ + 1;
  while (p < size) {
    unsigned char c = static_cast<unsigned char>(s[p]);
    if (c == '"' && p + 2 < size && s[p + 1] == '"' && s[p + 2] == '"') {
      lines_.append(s + chunk, p - chunk);
      out.kind = TokenKind::BlockString;
      out.start = start;
      out.end = pos_ = p + 3;
      out.line = token_line;
      out.column = token_column;
      // Indentation rules of the October 2021 BlockStringValue().
      std::string_view all(lines_);
      // For the lines "", "    a", "", "      b" and "  ", common becomes 4, the first non-empty
      // index is 1 and the last is 3, so the value is "a", an empty line, then "  b".
      uint32_t common = UINT32_MAX;
      int64_t first_non_empty = -1, last_non_empty = -1;
      {
        size_t b = 0;
        for (int64_t i = 0;; ++i) {
          size_t e = all.find('\n', b);
          std::string_view line = all.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
          uint32_t indent = LeadingWhitespace(line);
          // Blank lines neither lower the common indent nor extend the range that is kept.
          if (indent != line.size()) {
            if (first_non_empty < 0) first_non_empty = i;
            last_non_empty = i;
            // The first line follows the opening quotes directly, so its indentation says nothing
            // about the block's and is left in place.
            if (i != 0 && indent < common) common = indent;
          }
          if (e == std::string_view::npos) break;
          b = e + 1;
        }
      }
      scratch_.clear();
      // When all lines are blank, scratch_ stays empty and so does the value.
      if (first_non_empty >= 0) {
        size_t b = 0;
        bool first_out = true;
        for (int64_t i = 0;; ++i) {
          size_t e = all.find('\n', b);
          std::string_view line = all.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
          if (i >= first_non_empty && i <= last_non_empty) {
            if (!first_out) scratch_ += '\n';
            first_out = false;
            // A blank line inside the kept range can be shorter than the common indent; without
            // the clamp substr would throw.
            if (i != 0) line = line.substr(std::min<size_t>(common, line.size()));
            scratch_.append(line);
          }
          if (e == std::string_view::npos || i >= last_non_empty) break;
          b = e + 1;
        }
      }
      out.value = Store(scratch_);
      return true;
    }
    // This is the only escape here: any other backslash is ordinary text, so \n stays two
    // characters. Skipping all four bytes keeps the quotes from closing the string.
    if (c == '\\' && p + 3 < size && s[p + 1] == '"' && s[p + 2] == '"' && s[p + 3] == '"') {
      lines_.append(s + chunk, p - chunk);
      chunk = p + 1;  // keep the quotes, drop the backslash
      p += 4;
      continue;
    }
    if (c == '\n' || c == '\r') {
      lines_.append(s + chunk, p - chunk);
      // CR and CR LF are stored as a line feed too, which lets the passes above split on one
      // character.
      lines_ += '\n';
      p += (c == '\r' && p + 1 < size && s[p + 1] == '\n') ? 2 : 1;
      chunk = p;
      // Tokens after the string, and errors within it, are located from this state.
      ++line_;
      line_start_ = p;
      line_adjust_ = 0;
      continue;
    }
    if (c < 0x80) {
      ++p;
      continue;
    }
    char32_t code = 0;
    uint32_t n = static_cast<uint32_t>(encoding::DecodeRune(src_, p, code));
    if (n == 0) return Fail(p, "Invalid character within String: " + PrintCodePointAt(p) + ".");
    CountNonAscii(n);
    p += n;
  }
  // Reported where the source ran out, not at the opening quotes, because the line state now
  // describes the last line.
  return Fail(p, "Unterminated string.");
}

}  // namespace platform::graphql
