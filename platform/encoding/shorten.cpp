#include "platform/encoding/shorten.h"

namespace platform::encoding {

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string Shorten(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // Back to the lead byte of a sequence cut in two; bytes that are no UTF-8 are cut anywhere.
  std::size_t end = max;
  while (end > 0 && max - end < 3 && IsContinuation(text[end])) --end;
  if (IsContinuation(text[end])) end = max;
  std::string out;
  out.reserve(end + kEllipsis.size());
  out.append(text.data(), end);
  out.append(kEllipsis);
  return out;
}

}  // namespace platform::encoding
