// Parser and lexer: literal forms, strings and their escapes, block-string indentation, node
// positions, the full grammar, error wording and places (checked against the reference
// implementation), and the depth and token limits.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/graphql/language/parser.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using namespace platform::graphql;
namespace ast = platform::graphql::ast;

// The value of the first argument of the first field of `{ f(a: <literal>) }`.
struct Literal {
  // Keeps the document alive: value is a raw pointer into its tree and would dangle once the parse
  // result inside ParseLiteral is gone.
  std::shared_ptr<const ast::Document> doc;
  // Stays null when the literal did not parse, so callers check it before they cast or
  // dereference.
  const ast::Value* value = nullptr;
};

// Wraps the literal in a one-field query, parses that and walks down to the argument's value.
// Because the function returns a value it cannot use the ASSERT macros, which need a void
// function; a parse failure is recorded with EXPECT and an empty Literal goes back.
Literal ParseLiteral(std::string_view literal) {
  ParseResult r = Parse("{ f(a: " + std::string(literal) + ") }");
  EXPECT_TRUE(r) << literal << ": " << (r.error ? r.error->message : "");
  // Must come before the walk below, which dereferences the document.
  if (!r) return {};
  // The wrapper text holds one definition, one selection and one argument, so index 0 is right at
  // each step as long as the literal does not close the argument list itself.
  const auto* op = ast::As<ast::OperationDefinition>(r.document->definitions[0]);
  const auto* field = ast::As<ast::Field>(op->selection_set->selections[0]);
  return {r.document, field->arguments[0]->value};
}

// Numbers are compared as text because the node keeps the source spelling: "-0" keeps its sign,
// "1E5" its capital E, and a 30-digit integer, far beyond 64 bits, passes unchanged.
TEST(Parser, ScalarLiterals) {
  struct Case {
    std::string_view literal;
    ast::Kind kind;
    std::string_view text;  // text of numbers, value of strings and enums, "true"/"false"
  };
  // The tab in the "tab inside" row is resolved by C++, so the parser gets a raw tab character
  // within the quotes and must accept it. Names that are not true, false or null become enum
  // values.
  const Case cases[] = {
      {"0", ast::Kind::IntValue, "0"},
      {"-0", ast::Kind::IntValue, "-0"},
      {"123456789012345678901234567890", ast::Kind::IntValue, "123456789012345678901234567890"},
      {"-42", ast::Kind::IntValue, "-42"},
      {"1.5", ast::Kind::FloatValue, "1.5"},
      {"-0.25e-3", ast::Kind::FloatValue, "-0.25e-3"},
      {"1E5", ast::Kind::FloatValue, "1E5"},
      {"2e+10", ast::Kind::FloatValue, "2e+10"},
      {"true", ast::Kind::BooleanValue, "true"},
      {"false", ast::Kind::BooleanValue, "false"},
      {"null", ast::Kind::NullValue, ""},
      {"ACTIVE", ast::Kind::EnumValue, "ACTIVE"},
      {"_under_score9", ast::Kind::EnumValue, "_under_score9"},
      {"\"\"", ast::Kind::StringValue, ""},
      {"\"plain text\"", ast::Kind::StringValue, "plain text"},
      {"\"tab\tinside\"", ast::Kind::StringValue, "tab\tinside"},
      {"\"ünï 😀\"", ast::Kind::StringValue, "ünï 😀"},
  };
  for (const auto& c : cases) {
    Literal lit = ParseLiteral(c.literal);
    // Leaves the whole test on a failed parse, since the lines below dereference the value; the
    // remaining rows are then not run.
    ASSERT_NE(lit.value, nullptr) << c.literal;
    EXPECT_EQ(lit.value->kind, c.kind) << c.literal;
    // Picks the node type from the expected kind, as the payload lives in a different member for
    // different kinds.
    switch (c.kind) {
      case ast::Kind::IntValue: EXPECT_EQ(ast::As<ast::IntValue>(lit.value)->text, c.text); break;
      case ast::Kind::FloatValue: EXPECT_EQ(ast::As<ast::FloatValue>(lit.value)->text, c.text); break;
      // The node holds a bool, not text, so the expected value comes from comparing the column:
      // "false" == "true" yields false.
      case ast::Kind::BooleanValue: EXPECT_EQ(ast::As<ast::BooleanValue>(lit.value)->value, c.text == "true"); break;
      case ast::Kind::EnumValue: EXPECT_EQ(ast::As<ast::EnumValue>(lit.value)->value, c.text); break;
      case ast::Kind::StringValue: {
        const auto* s = ast::As<ast::StringValue>(lit.value);
        EXPECT_EQ(s->value, c.text) << c.literal;
        // Block strings share this node type; a string in single quotation marks must leave the
        // flag unset.
        EXPECT_FALSE(s->block);
        break;
      }
      // Reached for null, which has no payload to compare beyond its kind.
      default: break;
    }
  }
}

// The left column uses raw C++ strings, so the backslashes reach the parser intact; the right
// column holds the characters they must turn into.
TEST(Parser, StringEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {R"("\u0041\u00e9\u00E9")", "Aéé"},
      {R"("\u{41}\u{1F600}\u{0000041}")", "A😀A"},
      {R"("\uD83D\uDE00")", "😀"},  // a surrogate pair written as two escapes
      {R"("a\u0000b")", "a\0b"sv},
      {R"("\u{10FFFF}")", "\xF4\x8F\xBF\xBF"},
      {R"("mixed é\n\u00e9")", "mixed é\né"},
  };
  for (const auto& [literal, expected] : cases) {
    Literal lit = ParseLiteral(literal);
    ASSERT_NE(lit.value, nullptr) << literal;
    EXPECT_EQ(ast::As<ast::StringValue>(lit.value)->value, expected) << literal;
  }
}

// The indentation shared by the lines after the first is cut from them, and the first line is left
// as it is. In the "Hello," row the non-blank lines are indented by 4, 6, 4 and 6, so 4 is removed
// and "World!" keeps 2. The last line, with 2 spaces, is blank and does not lower the minimum.
TEST(Parser, BlockStringIndentation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("""simple""")", "simple"},
      {"\"\"\"\n    Hello,\n      World!\n\n    Yours,\n      GraphQL.\n  \"\"\"",
       "Hello,\n  World!\n\nYours,\n  GraphQL."},
      {"\"\"\"  first line keeps its indent\n    second\n    third\"\"\"",
       "  first line keeps its indent\nsecond\nthird"},
      {"\"\"\"\n\n   \n  only\n   \n\n\"\"\"", "only"},  // blank leading and trailing lines go
      {"\"\"\"a\r\nb\rc\"\"\"", "a\nb\nc"},              // every line terminator becomes \n
      {"\"\"\"\tx\n\ty\"\"\"", "\tx\ny"},
      {R"("""a \""" b""")", "a \"\"\" b"},
      {R"("""no \n escapes \u0041""")", "no \\n escapes \\u0041"},
      {"\"\"\"   \"\"\"", ""},
      {"\"\"\"\n  ü\n   😀\n\"\"\"", "ü\n 😀"},
  };
  for (const auto& [literal, expected] : cases) {
    Literal lit = ParseLiteral(literal);
    ASSERT_NE(lit.value, nullptr) << literal;
    const auto* s = ast::As<ast::StringValue>(lit.value);
    EXPECT_EQ(s->value, expected) << literal;
    // Holds for the one-line and the empty result too: the flag reflects the delimiters, not the
    // content.
    EXPECT_TRUE(s->block);
  }
}

TEST(Parser, ListsObjectsAndVariables) {
  // Covers nesting in both directions: index 2 is a list in a list, index 3 an object whose second
  // field is a list holding a variable.
  Literal lit = ParseLiteral(R"([1, "two", [three], {four: 4, five: [$v]}, null])");
  ASSERT_NE(lit.value, nullptr);
  const auto* list = ast::As<ast::ListValue>(lit.value);
  // Fatal, because the lines below index up to element 4.
  ASSERT_EQ(list->values.size(), 5u);
  EXPECT_EQ(list->values[2]->kind, ast::Kind::ListValue);
  const auto* obj = ast::As<ast::ObjectValue>(list->values[3]);
  ASSERT_EQ(obj->fields.size(), 2u);
  EXPECT_EQ(obj->fields[0]->name.value, "four");
  EXPECT_EQ(obj->fields[1]->name.value, "five");
  const auto* inner = ast::As<ast::ListValue>(obj->fields[1]->value);
  // The variable's name is stored without its dollar sign.
  EXPECT_EQ(ast::As<ast::Variable>(inner->values[0])->name.value, "v");
  EXPECT_EQ(list->values[4]->kind, ast::Kind::NullValue);

  // Long lists keep every item in order.
  std::string many = "[";
  // Yields "[0 1 2 ... 2999 " with spaces alone between the items; commas are insignificant in
  // GraphQL, so this is the same list as one with commas, and the space left at the end does no
  // harm.
  for (int i = 0; i < 3000; ++i) many += std::to_string(i) + " ";
  Literal long_list = ParseLiteral(many + "]");
  const auto* values = ast::As<ast::ListValue>(long_list.value);
  ASSERT_EQ(values->values.size(), 3000u);
  EXPECT_EQ(ast::As<ast::IntValue>(values->values[0])->text, "0");
  // With the size fixed at 3000, the right first and last items show that nothing was dropped or
  // shifted at either end.
  EXPECT_EQ(ast::As<ast::IntValue>(values->values[2999])->text, "2999");

  // Empty brackets and braces give a node with an empty container, not a null value.
  Literal empty = ParseLiteral("[]");
  EXPECT_TRUE(ast::As<ast::ListValue>(empty.value)->values.empty());
  Literal empty_obj = ParseLiteral("{}");
  EXPECT_TRUE(ast::As<ast::ObjectValue>(empty_obj.value)->fields.empty());
}

// One document takes in the three operation types, a fragment and the shorthand form, and the
// selections of Q go through a field, a spread and inline fragments with a type condition, with a
// directive alone, and with neither.
TEST(Parser, ExecutableDocument) {
  ParseResult r = Parse(R"(
query Q($id: ID! = "1", $list: [[Int!]]! @dir) @op(x: 1) {
  alias: field(arg: $id) @include(if: true) { sub }
  ...Frag @skip(if: false)
  ... on Staff { name }
  ... @defer(label: "d") { later }
  ... { bare }
}
mutation { m }
subscription S { s }
fragment Frag on Query { f }
{ shorthand }
)");
  ASSERT_TRUE(r) << r.error->message;
  const auto& defs = r.document->definitions;
  // Fatal, since defs is indexed up to 4 below; adding a definition to the text means adjusting
  // this count and the indices.
  ASSERT_EQ(defs.size(), 5u);
  const auto* q = ast::As<ast::OperationDefinition>(defs[0]);
  EXPECT_EQ(q->operation, ast::OperationType::Query);
  EXPECT_EQ(q->name.value, "Q");
  ASSERT_EQ(q->variable_definitions.size(), 2u);
  const auto* id = q->variable_definitions[0];
  EXPECT_EQ(id->variable->name.value, "id");
  // The default value is no part of the type: `ID! = "1"` gives a non-null type node and, beside
  // it, a string value node.
  EXPECT_EQ(id->type->kind, ast::Kind::NonNullType);
  EXPECT_EQ(ast::As<ast::StringValue>(id->default_value)->value, "1");
  // Type nodes nest from the outside in. `[[Int!]]!` is non-null of list of list of non-null Int,
  // so the outermost node is the final "!" and the list sits one step below it.
  const auto* list_type = ast::As<ast::NonNullType>(q->variable_definitions[1]->type);
  EXPECT_EQ(list_type->type->kind, ast::Kind::ListType);
  // A directive after a variable's type belongs to that variable, while @op, after the closing
  // parenthesis, belongs to the operation.
  EXPECT_EQ(q->variable_definitions[1]->directives[0]->name.value, "dir");
  EXPECT_EQ(q->directives[0]->name.value, "op");

  const auto& sel = q->selection_set->selections;
  ASSERT_EQ(sel.size(), 5u);
  const auto* f = ast::As<ast::Field>(sel[0]);
  EXPECT_EQ(f->alias.value, "alias");
  EXPECT_EQ(f->name.value, "field");
  // With an alias present the response key is the alias, not the field name.
  EXPECT_EQ(f->ResponseKey(), "alias");
  EXPECT_EQ(ast::As<ast::Variable>(f->arguments[0]->value)->name.value, "id");
  EXPECT_EQ(f->directives[0]->name.value, "include");
  ASSERT_NE(f->selection_set, nullptr);
  // A field without braces has a null selection set, not an empty one, so code that descends must
  // test the pointer.
  EXPECT_EQ(ast::As<ast::Field>(f->selection_set->selections[0])->selection_set, nullptr);

  EXPECT_EQ(sel[1]->kind, ast::Kind::FragmentSpread);
  EXPECT_EQ(ast::As<ast::FragmentSpread>(sel[1])->name.value, "Frag");
  const auto* typed = ast::As<ast::InlineFragment>(sel[2]);
  EXPECT_EQ(typed->type_condition->name.value, "Staff");
  const auto* deferred = ast::As<ast::InlineFragment>(sel[3]);
  // `...` followed directly by a directive or a brace has no type condition, which shows as a null
  // pointer.
  EXPECT_EQ(deferred->type_condition, nullptr);
  EXPECT_EQ(deferred->directives[0]->name.value, "defer");
  EXPECT_EQ(ast::As<ast::InlineFragment>(sel[4])->directives.size(), 0u);

  EXPECT_EQ(ast::As<ast::OperationDefinition>(defs[1])->operation, ast::OperationType::Mutation);
  // The name is held by value, so an anonymous operation is recognised by an empty name and not by
  // a null pointer.
  EXPECT_TRUE(ast::As<ast::OperationDefinition>(defs[1])->name.empty());
  EXPECT_EQ(ast::As<ast::OperationDefinition>(defs[2])->operation, ast::OperationType::Subscription);
  const auto* frag = ast::As<ast::FragmentDefinition>(defs[3]);
  EXPECT_EQ(frag->name.value, "Frag");
  EXPECT_EQ(frag->type_condition->name.value, "Query");
  // The shorthand `{ ... }` gets no kind of its own; it is an ordinary operation definition.
  EXPECT_EQ(defs[4]->kind, ast::Kind::OperationDefinition);
}

// Has the definition and the extension form of the type system's constructs in one text, so that
// neighbours also prove that a definition ends where the next begins, even for those without a
// body, such as `extend interface A @i`.
TEST(Parser, TypeSystemDocument) {
  ParseResult r = Parse(R"(
"The schema" schema @s { query: Q mutation: M }
extend schema @t { subscription: S }
"""Scalar doc""" scalar Date @specifiedBy(url: "https://example.com")
extend scalar Date @x
type Q implements A & B @o { "field doc" f(a: Int = 1 @d, b: [String!]! = ["x"]): String! @deprecated }
extend type Q { g: Int }
extend type Q implements C
interface A implements B { f: String }
extend interface A @i
union U = | Q | R
extend union U = S
enum E { "value doc" ONE @deprecated(reason: "old") TWO }
extend enum E { THREE }
input I { a: Int = 0, b: I }
extend input I { c: String }
directive @d(r: Int) repeatable on FIELD_DEFINITION | ARGUMENT_DEFINITION
)");
  ASSERT_TRUE(r) << r.error->message;
  const auto& defs = r.document->definitions;
  // Guards the loop below, which reads kinds with the same index and would run past its 16 entries
  // if more definitions came back.
  ASSERT_EQ(defs.size(), 16u);
  // Entry i belongs to the i-th definition of the text. Inserting one there shifts this table and
  // the fixed indices used below, such as 4, 9, 11 and 15.
  const ast::Kind kinds[] = {
      ast::Kind::SchemaDefinition,    ast::Kind::SchemaExtension,           ast::Kind::ScalarTypeDefinition,
      ast::Kind::ScalarTypeExtension, ast::Kind::ObjectTypeDefinition,      ast::Kind::ObjectTypeExtension,
      ast::Kind::ObjectTypeExtension, ast::Kind::InterfaceTypeDefinition,   ast::Kind::InterfaceTypeExtension,
      ast::Kind::UnionTypeDefinition, ast::Kind::UnionTypeExtension,        ast::Kind::EnumTypeDefinition,
      ast::Kind::EnumTypeExtension,   ast::Kind::InputObjectTypeDefinition, ast::Kind::InputObjectTypeExtension,
      ast::Kind::DirectiveDefinition};
  for (size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(defs[i]->kind, kinds[i]) << i;

  const auto* schema = ast::As<ast::SchemaDefinition>(defs[0]);
  // A string directly before a definition becomes its description, whether written with one or
  // three quotation marks; compare the scalar below.
  EXPECT_EQ(schema->description->value, "The schema");
  ASSERT_EQ(schema->operation_types.size(), 2u);
  EXPECT_EQ(schema->operation_types[1]->operation, ast::OperationType::Mutation);
  EXPECT_EQ(schema->operation_types[1]->type->name.value, "M");
  EXPECT_EQ(ast::As<ast::ScalarTypeDefinition>(defs[2])->description->value, "Scalar doc");

  const auto* q = ast::As<ast::ObjectTypeDefinition>(defs[4]);
  EXPECT_FALSE(q->IsExtension());
  ASSERT_EQ(q->interfaces.size(), 2u);
  EXPECT_EQ(q->interfaces[1]->name.value, "B");
  const auto* f = q->fields[0];
  EXPECT_EQ(f->description->value, "field doc");
  ASSERT_EQ(f->arguments.size(), 2u);
  EXPECT_EQ(ast::As<ast::IntValue>(f->arguments[0]->default_value)->text, "1");
  // Placement decides the owner: @d follows the default value of `a` and attaches to that
  // argument, while @deprecated follows the return type and attaches to the field.
  EXPECT_EQ(f->arguments[0]->directives[0]->name.value, "d");
  EXPECT_EQ(f->directives[0]->name.value, "deprecated");
  // Definition and extension share one node type, so the cast is the same as for defs[4] and
  // IsExtension tells them apart.
  EXPECT_TRUE(ast::As<ast::ObjectTypeDefinition>(defs[5])->IsExtension());

  const auto* u = ast::As<ast::UnionTypeDefinition>(defs[9]);
  // The leading "|" in `= | Q | R` is optional syntax and adds no empty member, hence two and not
  // three.
  ASSERT_EQ(u->types.size(), 2u);
  const auto* e = ast::As<ast::EnumTypeDefinition>(defs[11]);
  ASSERT_EQ(e->values.size(), 2u);
  EXPECT_EQ(e->values[0]->description->value, "value doc");
  const auto* dir = ast::As<ast::DirectiveDefinition>(defs[15]);
  EXPECT_TRUE(dir->repeatable);
  ASSERT_EQ(dir->locations.size(), 2u);
  EXPECT_EQ(dir->locations[1]->value, "ARGUMENT_DEFINITION");
}

TEST(Parser, NodePositions) {
  // Columns count UTF-16 code units: "é" is one, "😀" two; a byte order mark is one.
  ParseResult r = Parse("\xEF\xBB\xBF{\n  a(x: \"é😀\") b\r\n\tc # ü\n  d }");
  ASSERT_TRUE(r) << r.error->message;
  // Line and column both start at 1. The byte order mark takes column 1, which puts the brace in
  // column 2.
  const auto* op = ast::As<ast::OperationDefinition>(r.document->definitions[0]);
  EXPECT_EQ(op->line, 1u);
  EXPECT_EQ(op->column, 2u);
  const auto& sel = op->selection_set->selections;
  // Pairs line with column so that a mismatch reports both numbers together.
  auto pos = [](const ast::Node* n) { return std::make_pair(n->line, n->column); };
  EXPECT_EQ(pos(sel[0]), std::make_pair(2u, 3u));
  // Counted along the line: a is at 3, the opening quote at 8, "é" at 9, the emoji at 10 and 11,
  // the closing quote at 12, the parenthesis at 13, a space at 14, so b is at 15.
  EXPECT_EQ(pos(sel[1]), std::make_pair(2u, 15u));
  // "\r\n" ends one line, not two, and the tab before c counts as a single column.
  EXPECT_EQ(pos(sel[2]), std::make_pair(3u, 2u));
  EXPECT_EQ(pos(sel[3]), std::make_pair(4u, 3u));
  const auto* a = ast::As<ast::Field>(sel[0]);
  EXPECT_EQ(a->arguments[0]->name.column, 5u);
  EXPECT_EQ(pos(a->arguments[0]->value), std::make_pair(2u, 8u));
  // Unlike the column, the offset is an index into the source in bytes, where "é" takes two and
  // the emoji four. Searching the document's own source gives the right number without counting by
  // hand.
  EXPECT_EQ(sel[1]->offset, r.document->source().find(" b") + 1);
}

TEST(Parser, EmptyDocuments) {
  // Whitespace, commas and comments produce no tokens, so to the parser these three texts are
  // alike.
  for (std::string_view text : {""sv, "   \n\t,,"sv, "# only a comment"sv}) {
    ParseResult strict = Parse(std::string(text));
    ASSERT_FALSE(strict) << text;
    EXPECT_EQ(strict.error->message, "Syntax Error: Unexpected <EOF>.");
    ParseOptions options;
    // With this option a text without definitions gives a document with an empty list; otherwise
    // it is a syntax error.
    options.allow_empty = true;
    ParseResult lenient = Parse(std::string(text), options);
    ASSERT_TRUE(lenient) << text;
    EXPECT_TRUE(lenient.document->definitions.empty());
  }
}

// Wording and place as the reference implementation gives them.
TEST(Parser, SyntaxErrors) {
  struct Case {
    // The rows use the sv suffix so the length comes from the literal. The last row is a single
    // NUL byte; taken as a C string it would be empty and fail as <EOF> instead.
    std::string_view source;
    std::string_view message;
    // Both count from 1, columns in UTF-16 units: in the row with the quoted emoji the quote is at
    // 1, the emoji at 2 and 3, the closing quote at 4, and "?" lands on 6.
    uint32_t line, column;
  };
  // The place depends on the kind of error. A bad number points at the offending character: in `{
  // x(a: 1.) }` the "1" is at 8 and the ")" at 10. A bad escape points at its backslash, column 9,
  // just after the quote at 8. An unterminated string points at where it broke off, the line break
  // or the end of input.
  const Case cases[] = {
      {""sv, "Syntax Error: Unexpected <EOF>.", 1, 1},
      {"{"sv, "Syntax Error: Expected Name, found <EOF>.", 1, 2},
      {"{ a"sv, "Syntax Error: Expected Name, found <EOF>.", 1, 4},
      {"query { a }}"sv, "Syntax Error: Unexpected \"}\".", 1, 12},
      {"?"sv, "Syntax Error: Unexpected character: \"?\".", 1, 1},
      {"\xc3"
       "\xa9"
       ""sv,
       "Syntax Error: Unexpected character: U+00E9.", 1, 1},
      {"{ a } \xc3"
       "\xa9"
       ""sv,
       "Syntax Error: Unexpected character: U+00E9.", 1, 7},
      {"'x'"sv, "Syntax Error: Unexpected single quote character ('), did you mean to use a double quote (\")?", 1, 1},
      {"{ x(a: 1.) }"sv, "Syntax Error: Invalid number, expected digit but got: \")\".", 1, 10},
      {"{ x(a: 0x) }"sv, "Syntax Error: Invalid number, expected digit but got: \"x\".", 1, 9},
      {"{ x(a: 01) }"sv, "Syntax Error: Invalid number, unexpected digit after 0: \"1\".", 1, 9},
      {"{ x(a: -) }"sv, "Syntax Error: Invalid number, expected digit but got: \")\".", 1, 9},
      {"{ x(a: 1e) }"sv, "Syntax Error: Invalid number, expected digit but got: \")\".", 1, 10},
      {"{ x(a: 1.2.3) }"sv, "Syntax Error: Invalid number, expected digit but got: \".\".", 1, 11},
      {"{ x(a: 12abc) }"sv, "Syntax Error: Invalid number, expected digit but got: \"a\".", 1, 10},
      {"{ x(a: \"abc) }"sv, "Syntax Error: Unterminated string.", 1, 15},
      {"{ x(a: \"a\nb\") }"sv, "Syntax Error: Unterminated string.", 1, 10},
      {"{ x(a: \"\\u{110000}\") }"sv, "Syntax Error: Invalid Unicode escape sequence: \"\\u{110000}\".", 1, 9},
      {"{ x(a: \"\\uD800\") }"sv, "Syntax Error: Invalid Unicode escape sequence: \"\\uD800\".", 1, 9},
      {"{ x(a: \"\\uDE00\") }"sv, "Syntax Error: Invalid Unicode escape sequence: \"\\uDE00\".", 1, 9},
      {"{ x(a: \"\\uD83D\\u0041\") }"sv, "Syntax Error: Invalid Unicode escape sequence: \"\\uD83D\".", 1, 9},
      {"{ x(a: \"\\q\") }"sv, "Syntax Error: Invalid character escape sequence: \"\\q\".", 1, 9},
      {"{ x(a: \"\\u{}\") }"sv, "Syntax Error: Invalid Unicode escape sequence: \"\\u{}\".", 1, 9},
      {"{ x(a: \"\\u{D800}\") }"sv, "Syntax Error: Invalid Unicode escape sequence: \"\\u{D800}\".", 1, 9},
      {"{ x(a: \"\\u12G4\") }"sv, "Syntax Error: Invalid Unicode escape sequence: \"\\u12G4\".", 1, 9},
      {"{ x(a: \"\\u{000000041}\") }"sv, "Syntax Error: Invalid Unicode escape sequence: \"\\u{000000041\".", 1, 9},
      {"{ x(a: \"\\\xc3"
       "\xa9"
       "\") }"sv,
       "Syntax Error: Invalid character escape sequence: \"\\\xc3"
       "\xa9"
       "\".",
       1, 9},
      {"{ x(a: \"\"\"unterminated"sv, "Syntax Error: Unterminated string.", 1, 23},
      {"{ x(a: \"\xc3"
       "\xbc"
       "\") y(b: ?) }"sv,
       "Syntax Error: Unexpected character: \"?\".", 1, 18},
      {"\"\xf0"
       "\x9f"
       "\x98"
       "\x80"
       "\" ?"sv,
       "Syntax Error: Unexpected character: \"?\".", 1, 6},
      {"{\n  a\n  ?\n}"sv, "Syntax Error: Unexpected character: \"?\".", 3, 3},
      {"{ a }\r\n?"sv, "Syntax Error: Unexpected character: \"?\".", 2, 1},
      {"\"desc\" query { a }"sv,
       "Syntax Error: Unexpected description, descriptions are supported only on type definitions.", 1, 1},
      {"{ ...on }"sv, "Syntax Error: Expected Name, found \"}\".", 1, 9},
      {"fragment on on T { a }"sv, "Syntax Error: Unexpected Name \"on\".", 1, 10},
      {"enum E { true }"sv, "Syntax Error: Name \"true\" is reserved and cannot be used for an enum value.", 1, 10},
      {"query ($v: Int = $x) { a }"sv, "Syntax Error: Unexpected variable \"$x\" in constant value.", 1, 18},
      {"foo { a }"sv, "Syntax Error: Unexpected Name \"foo\".", 1, 1},
      {"extend type T"sv, "Syntax Error: Unexpected <EOF>.", 1, 14},
      {"extend schema"sv, "Syntax Error: Unexpected <EOF>.", 1, 14},
      {"extend foo T"sv, "Syntax Error: Unexpected Name \"foo\".", 1, 8},
      {"schema { foo: Q }"sv, "Syntax Error: Unexpected Name \"foo\".", 1, 10},
      {"directive @d on FOO"sv, "Syntax Error: Unexpected Name \"FOO\".", 1, 17},
      {"type T { a }"sv, "Syntax Error: Expected \":\", found \"}\".", 1, 12},
      {"{ a(b) }"sv, "Syntax Error: Expected \":\", found \")\".", 1, 6},
      {"{}"sv, "Syntax Error: Expected Name, found \"}\".", 1, 2},
      {"query Q"sv, "Syntax Error: Expected \"{\", found <EOF>.", 1, 8},
      {"type T { a: [Int }"sv, "Syntax Error: Expected \"]\", found \"}\".", 1, 18},
      {"{ a @ }"sv, "Syntax Error: Expected Name, found \"}\".", 1, 7},
      {"{ a(x: $) }"sv, "Syntax Error: Expected Name, found \")\".", 1, 9},
      {"{ ... }"sv, "Syntax Error: Expected \"{\", found \"}\".", 1, 7},
      {"\x00"
       ""sv,
       "Syntax Error: Unexpected character: U+0000.", 1, 1},
  };
  for (const auto& c : cases) {
    ParseResult r = Parse(std::string(c.source));
    // Fatal, because the error is dereferenced next; message and place are checked with EXPECT so
    // that one wrong row does not hide the others.
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error->message, c.message) << c.source;
    // A syntax error carries exactly one location, and the next line reads it by index.
    ASSERT_EQ(r.error->locations.size(), 1u) << c.source;
    EXPECT_EQ(r.error->locations[0], (Location{c.line, c.column})) << c.source;
    EXPECT_EQ(r.error->Code(), "GRAPHQL_PARSE_FAILED");
  }
}

// Bytes that are not UTF-8 at all (the reference never sees them: it reads decoded text).
TEST(Parser, InvalidUtf8) {
  // The message names the first byte of the bad sequence. ED A0 80 would decode to U+D800, a
  // surrogate; C0 AF is "/" (0x2F) spelled in two bytes; E2 82 lacks its third byte. The wording
  // differs inside a string, quoted or block, from that elsewhere, comments included.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{ a(x: \"\xFF\") }", "Syntax Error: Invalid character within String: 0xFF."},
      {"{ a(x: \"\xED\xA0\x80\") }", "Syntax Error: Invalid character within String: 0xED."},      // a surrogate
      {"{ a(x: \"\"\"\xC0\xAF\"\"\") }", "Syntax Error: Invalid character within String: 0xC0."},  // overlong
      {"{ a } \xFE", "Syntax Error: Invalid character: 0xFE."},
      {"# comment \xE2\x82\n{ a }", "Syntax Error: Invalid character: 0xE2."},  // truncated sequence
  };
  for (const auto& [source, message] : cases) {
    ParseResult r = Parse(std::string(source));
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error->message, message);
  }
}

TEST(Parser, DepthLimit) {
  // Puts inner between the given number of opening and closing pieces: nested(2, "a {", "}", "a")
  // is "a {a {a}}".
  auto nested = [](int levels, std::string_view open, std::string_view close, std::string_view inner) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    s += inner;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  // Selection sets: `{` a `{` ... ; the operation's own set is level one.
  EXPECT_TRUE(Parse("{" + nested(kDefaultMaxDepth - 1, "a {", "}", "a") + "}"));
  // One level more than the line above: the outer brace plus kDefaultMaxDepth inner sets. The
  // expected message spells out 1000, so changing the constant means changing that text too.
  ParseResult deep = Parse("{" + nested(kDefaultMaxDepth, "a {", "}", "a") + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error->message, "Syntax Error: Document nesting is deeper than 1000 levels. Parsing aborted.");
  // Far deeper input of every nesting kind fails the same way, without exhausting the stack.
  for (const std::string& text : {nested(200000, "{a", "}", ""), "{ f(a: " + nested(200000, "[", "]", "1") + ") }",
                                  "{ f(a: " + nested(200000, "{b: ", "}", "1") + ") }",
                                  "query ($v: " + nested(200000, "[", "]", "Int") + ") { a }"}) {
    ParseResult r = Parse(text);
    ASSERT_FALSE(r);
    // Looks for one word, as the point here is that the depth limit stops the parse and not some
    // other error.
    EXPECT_NE(r.error->message.find("nesting"), std::string::npos) << r.error->message;
  }
  ParseOptions shallow;
  // Small enough to count by eye: `{ a { b } }` uses both levels, and the set around c would be
  // the third.
  shallow.max_depth = 2;
  EXPECT_TRUE(Parse("{ a { b } }", shallow));
  EXPECT_FALSE(Parse("{ a { b { c } } }", shallow));
  // Values and selection sets draw on the same count: the braces are level one, the outer list
  // two, the inner list three.
  EXPECT_FALSE(Parse("{ a(x: [[1]]) }", shallow));
}

TEST(Parser, TokenLimit) {
  ParseOptions options;
  // Exactly the number of tokens in `{ a b }`, so the limit itself is still allowed and the next
  // token is the first to fail.
  options.max_tokens = 4;
  EXPECT_TRUE(Parse("{ a b }", options));  // four tokens; the end is not counted
  ParseResult r = Parse("{ a b c }", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error->message, "Syntax Error: Document contains more that 4 tokens. Parsing aborted.");
  EXPECT_EQ(r.error->locations[0], (Location{1, 9}));  // the fifth token, "}"
  ParseResult counted = Parse("{ a # comments are not tokens\n b }");
  // The tokens are the two braces, a and b; neither the comment nor the end of input adds to the
  // count.
  EXPECT_EQ(counted.document->token_count, 4u);
}

}  // namespace
