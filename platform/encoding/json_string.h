#pragma once
// The one writer of JSON string literals. Every form escapes '"', '\\' and the control
// characters (\n, \r and \t by name, the rest as \u00XX); the options add what else a caller's
// readers need escaped.
#include <string>
#include <string_view>

namespace platform::encoding {

// What to do with bytes that do not form valid UTF-8.
enum class InvalidUtf8 {
  kKeep,          // copy them unchanged (the text is trusted to be UTF-8)
  kReplace,       // write U+FFFD itself for each such byte
  kEscapeReplace  // write the escape \ufffd for each such byte
};

struct JsonStringOptions {
  bool short_controls = false;     // \b and \f by name instead of \u0008 and \u000c
  bool escape_html = false;        // <, > and & as \u003c, \u003e and \u0026
  bool escape_separators = false;  // U+2028 and U+2029 as \u2028 and \u2029
  InvalidUtf8 invalid = InvalidUtf8::kKeep;
};

// Response texts: safe inside HTML and JavaScript source; resolver strings are trusted UTF-8.
inline constexpr JsonStringOptions kJsonResponse{false, true, true, InvalidUtf8::kKeep};
// Response texts built from outside input (error messages quote documents and requests).
inline constexpr JsonStringOptions kJsonResponseChecked{false, true, true, InvalidUtf8::kReplace};

// Appends `text` as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view text, const JsonStringOptions& options);

}  // namespace platform::encoding
