// Escaping rules of paths and queries, and canonical header names.
#include <gtest/gtest.h>

#include "platform/http/path.h"

namespace {

using namespace platform::http;

// Runs tables of literal inputs through the parsing helpers and compares the outputs exactly.
// Failing input is covered beside good input: a target that fails is checked for the error alone,
// while a query that fails must still hand over its sound pairs. The tests share no state, so they
// can run in any order.
TEST(Path, SplitTarget) {
  struct Case {
    const char* target;
    bool ok;
    const char* raw_path;
    const char* path;
    const char* query;
  };
  for (Case c : {Case{"/a/b?x=1&y", true, "/a/b", "/a/b", "x=1&y"},
                 Case{"/a%2Fb%20c", true, "/a%2Fb%20c", "/a/b c", ""}, Case{"/a+b?c+d", true, "/a+b", "/a+b", "c+d"},
                 Case{"*", true, "*", "*", ""}, Case{"http://h:1/p?q", true, "/p", "/p", "q"},
                 Case{"http://h", true, "", "", ""}, Case{"/%zz", false, "", "", ""}, Case{"/%4", false, "", "", ""},
                 Case{"a/b", false, "", "", ""}, Case{"http:/x", false, "", "", ""}, Case{"", false, "", "", ""}}) {
    std::string raw, path, query;
    auto err = SplitTarget(c.target, raw, path, query);
    EXPECT_EQ(!err, c.ok) << c.target;
    // The empty strings in the failing rows are fillers; outputs are compared only after a
    // successful split.
    if (!c.ok) continue;
    EXPECT_EQ(raw, c.raw_path) << c.target;
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
}

TEST(Path, StandardEscapingDecidesTheRoutingPath) {
  for (const char* same : {"/a/b", "/a%20b", "/%C3%A9", "/a$&+,:;=@b", "/~-_."}) {
    EXPECT_TRUE(IsStandardEscaping(same)) << same;
    // A standard path survives unescaping and escaping again. /a%2Fb does not: it decodes to /a/b,
    // whose slash is left as it is.
    EXPECT_EQ(EscapePath(*Unescape(same, false)), same);
  }
  for (const char* differs : {"/a%2Fb", "/a%2fb", "/%41", "/a%20b%c3%a9", "/a\"b", "/\xC3\xA9", "/%7E"}) {
    EXPECT_FALSE(IsStandardEscaping(differs)) << differs;
    EXPECT_NE(EscapePath(*Unescape(differs, false)), differs);
  }
}

TEST(Path, CanonicalHeaderKey) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A space or a non-ASCII byte makes the key come back untouched, so even the leading x of the
  // sixth case stays lower case.
  for (Case c : {Case{"content-type", "Content-Type"}, Case{"AUTHORIZATION", "Authorization"}, Case{"x-a-b", "X-A-B"},
                 Case{"Content-Type", "Content-Type"}, Case{"a b", "a b"}, Case{"x-\xC3\xA9", "x-\xC3\xA9"},
                 Case{"", ""}, Case{"-x", "-X"}}) {
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.out) << c.in;
  }
}

TEST(Path, ParseQuery) {
  QueryValues v;
  EXPECT_FALSE(ParseQuery("query=%7Ba%7D&x=1+2&x=3&flag&=e&&", v));
  EXPECT_EQ(v.Get("query"), "{a}");
  EXPECT_EQ(v.Get("x"), "1 2");
  EXPECT_TRUE(v.Has("flag"));
  EXPECT_EQ(v.Get("flag"), "");
  EXPECT_EQ(v.Get(""), "e");
  EXPECT_FALSE(v.Has("missing"));

  QueryValues bad;
  // Both a and c are malformed, but the error names %zz, the first one, and b between them is
  // still stored.
  auto err = ParseQuery("a=%zz&b=2&c=%4", bad);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "invalid URL escape \"%zz\"");
  EXPECT_EQ(bad.Get("b"), "2");

  QueryValues semi;
  err = ParseQuery("a=1;b=2&c=3", semi);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "invalid semicolon separator in query");
  EXPECT_EQ(semi.Get("c"), "3");
}

}  // namespace
