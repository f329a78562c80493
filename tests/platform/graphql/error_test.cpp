// The JSON form of errors: key order, left-out members, escaping and sorted extensions.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "platform/graphql/error.h"

namespace {

using namespace platform::graphql;

// Extensions are written in key order and not in the order they were set: zeta is set first, yet
// code comes before it. Path segments keep their kind, names as strings and the index 2 as a
// number.
TEST(ErrorJson, KeyOrderAndMembers) {
  GraphQLError e("boom", {Location{2, 5}});
  e.path = {PathSegment::Key("staffListBySearch"), PathSegment::Index(2), PathSegment::Key("name")};
  e.extensions["zeta"] = 1;
  e.WithCode(kCodeValidationFailed);
  EXPECT_EQ(ToJson(e), R"({"message":"boom","path":["staffListBySearch",2,"name"],"locations":[{"line":2,"column":5}],)"
                       R"("extensions":{"code":"GRAPHQL_VALIDATION_FAILED","zeta":1}})");
  EXPECT_EQ(e.Code(), "GRAPHQL_VALIDATION_FAILED");
  // The boost::json form keeps the same order.
  EXPECT_EQ(boost::json::serialize(ToJsonObject(e)), ToJson(e));

  // Members without content are left out altogether, and a column of 0 is left out too while its
  // line stays.
  EXPECT_EQ(ToJson(GraphQLError("only")), R"({"message":"only"})");
  EXPECT_EQ(ToJson(GraphQLError("zero column", {Location{3, 0}})),
            R"({"message":"zero column","locations":[{"line":3}]})");
  EXPECT_EQ(ToJson(ErrorList{GraphQLError("a"), GraphQLError("b")}), R"([{"message":"a"},{"message":"b"}])");
  EXPECT_EQ(ToJson(ErrorList{}), "[]");
  EXPECT_TRUE(GraphQLError("x").Code().empty());
}

// Backspace and form feed get the six-character form and not \b and \f. DEL passes unescaped, and
// each byte that is no valid UTF-8 is replaced by U+FFFD, so the output stays valid UTF-8.
TEST(ErrorJson, StringEscaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\u0008\u000c\u0001\u001f")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"é 😀 \x7f", "\"é 😀 \x7f\""},
      {"bad \xFF byte \xC3", "\"bad \xEF\xBF\xBD byte \xEF\xBF\xBD\""},
  };
  for (const auto& [text, expected] : cases) {
    std::string out;
    AppendJsonString(out, text);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
