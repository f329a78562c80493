#include "platform/encoding/base64.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

using platform::encoding::base64::Alphabet;
using platform::encoding::base64::Decode;

struct DecodeCase {
  std::string in;
  std::string want;  // decoded bytes when ok
  int errAt;         // -1: no error
};

TEST(Base64, StandardDecodingTable) {
  const DecodeCase cases[] = {
      {"", "", -1},
      {"QQ==", "A", -1},
      {"QUI=", "AB", -1},
      {"QUJD", "ABC", -1},
      {"QUJDREVG", "ABCDEF", -1},
      {"QUJD\nQUJD\r\n", "ABCABC", -1},  // line breaks are skipped
      {"QU\r\nI=\n", "AB", -1},
      {"QR==", "A", -1},  // unused trailing bits are not checked
      {"+/+/", "\xfb\xff\xbf", -1},
      {"Q", "", 0},  // a group cut short: the group's start
      {"QQ", "", 0},
      {"QUJDQQ", "", 4},
      {"QQ=", "", 3},   // second pad missing: the end of the text
      {"QQ=A", "", 2},  // wrong second pad
      {"QQ=\n", "", 4},
      {"Q===", "", 1},  // pad after one symbol
      {"=", "", 0},
      {"QQ==QQ==", "", 4},  // data after the padding
      {"QUI=\nx", "", 5},
      {"QUJD!", "", 4},
      {"QUJDQUJDQUJD*UJD", "", 12},
      {"QUJD-_", "", 4},  // URL alphabet is foreign here
      {std::string("QU\0D", 4), "", 2},
      {"QUJD\xc3\xa9", "", 4},
  };
  for (const auto& c : cases) {
    std::string out;
    platform::MaybeError err = Decode(Alphabet::Standard, c.in, out);
    if (c.errAt < 0) {
      EXPECT_FALSE(err) << c.in << ": " << err->message;
      EXPECT_EQ(out, c.want) << c.in;
    } else {
      ASSERT_TRUE(err) << c.in;
      EXPECT_EQ(err->message, "illegal base64 data at input byte " + std::to_string(c.errAt)) << c.in;
    }
  }
}

TEST(Base64, UrlSegmentsRoundTripWithoutPadding) {
  for (std::string raw : {"", "A", "AB", "ABC", "\xfb\xff\xbf\xfe", "hello world!"}) {
    std::string enc;
    platform::encoding::base64::EncodeURL(raw, enc);
    EXPECT_EQ(enc.find('='), std::string::npos);
    EXPECT_EQ(enc.find('+'), std::string::npos);
    EXPECT_EQ(enc.find('/'), std::string::npos);
    std::string dec;
    EXPECT_FALSE(platform::encoding::base64::DecodeURLUnpadded(enc, dec)) << enc;
    EXPECT_EQ(dec, raw);
  }
  std::string out;
  EXPECT_TRUE(platform::encoding::base64::DecodeURLUnpadded("+/+/", out));
  EXPECT_TRUE(platform::encoding::base64::DecodeURLUnpadded("Q", out));  // a lone symbol cannot be a group
}

// Unpadded text decodes exactly as the same text with its padding added back: every string up
// to seven bytes over symbols, padding, line breaks and a stray byte, failures included.
TEST(Base64, UnpaddedDecodesAsPadded) {
  const char symbols[] = {'Q', '_', 'A', '=', '\n', '!'};
  for (size_t len = 0; len <= 7; ++len) {
    std::vector<size_t> digit(len, 0);
    while (true) {
      std::string text;
      for (size_t d : digit) text += symbols[d];
      std::string padded = text + std::string((4 - text.size() % 4) % 4, '=');
      std::string want, got = "x";
      platform::MaybeError want_err = Decode(Alphabet::URL, padded, want);
      platform::MaybeError got_err = platform::encoding::base64::DecodeURLUnpadded(text, got);
      ASSERT_EQ(got_err, want_err) << text;
      ASSERT_EQ(got, "x" + want) << text;
      size_t k = 0;
      while (k < len && ++digit[k] == std::size(symbols)) digit[k++] = 0;
      if (k == len) break;
    }
  }
}

}  // namespace

// Long standard-alphabet texts are decoded in wide blocks; texts in the URL alphabet a group at
// a time. The same text in either alphabet ("+/" and "-_" swapped, so a foreign symbol stays
// foreign) must decode alike, failures and their offsets included: every byte value at
// positions around and inside blocks, line breaks, padding and texts cut short.
TEST(Base64, LongTextsDecodeAsGroupByGroup) {
  auto swapped = [](std::string text) {
    for (char& c : text) {
      c = c == '+' ? '-' : c == '-' ? '+' : c == '/' ? '_' : c == '_' ? '/' : c;
    }
    return text;
  };
  std::string symbols;
  for (unsigned i = 0; i < 300; ++i) {
    symbols += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 37 + i / 64) % 64];
  }
  auto check = [&](const std::string& text) {
    std::string want = "x", got = "x";
    platform::MaybeError want_err = Decode(Alphabet::URL, swapped(text), want);
    platform::MaybeError got_err = Decode(Alphabet::Standard, text, got);
    ASSERT_EQ(got_err, want_err) << text;
    ASSERT_EQ(got, want) << text;
  };
  for (size_t len : {64, 65, 96, 100, 128, 200, 300}) {
    const std::string base = symbols.substr(0, len);
    check(base);
    check(base + "QQ==");
    check(base + "QUI=");
    for (size_t at : {0, 1, 31, 32, 33, 47, 63, 64, 95, 150, 299}) {
      if (at >= len) continue;
      for (unsigned b = 0; b < 256; ++b) {
        std::string text = base;
        text[at] = static_cast<char>(b);
        check(text);
      }
      check(base.substr(0, at) + "\r\n" + base.substr(at));
      check(base.substr(0, at) + "==" + base.substr(at));
    }
  }
}
