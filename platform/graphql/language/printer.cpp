/*
 * Turns GraphQL value and type nodes back into source text. Values are appended to a string that
 * the caller owns, so nested lists and objects recurse into one buffer. A string value takes one
 * of two paths: a block string keeps its line breaks and escapes just the triple quote, while a
 * plain one has quotes, backslashes and control characters escaped. No state is kept between
 * calls.
 */
#include "platform/graphql/language/printer.h"

#include <vector>

namespace platform::graphql {

namespace {

void AppendEscape(std::string& out, unsigned code) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (code) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    default:
      out += "\\u00";
      out += kHex[(code >> 4) & 0xF];
      out += kHex[code & 0xF];
  }
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// Counts UTF-16 code units, as the reference printer measures line length.
size_t Utf16Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes add nothing, and a lead byte of 0xF0 or more starts a character that
    // needs a surrogate pair. A two-byte "é" counts 1, a four-byte emoji 2.
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

void AppendBlockString(std::string& out, std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // Three quotes in the value would close the literal early. The extra step of two moves past
    // the rest of the matched quotes.
    if (value.compare(i, 3, "\"\"\"") == 0) {
      escaped += "\\\"\"\"";
      i += 2;
    } else {
      escaped += value[i];
    }
  }
  std::vector<std::string_view> lines;
  {
    std::string_view e(escaped);
    size_t b = 0;
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i] == '\n' || e[i] == '\r') {
        lines.push_back(e.substr(b, i - b));
        if (e[i] == '\r' && i + 1 < e.size() && e[i + 1] == '\n') ++i;
        b = i + 1;
      }
    }
    lines.push_back(e.substr(b));
  }
  const bool single_line = lines.size() == 1;
  bool force_leading_newline = lines.size() > 1;
  // When every later line is empty or indented, a reader would strip that indent as common to the
  // block. Starting the first line on its own row makes it count too, so "a\n  b" keeps its two
  // spaces.
  for (size_t i = 1; i < lines.size() && force_leading_newline; ++i) {
    if (!lines[i].empty() && !IsWhiteSpace(lines[i][0])) force_leading_newline = false;
  }
  const bool trailing_triple = escaped.size() >= 4 && std::string_view(escaped).ends_with("\\\"\"\"");
  // A last quote would run into the closing delimiter, and a last backslash would escape it; both
  // need a newline before the end.
  const bool trailing_quote = !value.empty() && value.back() == '"' && !trailing_triple;
  const bool trailing_slash = !value.empty() && value.back() == '\\';
  const bool force_trailing_newline = trailing_quote || trailing_slash;
  const bool multiple =
      !single_line || Utf16Length(value) > 70 || force_trailing_newline || force_leading_newline || trailing_triple;
  // A lone line that starts with a blank stays beside the opening quotes, because on a row of its
  // own its indent would be stripped.
  const bool skip_leading_newline = single_line && !value.empty() && IsWhiteSpace(value[0]);
  out += "\"\"\"";
  if ((multiple && !skip_leading_newline) || force_leading_newline) out += '\n';
  out += escaped;
  if (multiple || force_trailing_newline) out += '\n';
  out += "\"\"\"";
}

}  // namespace

void AppendGraphQLString(std::string& out, std::string_view text) {
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned code;
    size_t len = 1;
    if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F) {
      code = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(text[i + 1]);  // C1 control characters
      len = 2;
    } else {
      continue;
    }
    // Unescaped bytes are copied as one run, up to the character being escaped; the next run
    // starts after its last byte.
    out.append(text.data() + run, i - run);
    AppendEscape(out, code);
    i += len - 1;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void AppendValue(std::string& out, const ast::Value& value) {
  using ast::Kind;
  switch (value.kind) {
    case Kind::Variable:
      out += '$';
      out += ast::As<ast::Variable>(value).name.value;
      return;
    // Numbers are copied from their stored text, with no conversion that could change digits or
    // precision.
    case Kind::IntValue: out += ast::As<ast::IntValue>(value).text; return;
    case Kind::FloatValue: out += ast::As<ast::FloatValue>(value).text; return;
    case Kind::StringValue: {
      const auto& s = ast::As<ast::StringValue>(value);
      if (s.block) {
        AppendBlockString(out, s.value);
      } else {
        AppendGraphQLString(out, s.value);
      }
      return;
    }
    case Kind::BooleanValue: out += ast::As<ast::BooleanValue>(value).value ? "true" : "false"; return;
    case Kind::NullValue: out += "null"; return;
    case Kind::EnumValue: out += ast::As<ast::EnumValue>(value).value; return;
    case Kind::ListValue: {
      out += '[';
      bool first = true;
      for (const ast::Value* v : ast::As<ast::ListValue>(value).values) {
        if (!first) out += ", ";
        first = false;
        AppendValue(out, *v);
      }
      out += ']';
      return;
    }
    case Kind::ObjectValue: {
      out += '{';
      bool first = true;
      for (const ast::ObjectField* f : ast::As<ast::ObjectValue>(value).fields) {
        if (!first) out += ", ";
        first = false;
        out += f->name.value;
        out += ": ";
        AppendValue(out, *f->value);
      }
      out += '}';
      return;
    }
    default: return;
  }
}

std::string PrintValue(const ast::Value& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

// Wrappers are added from the inside out; a node of another kind gives an empty string.
std::string PrintType(const ast::Type& type) {
  switch (type.kind) {
    case ast::Kind::NamedType: return std::string(ast::As<ast::NamedType>(type).name.value);
    case ast::Kind::ListType: return "[" + PrintType(*ast::As<ast::ListType>(type).type) + "]";
    case ast::Kind::NonNullType: return PrintType(*ast::As<ast::NonNullType>(type).type) + "!";
    default: return {};
  }
}

}  // namespace platform::graphql
