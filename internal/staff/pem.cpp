#include "internal/staff/pem.h"

#include "platform/encoding/base64.h"

namespace internal::staff {

namespace {

constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first "\n" or "\r\n" terminated line without trailing blanks; `rest` moves past it and is
// always shorter than before.
std::string_view GetLine(std::string_view& rest) {
  size_t i = rest.find('\n');
  size_t next;
  if (i == std::string_view::npos) {
    i = rest.size();
    next = i;
  } else {
    next = i + 1;
    if (i > 0 && rest[i - 1] == '\r') --i;
  }
  std::string_view line = TrimRight(rest.substr(0, i));
  rest.remove_prefix(next);
  return line;
}

}  // namespace

std::optional<PemBlock> FirstPemBlock(std::string_view data) {
  std::string_view rest = data;
  while (true) {
    if (rest.starts_with(kBegin.substr(1))) {
      rest.remove_prefix(kBegin.size() - 1);
    } else if (size_t at = rest.find(kBegin); at != std::string_view::npos) {
      rest.remove_prefix(at + kBegin.size());
    } else {
      return std::nullopt;
    }

    std::string_view type_line = GetLine(rest);
    if (!type_line.ends_with(kDashes)) continue;
    type_line.remove_suffix(kDashes.size());

    // Header lines ("Key: value") until the first line without a colon.
    bool headers = false;
    while (true) {
      if (rest.empty()) return std::nullopt;
      std::string_view probe = rest;
      std::string_view line = GetLine(probe);
      if (line.find(':') == std::string_view::npos) break;
      headers = true;
      rest = probe;
    }

    size_t end_index;
    size_t end_trailer_index;
    // Without headers an empty body may put the end line right here, with no line break before.
    if (!headers && rest.starts_with(kEnd.substr(1))) {
      end_index = 0;
      end_trailer_index = kEnd.size() - 1;
    } else {
      end_index = rest.find(kEnd);
      if (end_index == std::string_view::npos) continue;
      end_trailer_index = end_index + kEnd.size();
    }

    // The end line repeats the label, then five dashes, then only blanks.
    std::string_view end_trailer = rest.substr(end_trailer_index);
    size_t trailer_len = type_line.size() + kDashes.size();
    if (end_trailer.size() < trailer_len) continue;
    std::string_view rest_of_end_line = end_trailer.substr(trailer_len);
    end_trailer = end_trailer.substr(0, trailer_len);
    if (!end_trailer.starts_with(type_line) || !end_trailer.ends_with(kDashes)) continue;
    if (!GetLine(rest_of_end_line).empty()) continue;

    // Blanks are dropped, and so are line breaks, which the decoder would skip anyway: the body
    // then decodes four symbols at a time, not one at a time around every line end.
    std::string body(end_index, '\0');
    char* out = body.data();
    for (char c : rest.substr(0, end_index)) {
      *out = c;
      out += c != ' ' && c != '\t' && c != '\n' && c != '\r';
    }
    body.resize(static_cast<size_t>(out - body.data()));
    PemBlock block{std::string(type_line), {}};
    if (platform::encoding::base64::Decode(platform::encoding::base64::Alphabet::Standard, body, block.bytes)) continue;
    return block;
  }
}

}  // namespace internal::staff
