#include "platform/encoding/base64.h"

#include <array>
#include <cstdint>
#include <optional>

namespace platform::encoding::base64 {

namespace {

constexpr uint8_t kInvalid = 0xFF;

using DecodeMap = std::array<uint8_t, 256>;

constexpr DecodeMap MakeMap(std::string_view alphabet) {
  DecodeMap map{};
  for (auto& m : map) m = kInvalid;
  for (size_t i = 0; i < alphabet.size(); ++i) map[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return map;
}

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr DecodeMap kStdMap = MakeMap(kStd);
constexpr DecodeMap kURLMap = MakeMap(kURL);

// Where decoding stopped, when it failed.
using Fault = std::optional<size_t>;

Fault Corrupt(size_t offset) { return offset; }

platform::Error Message(size_t offset) {
  return platform::Error{"illegal base64 data at input byte " + std::to_string(offset)};
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Decodes one group of four symbols starting at `si`, appending up to three bytes. Returns the
// failure, if any; `si` moves past what was consumed. `done` is set at the end of the input or
// after a padded group.
Fault DecodeQuantum(const DecodeMap& map, std::string_view src, size_t& si, char*& out, bool& done) {
  uint8_t buf[4] = {0, 0, 0, 0};
  size_t len = 4;
  Fault err;
  for (size_t j = 0; j < 4; ++j) {
    if (si == src.size()) {
      if (j == 0) {
        done = true;
        return std::nullopt;
      }
      // A group cut short without its padding.
      return Corrupt(si - j);
    }
    char in = src[si++];
    uint8_t v = map[static_cast<uint8_t>(in)];
    if (v != kInvalid) {
      buf[j] = v;
      continue;
    }
    if (IsLineBreak(in)) {
      --j;
      continue;
    }
    if (in != '=') return Corrupt(si - 1);
    // Padding: only after two or three symbols, and it ends the text.
    if (j < 2) return Corrupt(si - 1);
    if (j == 2) {
      while (si < src.size() && IsLineBreak(src[si])) ++si;
      if (si == src.size()) return Corrupt(src.size());
      if (src[si] != '=') return Corrupt(si - 1);
      ++si;
    }
    while (si < src.size() && IsLineBreak(src[si])) ++si;
    if (si < src.size()) err = Corrupt(si);
    len = j;
    done = true;
    break;
  }
  uint32_t val = uint32_t{buf[0]} << 18 | uint32_t{buf[1]} << 12 | uint32_t{buf[2]} << 6 | uint32_t{buf[3]};
  *out++ = static_cast<char>(val >> 16);
  if (len >= 3) *out++ = static_cast<char>(val >> 8);
  if (len == 4) *out++ = static_cast<char>(val);
  return err;
}

Fault DecodeText(const DecodeMap& map, std::string_view in, std::string& out) {
  const size_t start = out.size();
  // Never more than three bytes per four symbols (plus one short group).
  out.resize(start + in.size() / 4 * 3 + 3);
  char* const begin = out.data() + start;
  char* dst = begin;
  size_t si = 0;
  bool done = false;
  Fault err;
  while (!done && si < in.size()) {
    // Fast path: four symbols of the alphabet.
    if (si + 4 <= in.size()) {
      uint8_t a = map[static_cast<uint8_t>(in[si])], b = map[static_cast<uint8_t>(in[si + 1])];
      uint8_t c = map[static_cast<uint8_t>(in[si + 2])], d = map[static_cast<uint8_t>(in[si + 3])];
      if ((a | b | c | d) < 64) {
        uint32_t v = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
        dst[0] = static_cast<char>(v >> 16);
        dst[1] = static_cast<char>(v >> 8);
        dst[2] = static_cast<char>(v);
        dst += 3;
        si += 4;
        continue;
      }
    }
    if ((err = DecodeQuantum(map, in, si, dst, done))) break;
  }
  out.resize(start + static_cast<size_t>(dst - begin));
  return err;
}

}  // namespace

platform::MaybeError Decode(Alphabet alphabet, std::string_view in, std::string& out) {
  if (Fault at = DecodeText(alphabet == Alphabet::Standard ? kStdMap : kURLMap, in, out)) return Message(*at);
  return std::nullopt;
}

void EncodeURL(std::string_view in, std::string& out) {
  const size_t full = in.size() / 3, rest = in.size() % 3;
  const size_t start = out.size();
  out.resize(start + full * 4 + (rest == 0 ? 0 : rest + 1));
  char* dst = out.data() + start;
  auto at = [&](size_t k) { return static_cast<uint8_t>(in[k]); };
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3, dst += 4) {
    uint32_t v = uint32_t{at(i)} << 16 | uint32_t{at(i + 1)} << 8 | at(i + 2);
    dst[0] = kURL[v >> 18 & 63];
    dst[1] = kURL[v >> 12 & 63];
    dst[2] = kURL[v >> 6 & 63];
    dst[3] = kURL[v & 63];
  }
  if (rest == 0) return;
  uint32_t v = uint32_t{at(i)} << 16;
  if (rest == 2) v |= uint32_t{at(i + 1)} << 8;
  dst[0] = kURL[v >> 18 & 63];
  dst[1] = kURL[v >> 12 & 63];
  if (rest == 2) dst[2] = kURL[v >> 6 & 63];
}

platform::MaybeError DecodeURLUnpadded(std::string_view segment, std::string& out) {
  size_t pad = (4 - segment.size() % 4) % 4;
  if (pad == 0) return Decode(Alphabet::URL, segment, out);
  // (Three scans for one byte each: find_first_of would look for each byte of the text in turn.)
  if (segment.find('=') == segment.npos && segment.find('\n') == segment.npos && segment.find('\r') == segment.npos) {
    // Only symbols (or bytes that stop decoding): the full groups decode as they would in the
    // padded text, and the last group is padded on the stack instead of copying the text.
    const size_t full = segment.size() - (4 - pad);
    if (Fault at = DecodeText(kURLMap, segment.substr(0, full), out)) return Message(*at);
    char last[4] = {'=', '=', '=', '='};
    segment.copy(last, 4 - pad, full);
    if (Fault at = DecodeText(kURLMap, std::string_view(last, 4), out)) return Message(full + *at);
    return std::nullopt;
  }
  std::string padded;
  padded.reserve(segment.size() + pad);
  padded.append(segment).append(pad, '=');
  return Decode(Alphabet::URL, padded, out);
}

}  // namespace platform::encoding::base64
