#include "platform/encoding/base64.h"

#include <array>
#include <cstdint>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// One group of four symbols, by the fast path when all four are of the alphabet.
Fault DecodeGroup(const DecodeMap& map, std::string_view in, size_t& si, char*& dst, bool& done) {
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
      return std::nullopt;
    }
  }
  return DecodeQuantum(map, in, si, dst, done);
}

#if defined(__x86_64__)
// 32 symbols of the standard alphabet at a time into 24 bytes, with AVX2 (the classification by
// nibbles with byte shuffles, then the bits packed by multiply-adds). Stops at the first block that
// holds anything else ("=", a line break, a fault), which the caller decodes one group at a time.
// Writes 32 bytes per block: `dst` must have room for 8 more than it decodes.
__attribute__((target("avx2"))) size_t DecodeBlocks(const char* src, size_t blocks, char* dst) {
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
                       0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                            -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2f);
  const __m256i pack_shuffle = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                                4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  size_t done = 0;
  for (; done < blocks; ++done) {
    __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + done * 32));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(text, mask_2f);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;  // a byte outside the alphabet
    const __m256i slash = _mm256_cmpeq_epi8(text, mask_2f);
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(slash, hi_nibbles));
    const __m256i values = _mm256_add_epi8(text, roll);  // each symbol's six bits
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, pack_shuffle), pack_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + done * 24), bytes);
  }
  return done;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

Fault DecodeText(const DecodeMap& map, std::string_view in, std::string& out) {
  const size_t start = out.size();
  // Never more than three bytes per four symbols (plus one short group), and the room the last
  // block's wide store needs.
  out.resize(start + in.size() / 4 * 3 + 3 + 8);
  char* const begin = out.data() + start;
  char* dst = begin;
  size_t si = 0;
  bool done = false;
  Fault err;
  while (!done && si < in.size()) {
#if defined(__x86_64__)
    // Long texts (photos) in blocks of 32 symbols; what stops a block is decoded below, a group
    // at a time, for 64 symbols before blocks are tried again.
    if (kHasAvx2 && &map == &kStdMap && in.size() - si >= 64) {
      const size_t blocks = (in.size() - si) / 32;
      const size_t decoded = DecodeBlocks(in.data() + si, blocks, dst);
      si += decoded * 32;
      dst += decoded * 24;
      if (decoded == blocks) continue;
      for (const size_t until = si + 64; !done && si < in.size() && si < until;) {
        if ((err = DecodeGroup(map, in, si, dst, done))) break;
      }
      if (err) break;
      continue;
    }
#endif
    if ((err = DecodeGroup(map, in, si, dst, done))) break;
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
