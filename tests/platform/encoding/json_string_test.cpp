/*
 * Compares the output of AppendJsonString byte for byte under five option sets. Each row goes
 * through Json and is judged by the quoted text that was appended. The sets differ in how they
 * write backspace and form feed, the characters <, > and &, the two Unicode line separators, and
 * bytes that are not valid UTF-8.
 */
#include "platform/encoding/json_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::encoding::AppendJsonString;
using platform::encoding::InvalidUtf8;
using platform::encoding::JsonStringOptions;

std::string Json(std::string_view text, const JsonStringOptions& options) {
  std::string out = "x";  // appends, never replaces
  AppendJsonString(out, text, options);
  return out.substr(1);
}

// Each caller's form on the bytes where the forms differ.
TEST(JsonString, FormsTable) {
  const JsonStringOptions plain{};
  const JsonStringOptions values{.short_controls = true};
  const JsonStringOptions claims{.invalid = InvalidUtf8::kEscapeReplace};
  const auto& response = platform::encoding::kJsonResponse;
  const auto& checked = platform::encoding::kJsonResponseChecked;
  struct Case {
    std::string in;
    // A reference, so each option set must outlive the table, as the named sets above do.
    const JsonStringOptions& options;
    std::string want;
  };
  const Case cases[] = {
      {"", plain, R"("")"},
      {"a\"b\\c\n\r\t", plain, R"("a\"b\\c\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), plain, "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\b\f", plain, R"("\u0008\u000c")"},
      {"\b\f", values, R"("\b\f")"},
      {"<a>&", plain, R"("<a>&")"},
      {"<a>&", response, R"("\u003ca\u003e\u0026")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", plain, "\"\xE2\x80\xA8\xE2\x80\xA9\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", response, R"("\u2028|\u2029")"},
      {"\xE2\x80\xA8", checked, R"("\u2028")"},
      {"\xE2\x80", response, "\"\xE2\x80\""},  // cut short: kept as sent
      {"\xE2\x82\xAC \xC3\xA9 \xF0\x9F\x98\x80", checked, "\"\xE2\x82\xAC \xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b\xC0\xAF",
       plain,
       "\"a\xFF"
       "b\xC0\xAF\""},
      {"a\xFF"
       "b\xC0\xAF",
       checked,
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"a\xFF"
       "b\xED\xA0\x80",
       claims, R"("a\ufffdb\ufffd\ufffd\ufffd")"},
      {"\xE2\x82", claims, R"("\ufffd\ufffd")"},
      {"\xF0\x9F\x98\x80", claims, "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.in, c.options), c.want) << c.in;
}

}  // namespace
