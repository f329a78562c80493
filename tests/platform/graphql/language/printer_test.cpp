// Value printing as the reference printer does it (expected texts taken from it).
#include <gtest/gtest.h>

#include "platform/graphql/language/parser.h"
#include "platform/graphql/language/printer.h"

namespace {

using namespace platform::graphql;
namespace ast = platform::graphql::ast;

// Parses the literal as an argument and prints the resulting node, so a row covers parser and
// printer together. A failed parse is recorded and gives an empty string.
std::string PrintLiteral(const std::string& literal) {
  ParseResult r = Parse("query ($v: Int) { f(a: " + literal + ") }");
  EXPECT_TRUE(r) << literal;
  if (!r) return {};
  const auto* op = ast::As<ast::OperationDefinition>(r.document->definitions[0]);
  return PrintValue(*ast::As<ast::Field>(op->selection_set->selections[0])->arguments[0]->value);
}

TEST(Printer, Values) {
  const std::pair<std::string, std::string> cases[] = {
      {"1", "1"},
      {"-1.5e3", "-1.5e3"},
      {"true", "true"},
      {"null", "null"},
      {"ENUM", "ENUM"},
      {"$v", "$v"},
      {R"("plain")", R"("plain")"},
      {R"("q\" b\\ s/ \n\t\r\b\f \u0001 \u007f \u0085 é 😀")", R"("q\" b\\ s/ \n\t\r\b\f \u0001 \u007F \u0085 é 😀")"},
      {"[]", "[]"},
      {"[1,[2 3]]", "[1, [2, 3]]"},
      {"{}", "{}"},
      {R"({a:1 b:{c:["x"]}})", R"({a: 1, b: {c: ["x"]}})"},
      {R"("""block""")", R"("""block""")"},
      {"\"\"\"two\nlines\"\"\"", "\"\"\"\ntwo\nlines\n\"\"\""},
      {"\"\"\"  lead\"\"\"", "\"\"\"  lead\"\"\""},
      {"\"\"\"a\n  b\"\"\"", "\"\"\"\na\nb\n\"\"\""},
      {R"("""has \""" inside""")", R"("""has \""" inside""")"},
      {R"("""ends with \"""""")", "\"\"\"\nends with \\\"\"\"\n\"\"\""},
      {"\"\"\"" + std::string(71, 'x') + "\"\"\"", "\"\"\"\n" + std::string(71, 'x') + "\n\"\"\""},
  };
  for (const auto& [literal, expected] : cases) EXPECT_EQ(PrintLiteral(literal), expected) << literal;
}

TEST(Printer, Types) {
  ParseResult r = Parse("query ($a: [[Staff!]]!, $b: Int) { f }");
  ASSERT_TRUE(r);
  const auto* op = ast::As<ast::OperationDefinition>(r.document->definitions[0]);
  // The suffixes must come back in nesting order, inner "!" before the brackets and outer "!"
  // after them.
  EXPECT_EQ(PrintType(*op->variable_definitions[0]->type), "[[Staff!]]!");
  EXPECT_EQ(PrintType(*op->variable_definitions[1]->type), "Int");
}

}  // namespace
