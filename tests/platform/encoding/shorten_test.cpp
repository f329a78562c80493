/*
 * Checks how Shorten cuts text to a bound counted in bytes. Each row gives an input, a bound and
 * the exact result, with kEllipsis expected just where bytes were dropped.
 */
#include "platform/encoding/shorten.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::encoding::kEllipsis;
using platform::encoding::Shorten;

// Cuts fall between UTF-8 sequences; bytes that are no UTF-8 are cut where the bound is.
TEST(Shorten, CutsAtTheBoundOnASequenceEdge) {
  const std::string e = "\xC3\xA9";             // é, two bytes
  const std::string euro = "\xE2\x82\xAC";      // €, three bytes
  const std::string face = "\xF0\x9F\x98\x80";  // four bytes
  const std::string el(kEllipsis);
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  };
  // The ellipsis comes on top of the bound, so a bound of 0 still yields it. For "abcéx" with
  // bound 4 the cut would split é, so it moves back to 3 bytes.
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd" + el},
      {"abc" + e, 5, "abc" + e},
      {"abc" + e + "x", 5, "abc" + e + el},
      {"abc" + e + "x", 4, "abc" + el},
      {"abcd" + e, 5, "abcd" + el},
      {"a" + euro + "b", 3, "a" + el},
      {"ab" + face + "c", 5, "ab" + el},
      {"ab" + face + "c", 6, "ab" + face + el},
      {std::string(8, '\x80'), 4, std::string(4, '\x80') + el},
      {std::string(8, '\xff'), 4, std::string(4, '\xff') + el},
      {"abcdef", 0, el},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " / " + std::to_string(c.max));
    EXPECT_EQ(Shorten(c.in, c.max), c.want);
  }
  // Called without a bound, Shorten keeps 256 bytes.
  EXPECT_EQ(Shorten(std::string(1 << 20, 'x')), std::string(256, 'x') + el);
}

}  // namespace
