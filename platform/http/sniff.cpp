/*
 * Guesses a body's MIME type by testing its leading bytes against signatures in a fixed order; the
 * first match wins. DetectContentType caps the input, then works on two views of it: one from the
 * first byte, for signatures at fixed offsets, and one past leading whitespace, for HTML and XML.
 * The MP4 test sits between the two tables as code of its own, since a mask cannot walk a brand
 * list of varying length. Input that matches nothing is scanned for control bytes, which decide
 * between binary and plain text.
 */
#include "platform/http/sniff.h"

#include <array>
#include <cstdint>

namespace platform::http {
namespace {

using Bytes = std::string_view;

bool IsWhitespace(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

// A byte that ends a tag name: the HTML signatures need one right after the name.
bool IsTagEnd(unsigned char b) { return b == ' ' || b == '>'; }

// Bytes that never occur in text: controls other than tab, line feed, form feed, carriage return, escape.
bool IsBinary(unsigned char b) {
  // The gaps leave 0x09, 0x0a, 0x0c, 0x0d and 0x1b as text. Bytes from 0x7f up pass too, so UTF-8
  // text is not taken for binary.
  return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
}

// An HTML signature: upper-case pattern compared case-insensitively after leading whitespace,
// followed by a tag-ending byte.
bool MatchHtml(Bytes data, Bytes pattern) {
  // The extra byte is the tag end read after the loop: a body of just "<b" is too short for "<B".
  if (data.size() < pattern.size() + 1) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    unsigned char p = static_cast<unsigned char>(pattern[i]);
    unsigned char d = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). Only letters in the pattern get this:
    // '<' (0x3c) would become 0x1c and never match.
    if (p >= 'A' && p <= 'Z') d &= 0xdf;
    if (p != d) return false;
  }
  // This keeps "<body>" from matching "<B", as 'o' ends no tag, so the order within kHtml does not
  // matter.
  return IsTagEnd(static_cast<unsigned char>(data[pattern.size()]));
}

// data & mask == pattern over the mask's length.
bool MatchMasked(Bytes data, Bytes mask, Bytes pattern) {
  if (data.size() < mask.size()) return false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i]))
      return false;
  }
  return true;
}

bool MatchMp4(Bytes data) {
  if (data.size() < 12) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(data.data());
  // The box size is big-endian: 00 00 00 18 gives 24, so the loop below checks brands at 8, 16 and
  // 20.
  std::uint32_t box = (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
  // With the box inside data, every brand read below stays in range. A size of 0 passes here but
  // leaves the loop nothing to check.
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Major brand at 8, minor version at 12 (skipped), compatible brands after it.
  for (std::uint32_t st = 8; st < box; st += 4) {
    if (st == 12) continue;
    // Three characters are compared, so "mp41" and "mp42" both match.
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

using namespace std::string_view_literals;

constexpr std::array kHtml = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,   "<DIV"sv, "<FONT"sv,
    "<TABLE"sv,         "<A"sv,    "<STYLE"sv, "<TITLE"sv,  "<B"sv,      "<BODY"sv, "<BR"sv,  "<P"sv,
    "<!--"sv,
};

// Mask and pattern must have equal length, as MatchMasked indexes both by the mask's. Where a mask
// byte is 0 the pattern byte must be 0 too, or the row can never match. The sv suffix keeps zero
// bytes inside a literal.
struct Masked {
  Bytes mask, pattern, type;
  bool skip_ws = false;
};

// Signatures tried in order after the HTML ones, up to and including the MP4 test's place.
const std::array kBeforeMp4 = {
    Masked{"\xff\xff\xff\xff\xff"sv, "<?xml"sv, "text/xml; charset=utf-8"sv, true},
    Masked{"\xff\xff\xff\xff\xff"sv, "%PDF-"sv, "application/pdf"sv},
    Masked{"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"sv, "%!PS-Adobe-"sv, "application/postscript"sv},
    // Byte order marks.
    Masked{"\xff\xff\x00\x00"sv, "\xfe\xff\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    Masked{"\xff\xff\x00\x00"sv, "\xff\xfe\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    Masked{"\xff\xff\xff"sv, "\xef\xbb\xbf"sv, "text/plain; charset=utf-8"sv},
    // Images.
    Masked{"\xff\xff\xff\xff"sv, "\x00\x00\x01\x00"sv, "image/x-icon"sv},
    Masked{"\xff\xff\xff\xff"sv, "\x00\x00\x02\x00"sv, "image/x-icon"sv},
    Masked{"\xff\xff"sv, "BM"sv, "image/bmp"sv},
    Masked{"\xff\xff\xff\xff\xff\xff"sv, "GIF87a"sv, "image/gif"sv},
    Masked{"\xff\xff\xff\xff\xff\xff"sv, "GIF89a"sv, "image/gif"sv},
    Masked{"\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv,
           "image/webp"sv},
    Masked{"\xff\xff\xff\xff\xff\xff\xff\xff"sv, "\x89PNG\x0d\x0a\x1a\x0a"sv, "image/png"sv},
    Masked{"\xff\xff\xff"sv, "\xff\xd8\xff"sv, "image/jpeg"sv},
    // Audio and video.
    Masked{"\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv,
           "FORM\x00\x00\x00\x00"
           "AIFF"sv,
           "audio/aiff"sv},
    Masked{"\xff\xff\xff"sv, "ID3"sv, "audio/mpeg"sv},
    Masked{"\xff\xff\xff\xff\xff"sv, "OggS\x00"sv, "application/ogg"sv},
    Masked{"\xff\xff\xff\xff\xff\xff\xff\xff"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"sv},
    Masked{"\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv,
           "RIFF\x00\x00\x00\x00"
           "AVI "sv,
           "video/avi"sv},
    Masked{"\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv, "RIFF\x00\x00\x00\x00WAVE"sv, "audio/wave"sv},
};

const std::array kAfterMp4 = {
    Masked{"\xff\xff\xff\xff"sv, "\x1a\x45\xdf\xa3"sv, "video/webm"sv},
    // Fonts.
    Masked{"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff"sv,
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
           "application/vnd.ms-fontobject"sv},
    Masked{"\xff\xff\xff\xff"sv, "\x00\x01\x00\x00"sv, "font/ttf"sv},
    Masked{"\xff\xff\xff\xff"sv, "OTTO"sv, "font/otf"sv},
    Masked{"\xff\xff\xff\xff"sv, "ttcf"sv, "font/collection"sv},
    Masked{"\xff\xff\xff\xff"sv, "wOFF"sv, "font/woff"sv},
    Masked{"\xff\xff\xff\xff"sv, "wOF2"sv, "font/woff2"sv},
    // Archives.
    Masked{"\xff\xff\xff"sv, "\x1f\x8b\x08"sv, "application/x-gzip"sv},
    Masked{"\xff\xff\xff\xff"sv, "PK\x03\x04"sv, "application/zip"sv},
    Masked{"\xff\xff\xff\xff\xff\xff\xff"sv, "Rar!\x1a\x07\x00"sv, "application/x-rar-compressed"sv},
    Masked{"\xff\xff\xff\xff\xff\xff\xff\xff"sv, "Rar!\x1a\x07\x01\x00"sv, "application/x-rar-compressed"sv},
    Masked{"\xff\xff\xff\xff"sv, "\x00\x61\x73\x6d"sv, "application/wasm"sv},
};

}  // namespace

std::string DetectContentType(std::string_view data) {
  // The cap also bounds the MP4 test: a first box longer than kSniffLen is not recognized.
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  std::size_t first = 0;
  while (first < data.size() && IsWhitespace(static_cast<unsigned char>(data[first]))) ++first;
  // For an empty or all-whitespace body this is an empty view, which ends as text/plain.
  const Bytes trimmed = data.substr(first);

  for (Bytes sig : kHtml)
    if (MatchHtml(trimmed, sig)) return "text/html; charset=utf-8";
  // Byte order marks must be tested before the binary scan, since UTF-16 text usually holds zero
  // bytes.
  for (const Masked& m : kBeforeMp4)
    if (MatchMasked(m.skip_ws ? trimmed : data, m.mask, m.pattern)) return std::string(m.type);
  if (MatchMp4(data)) return "video/mp4";
  for (const Masked& m : kAfterMp4)
    if (MatchMasked(m.skip_ws ? trimmed : data, m.mask, m.pattern)) return std::string(m.type);
  for (unsigned char b : trimmed)
    if (IsBinary(b)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace platform::http
