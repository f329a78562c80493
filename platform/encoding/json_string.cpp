/*
 * Writes a text as a quoted JSON literal by copying runs of plain bytes whole and stopping only at
 * bytes that a table marks. The options pick one of eight tables built at compile time, so the
 * scan costs one lookup per byte whatever they are. At a byte that needs escaping the pending run
 * is flushed, the escape appended and a new run started behind it; a marked byte that proves
 * harmless just stays in the run.
 */
#include "platform/encoding/json_string.h"

#include <array>
#include <cstdint>

#include "platform/encoding/utf8.h"

namespace platform::encoding {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that cannot be copied as they are, for each combination of the options that matter: the
// always-escaped ones, <, > and & (bit 0), 0xE2 as the lead byte of U+2028/U+2029 (bit 1), and
// every byte from 0x80 when UTF-8 is checked (bit 2).
using Table = std::array<bool, 256>;
constexpr std::array<Table, 8> kSpecial = [] {
  std::array<Table, 8> tables{};
  for (unsigned k = 0; k < tables.size(); ++k) {
    Table& t = tables[k];
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    if (k & 1) t['<'] = t['>'] = t['&'] = true;
    if (k & 2) t[0xE2] = true;
    if (k & 4) {
      for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    }
  }
  return tables;
}();

void AppendU(std::string& out, unsigned code) {
  const char esc[6] = {
      '\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  out.append(esc, sizeof esc);
}

bool IsSeparator(const unsigned char* p, size_t i, size_t n) {
  return i + 2 < n && p[i] == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, const JsonStringOptions& options) {
  const bool check = options.invalid != InvalidUtf8::kKeep;
  const Table& special =
      kSpecial[(options.escape_html ? 1 : 0) | (options.escape_separators ? 2 : 0) | (check ? 4 : 0)];
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t run = 0;  // start of the pending run of bytes copied unchanged
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (!special[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Must come before the UTF-8 check: both separators are valid UTF-8, so DecodeRune would
      // accept them and leave them in the run.
      if (options.escape_separators && IsSeparator(p, i, n)) {
        out.append(text.data() + run, i - run);
        AppendU(out, p[i + 2] == 0xA8 ? 0x2028 : 0x2029);
        i += 3;
        run = i;
        continue;
      }
      // Without the check 0xE2 is the one marked byte here; it also starts ordinary characters
      // such as the euro sign.
      if (!check) {
        ++i;
        continue;
      }
      char32_t code = 0;
      if (size_t len = DecodeRune(text, i, code); len > 0) {
        i += len;
        continue;
      }
      // One byte is replaced at a time: a text ending in E2 82 gets two replacements, as 82 alone
      // fails too.
      out.append(text.data() + run, i - run);
      out += options.invalid == InvalidUtf8::kReplace ? "\xEF\xBF\xBD" : "\\ufffd";
      ++i;
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b':
        if (options.short_controls) {
          out += "\\b";
        } else {
          AppendU(out, c);
        }
        break;
      case '\f':
        if (options.short_controls) {
          out += "\\f";
        } else {
          AppendU(out, c);
        }
        break;
      default: AppendU(out, c); break;
    }
    ++i;
    run = i;
  }
  out.append(text.data() + run, n - run);
  out += '"';
}

}  // namespace platform::encoding
