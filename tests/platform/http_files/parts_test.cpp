// The pure pieces of the file sender: sniffing, types by extension, ranges, dates, preconditions.
#include <gtest/gtest.h>

#include <string>

#include "platform/http/conditional.h"
#include "platform/http/httpdate.h"
#include "platform/http/mime.h"
#include "platform/http/range.h"
#include "platform/http/sniff.h"

namespace {

using namespace std::string_literals;
using platform::http::ByteRange;
using platform::http::RangeSpec;

// Rows that hold a NUL byte carry the s suffix because a std::string built from a plain literal
// ends at the first NUL: "\x00\x00\x01\x00\x01\x00" would shrink to an empty string and repeat the
// first row.
TEST(Sniff, Signatures) {
  // Some literals are split in two because a hex escape takes in as many hex digits as follow it:
  // in "\x00\x00\x00\x18" "ftyp" the f would join \x18, and in the AVI row the A would join the
  // last \x00.
  struct Case {
    std::string data, type;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"Hello, world", "text/plain; charset=utf-8"},
      {"Invalid typeAbsensi", "text/plain; charset=utf-8"},
      {" \t\n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<p x>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},    // no byte after the name ends the tag
      {"<htmlx>", "text/plain; charset=utf-8"},  // a longer name is no HTML signature
      {"\n<?xml version", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xfe\xff\x00\x41"s, "text/plain; charset=utf-16be"},
      {"\xff\xfe\x41\x00"s, "text/plain; charset=utf-16le"},
      {"\xef\xbb\xbfhi", "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"BM\x01\x02", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a\x01", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1a\n\x00"s, "image/png"},
      {"\xff\xd8\xff\xe0\x00\x10JFIF"s, "image/jpeg"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp42isom"s,
       "video/mp4"},
      {"\x00\x00\x00\x10"
       "ftypisom\x00\x00\x00\x00"s,
       "application/octet-stream"},  // no mp4 brand
      {"\x1a\x45\xdf\xa3\x01"s, "video/webm"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"\x00\x01\x00\x00\x00"s, "font/ttf"},
      {"\x1f\x8b\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1a\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1a\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6d\x01\x00"s, "application/wasm"},
      {"text\x01", "application/octet-stream"},
      {"text with \x1b escape", "text/plain; charset=utf-8"},
  };
  // Data that meets no signature is judged by its control bytes: "text\x01" counts as binary,
  // while the escape byte \x1b may stand in plain text.
  for (const auto& c : cases) EXPECT_EQ(platform::http::DetectContentType(c.data), c.type) << c.data;
}

// The two halves pin the window from both sides: a binary byte at index 512 must go unseen, and
// one at index 511 must still change the answer.
TEST(Sniff, LooksAtTheFirst512BytesOnly) {
  std::string text(512, 'a');
  EXPECT_EQ(platform::http::DetectContentType(text + "\x01"), "text/plain; charset=utf-8");
  text.back() = '\x01';
  EXPECT_EQ(platform::http::DetectContentType(text), "application/octet-stream");
}

// Extension cuts the suffix, dot included, from a path and TypeByExtension looks it up. An unknown
// one gives the empty string, not a default type, so the caller can tell that nothing was found.
TEST(Mime, ByExtension) {
  using platform::http::Extension;
  using platform::http::TypeByExtension;
  EXPECT_EQ(TypeByExtension(Extension("/data/202312/a.jpg")), "image/jpeg");
  EXPECT_EQ(TypeByExtension(Extension("A.JPEG")), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".png"), "image/png");
  EXPECT_EQ(TypeByExtension(".webp"), "image/webp");
  EXPECT_EQ(TypeByExtension(".avif"), "image/avif");
  EXPECT_EQ(TypeByExtension(".css"), "text/css; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".json"), "application/json");
  EXPECT_EQ(TypeByExtension(".svg"), "image/svg+xml");
  EXPECT_EQ(TypeByExtension(".wasm"), "application/wasm");
  EXPECT_EQ(TypeByExtension(".pdf"), "application/pdf");
  EXPECT_EQ(TypeByExtension(".unknown"), "");
  EXPECT_EQ(TypeByExtension(""), "");
  EXPECT_EQ(TypeByExtension("." + std::string(100, 'x')), "");
  EXPECT_EQ(Extension("a.tar.gz"), ".gz");
  // A dot counts only after the last slash; otherwise this name would yield ".d/file".
  EXPECT_EQ(Extension("dir.d/file"), "");
  EXPECT_EQ(Extension("name."), ".");
}

// A ByteRange holds a start and a length, not first and last positions: bytes=5- of 10 bytes
// becomes {5, 5}. With kOk an empty list means there is no range to apply; kNoOverlap means the
// syntax holds but no part touches the file; kMalformed means the header cannot be read.
TEST(Range, Parse) {
  using S = RangeSpec::Status;
  struct Case {
    std::string header;
    // The file length resolves suffix ranges: bytes=-3 of 10 starts at 10 - 3 = 7, and bytes=-30
    // is held to the whole file. With size 0 nothing can overlap.
    std::int64_t size;
    S status;
    // Expected parts after clipping. The largest signed 64-bit number, 9223372036854775807, is
    // accepted as a last position and cut to 10 bytes; adding one to it before clipping would
    // overflow. Twenty nines do not fit the type and are malformed.
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"", 10, S::kOk, {}},
      {"bytes=0-99", 1000, S::kOk, {{0, 100}}},
      {"bytes=0-99", 50, S::kOk, {{0, 50}}},  // clipped to the end
      {"bytes=5-", 10, S::kOk, {{5, 5}}},
      {"bytes=-3", 10, S::kOk, {{7, 3}}},
      {"bytes=-30", 10, S::kOk, {{0, 10}}},
      {"bytes=0-0,-1", 10, S::kOk, {{0, 1}, {9, 1}}},
      {"bytes= 1-2 , 4-5 ,", 10, S::kOk, {{1, 2}, {4, 2}}},
      {"bytes=,,", 10, S::kOk, {}},
      {"bytes=+1-2", 10, S::kOk, {{1, 2}}},
      {"bytes=10-20", 10, S::kNoOverlap, {}},
      {"bytes=10-20,3-4", 10, S::kOk, {{3, 2}}},  // a part past the end is dropped
      {"bytes=-0", 10, S::kNoOverlap, {}},
      {"bytes=0-", 0, S::kNoOverlap, {}},
      {"bytes=-5", 0, S::kNoOverlap, {}},
      {"bytes=5-1", 10, S::kMalformed, {}},
      {"bytes=a-b", 10, S::kMalformed, {}},
      {"bytes=1", 10, S::kMalformed, {}},
      {"bytes=-", 10, S::kMalformed, {}},
      {"bytes=--1", 10, S::kMalformed, {}},
      {"bytes=1--2", 10, S::kMalformed, {}},
      {"bytes=1-2-3", 10, S::kMalformed, {}},
      {"bytes=99999999999999999999-", 10, S::kMalformed, {}},
      {"bytes=0-99999999999999999999", 10, S::kMalformed, {}},
      {"bytes=0-9223372036854775807", 10, S::kOk, {{0, 10}}},
      {"Bytes=0-1", 10, S::kMalformed, {}},
      {"items=0-1", 10, S::kMalformed, {}},
      {"bytes 0-1", 10, S::kMalformed, {}},
  };
  for (const auto& c : cases) {
    RangeSpec got = platform::http::ParseRange(c.header, c.size);
    EXPECT_EQ(got.status, c.status) << c.header;
    EXPECT_EQ(got.ranges, c.ranges) << c.header;
  }
  // The inner parentheses keep the comma in the braces from splitting the macro's arguments. The
  // last position is start + length - 1, here 0 + 100 - 1 = 99.
  EXPECT_EQ((ByteRange{0, 100}.ContentRange(1000)), "bytes 0-99/1000");
}

TEST(Range, ThousandsOfRangesStayLinear) {
  std::string header = "bytes=";
  // Builds 0-0,1-1, and so on up to 4999-4999, with a trailing comma that the parser skips as an
  // empty part.
  for (int i = 0; i < 5000; ++i) header += std::to_string(i) + "-" + std::to_string(i) + ",";
  RangeSpec got = platform::http::ParseRange(header, 100000);
  ASSERT_EQ(got.status, RangeSpec::Status::kOk);
  EXPECT_EQ(got.ranges.size(), 5000u);
  EXPECT_EQ(platform::http::TotalLength(got.ranges), 5000);
  // Overlapping parts that add up to more than the file: the caller sends it whole.
  RangeSpec big = platform::http::ParseRange("bytes=0-,0-,0-", 100);
  // TotalLength adds the parts without merging overlaps: three times the whole of 100 bytes gives
  // 300.
  EXPECT_GT(platform::http::TotalLength(big.ranges), 100);
}

// Formatting gives one form, parsing takes three: the fixed-length one, the one with a full
// weekday and two-digit year, and the C asctime layout. Text that is not a date gives nullopt,
// since 0 is itself a valid time.
TEST(HttpDate, FormatAndParseTheThreeForms) {
  using platform::http::FormatHttpDate;
  using platform::http::ParseHttpDate;
  constexpr std::int64_t t = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(FormatHttpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // Times before 1970 need a division that rounds down: second -1 belongs to day -1 at second
  // 86399, whereas plain C++ division gives day 0 and remainder -1.
  EXPECT_EQ(FormatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
  EXPECT_EQ(ParseHttpDate("sun, 06 NOV 1994 08:49:37 GMT"), t);
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), t);
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), t);
  EXPECT_EQ(ParseHttpDate("Sun Nov 6 08:49:37 1994"), t);
  EXPECT_EQ(ParseHttpDate("Thursday, 01-Jan-70 00:00:00 GMT"), 0);
  EXPECT_EQ(ParseHttpDate("Saturday, 01-Jan-00 00:00:00 GMT"), 946684800);  // two-digit years below 69 are 20xx
  EXPECT_EQ(ParseHttpDate("Mon, 06 Nov 1994 08:49:37 GMT"), t);             // the weekday is not checked
  // 253402300799 is 9999-12-31 23:59:59, the last second that four year digits can hold. The
  // int64_t values give the braced list the single element type that the loop must deduce.
  for (std::int64_t v : {std::int64_t{0}, t, std::int64_t{1703317509}, std::int64_t{253402300799}})
    EXPECT_EQ(ParseHttpDate(FormatHttpDate(v)), v);
  // These stay close to a valid form to show how strict it is: another zone name, a space at
  // either end, a one-digit day in the fixed-length form, a day the month lacks and second 60 are
  // all refused.
  for (const char* bad :
       {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 08:49:37 GMT ", " Sun, 06 Nov 1994 08:49:37 GMT",
        "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 31 Nov 1994 08:49:37 GMT", "Sun, 29 Feb 1900 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:60:00 GMT", "Sun, 06 Nov 1994 08:49:60 GMT",
        "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994 GMT", "1703317509"})
    EXPECT_EQ(ParseHttpDate(bad), std::nullopt) << bad;
}

// If-Match is weighed in place of If-Unmodified-Since, and If-None-Match in place of
// If-Modified-Since, so a date header counts only when its tag header is absent. An unreadable
// date in either of those date headers is ignored.
TEST(Preconditions, DatesAndTags) {
  using platform::http::CheckPreconditions;
  using platform::http::Preconditions;
  using A = platform::http::PreconditionOutcome::Answer;
  constexpr std::int64_t mod = 784111777;
  const std::string at = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
  const std::string after = "Sun, 06 Nov 1994 08:49:38 GMT";
  // Tag comparison differs by header: If-Match needs a strong match, so W/"a" fails even against
  // itself, while If-None-Match disregards the W/. A hit there means kNotModified for GET but
  // kPreconditionFailed for PUT.
  struct Case {
    const char* what;
    Preconditions p;
    // The file's own tag, quotes included. Empty stands for a file without one, which a listed tag
    // cannot match but a star can.
    std::string_view etag;
    A answer;
    // Whether a range may still be honoured, compared only when the answer is kProceed. If-Range
    // wants the exact time or tag: even a later date turns ranges off, yet the request proceeds.
    bool range = true;
  } cases[] = {
      {"none", {"GET"}, "", A::kProceed},
      {"IMS equal", {.method = "GET", .if_modified_since = at}, "", A::kNotModified, false},
      {"IMS later", {.method = "GET", .if_modified_since = after}, "", A::kNotModified, false},
      {"IMS earlier", {.method = "GET", .if_modified_since = before}, "", A::kProceed},
      {"IMS garbage", {.method = "GET", .if_modified_since = "yesterday"}, "", A::kProceed},
      {"IMS on POST", {.method = "POST", .if_modified_since = at}, "", A::kProceed},
      {"IUS earlier", {.method = "GET", .if_unmodified_since = before}, "", A::kPreconditionFailed, false},
      {"IUS equal", {.method = "GET", .if_unmodified_since = at}, "", A::kProceed},
      {"IUS garbage", {.method = "GET", .if_unmodified_since = "x"}, "", A::kProceed},
      {"If-Match star", {.method = "GET", .if_match = "*"}, "", A::kProceed},
      {"If-Match tag, none sent", {.method = "GET", .if_match = "\"a\""}, "", A::kPreconditionFailed, false},
      {"If-Match tag then star", {.method = "GET", .if_match = "\"a\", *"}, "", A::kProceed},
      {"If-Match commas only", {.method = "GET", .if_match = " , ,"}, "", A::kPreconditionFailed, false},
      {"If-Match strong match", {.method = "GET", .if_match = "\"b\", \"a\""}, "\"a\"", A::kProceed},
      {"If-Match weak never", {.method = "GET", .if_match = "W/\"a\""}, "W/\"a\"", A::kPreconditionFailed, false},
      {"If-Match beats IUS", {.method = "GET", .if_match = "*", .if_unmodified_since = before}, "", A::kProceed},
      {"INM star", {.method = "GET", .if_none_match = "*"}, "", A::kNotModified, false},
      {"INM star on PUT", {.method = "PUT", .if_none_match = "*"}, "", A::kPreconditionFailed, false},
      {"INM tag, none sent", {.method = "GET", .if_none_match = "\"a\""}, "", A::kProceed},
      {"INM weak match", {.method = "GET", .if_none_match = "W/\"a\""}, "\"a\"", A::kNotModified, false},
      {"INM present skips IMS", {.method = "GET", .if_none_match = "\"a\"", .if_modified_since = at}, "", A::kProceed},
      {"If-Range date equal", {.method = "GET", .if_range = at}, "", A::kProceed, true},
      {"If-Range date other", {.method = "GET", .if_range = after}, "", A::kProceed, false},
      {"If-Range tag, none sent", {.method = "GET", .if_range = "\"a\""}, "", A::kProceed, false},
      {"If-Range tag match", {.method = "GET", .if_range = "\"a\""}, "\"a\"", A::kProceed, true},
      {"If-Range garbage", {.method = "GET", .if_range = "soon"}, "", A::kProceed, false},
  };
  for (const auto& c : cases) {
    auto got = CheckPreconditions(c.p, mod, c.etag);
    EXPECT_EQ(got.answer, c.answer) << c.what;
    if (got.answer == A::kProceed) {
      EXPECT_EQ(got.range_allowed, c.range) << c.what;
    }
  }
  // An unknown modification time turns the date conditions off.
  EXPECT_EQ(CheckPreconditions({.method = "GET", .if_modified_since = at}, 0, "").answer, A::kProceed);
}

}  // namespace
