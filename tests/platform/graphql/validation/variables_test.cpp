// Variable coercion and the JSON reader that keeps numbers as written.
#include <gtest/gtest.h>

#include "platform/graphql/language/parser.h"
#include "platform/graphql/schema/schema.h"
#include "platform/graphql/validation/variables.h"
#include "platform/graphql/value/json_value.h"

namespace platform::graphql::validation {
namespace {

// The static locals are built on the first call and then shared, so the returned reference stays
// valid for the rest of the run. Point combines a required field, a defaulted one, a plain
// optional one and a list with non-null items, which lets a single input type serve all the object
// rows.
const schema::Schema& CoercionSchema() {
  static const std::string sdl = R"(
    enum Color { RED GREEN }
    input Point { x: Int! y: Int = 7 label: String tags: [String!] }
    scalar Any
    type Query { f(s: String, i: Int, fl: Float, b: Boolean, id: ID, c: Color, p: Point, l: [Int], a: Any): String }
  )";
  static const auto built = schema::Schema::Build(std::vector<schema::Source>{{"coercion", sdl}});
  return *built.schema;
}

// The loop in Table branches on coerced alone. A row that leaves it null must therefore set both
// error and path, since the failure branch reads them without a null check; a row that sets it
// leaves the other two unread.
struct Case {
  const char* definitions;  // the operation's variable definitions
  const char* variables;    // request variables as JSON
  const char* coerced;      // expected coerced values as JSON, or nullptr on failure
  const char* error;        // expected message on failure
  const char* path;         // expected path on failure, as JSON
};

// Indexes become JSON numbers and keys become strings, so a list position 2 prints as 2 and cannot
// be confused with a field named "2".
std::string PathJson(const Path& path) {
  JsonArray items;
  for (const PathSegment& segment : path) {
    items.push_back(segment.IsIndex() ? JsonValue::Number(std::to_string(segment.index)) : JsonValue(segment.key));
  }
  return ToJson(JsonValue(std::move(items)));
}

// Every row goes through the same steps: parse the definitions, read the variables, coerce, then
// compare either the values or the error. For [1, null, "x"] against [Int], 1 and null are
// accepted because the items are nullable, and "x" fails at index 2. That index shows up twice, as
// "l[2]" in the message and as the last segment of ["variable","l",2]. A missing or unknown field
// has no position of its own, so its path stops at the object that should or does hold it.
TEST(VariableCoercion, Table) {
  const Case cases[] = {
      // Strings: a JSON number stays its literal text.
      {"$s: String", R"({"s": 12.50})", R"({"s":"12.50"})", nullptr, nullptr},
      {"$s: String", R"({"s": "x\n"})", R"({"s":"x\n"})", nullptr, nullptr},
      {"$s: String", R"({"s": true})", nullptr,
       "Variable \"$s\" got invalid value true; String cannot represent a non string value: true",
       R"(["variable","s"])"},
      {"$s: String", R"({"s": {"a": [1, "b"]}})", nullptr,
       "Variable \"$s\" got invalid value { a: [1, \"b\"] }; String cannot represent a non string value: { a: [1, "
       "\"b\"] }",
       R"(["variable","s"])"},
      // Defaults, required values and null.
      {"$s: String = \"d\", $t: String", R"({})", R"({"s":"d"})", nullptr, nullptr},
      {"$s: String!", R"({})", nullptr, "Variable \"$s\" of required type \"String!\" was not provided.",
       R"(["variable","s"])"},
      {"$s: String!", R"({"s": null})", nullptr, "Variable \"$s\" of non-null type \"String!\" must not be null.",
       R"(["variable","s"])"},
      {"$s: String = \"d\"", R"({"s": null})", R"({"s":null})", nullptr, nullptr},
      {"$s: String! = \"d\"", R"({})", R"({"s":"d"})", nullptr, nullptr},
      // Numbers.
      {"$i: Int, $f: Float", R"({"i": 1e3, "f": 12.50})", R"({"i":1000,"f":12.50})", nullptr, nullptr},
      {"$i: Int", R"({"i": 1.5})", nullptr,
       "Variable \"$i\" got invalid value 1.5; Int cannot represent non-integer value: 1.5", R"(["variable","i"])"},
      {"$i: Int", R"({"i": 3000000000})", nullptr,
       "Variable \"$i\" got invalid value 3000000000; Int cannot represent non 32-bit signed integer value: 3000000000",
       R"(["variable","i"])"},
      {"$i: Int", R"({"i": "1"})", nullptr,
       "Variable \"$i\" got invalid value \"1\"; Int cannot represent non-integer value: \"1\"", R"(["variable","i"])"},
      {"$f: Float", R"({"f": 1e400})", nullptr,
       "Variable \"$f\" got invalid value 1e400; Float cannot represent non numeric value: 1e400",
       R"(["variable","f"])"},
      {"$b: Boolean", R"({"b": 0})", nullptr,
       "Variable \"$b\" got invalid value 0; Boolean cannot represent a non boolean value: 0", R"(["variable","b"])"},
      {"$id: ID", R"({"id": 12})", R"({"id":"12"})", nullptr, nullptr},
      {"$id: ID", R"({"id": 1.5})", nullptr, "Variable \"$id\" got invalid value 1.5; ID cannot represent value: 1.5",
       R"(["variable","id"])"},
      // Enums.
      {"$c: Color", R"({"c": "RED"})", R"({"c":"RED"})", nullptr, nullptr},
      {"$c: Color", R"({"c": "RDE"})", nullptr,
       "Variable \"$c\" got invalid value \"RDE\"; Value \"RDE\" does not exist in \"Color\" enum. Did you mean the "
       "enum value \"RED\"?",
       R"(["variable","c"])"},
      // Lists: a single value is a list of one; positions go into the path.
      {"$l: [Int]", R"({"l": 5})", R"({"l":[5]})", nullptr, nullptr},
      {"$l: [Int]", R"({"l": [1, null, "x"]})", nullptr,
       "Variable \"$l\" got invalid value \"x\" at \"l[2]\"; Int cannot represent non-integer value: \"x\"",
       R"(["variable","l",2])"},
      // Input objects: defaults filled in, required and unknown fields refused.
      {"$p: Point", R"({"p": {"x": 1}})", R"({"p":{"x":1,"y":7}})", nullptr, nullptr},
      {"$p: Point", R"({"p": {"y": 1}})", nullptr,
       "Variable \"$p\" got invalid value { y: 1 }; Field \"x\" of required type \"Int!\" was not provided.",
       R"(["variable","p"])"},
      {"$p: Point", R"({"p": {"x": 1, "z": 2}})", nullptr,
       "Variable \"$p\" got invalid value { x: 1, z: 2 }; Field \"z\" is not defined by type \"Point\". Did you mean "
       "\"x\" or \"y\"?",
       R"(["variable","p"])"},
      {"$p: Point", R"({"p": {"x": 1, "tags": ["a", null]}})", nullptr,
       "Variable \"$p\" got invalid value null at \"p.tags[1]\"; Expected non-nullable type \"String!\" not to be "
       "null.",
       R"(["variable","p","tags",1])"},
      {"$p: Point", R"({"p": [1]})", nullptr,
       "Variable \"$p\" got invalid value [1]; Expected type \"Point\" to be an object.", R"(["variable","p"])"},
      // Custom scalars take any value; the first failing variable is the one reported.
      {"$a: Any", R"({"a": {"k": [1.0]}})", R"({"a":{"k":[1.0]}})", nullptr, nullptr},
      {"$i: Int!, $s: String!", R"({"s": 1})", nullptr, "Variable \"$i\" of required type \"Int!\" was not provided.",
       R"(["variable","i"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.definitions) + " " + c.variables);
    // The selection is only there to make the text a complete operation; coercion is given the
    // definitions and the variables. The text holds one operation, so definitions[0] is the one
    // wanted. The operation pointer refers into parsed, which has to outlive both coercion calls.
    ParseResult parsed = Parse("query Q(" + std::string(c.definitions) + ") { f }");
    ASSERT_TRUE(parsed) << parsed.error->message;
    const auto* operation = ast::As<ast::OperationDefinition>(parsed.document->definitions[0]);
    // Rows such as 12.50 for a String expect the digits as sent, so the variables must come from
    // the reader that keeps number text. Each row's JSON has to be an object, because AsObject is
    // dereferenced unchecked below.
    JsonParseResult variables = ParseJsonKeepingNumbers(c.variables);
    ASSERT_FALSE(variables.error);
    CoercedVariables result = CoerceVariableValues(CoercionSchema(), *operation, *variables.value.AsObject());
    if (c.coerced != nullptr) {
      ASSERT_FALSE(result.error) << result.error->message;
      // Comparing text rather than values makes spelling count: 12.50 must not turn into 12.5 for
      // a Float, while 1e3 for an Int must come out as 1000. It also tells an absent variable from
      // a null one: $t, neither provided nor defaulted, may not appear in the result at all.
      EXPECT_EQ(ToJson(JsonValue(result.values)), c.coerced);
    } else {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->message, c.error);
      EXPECT_EQ(PathJson(result.error->path), c.path);
      EXPECT_EQ(result.error->Code(), kCodeValidationFailed);
      // Without suggestions the same message stops where " Did you mean" began.
      CoercedVariables plain = CoerceVariableValues(CoercionSchema(), *operation, *variables.value.AsObject(), false);
      ASSERT_TRUE(plain.error);
      // When the message has no suggestion, find returns npos and substr keeps the whole text, so
      // such rows must give the same message in both modes. For "RDE" the expected text ends at
      // "enum." and the suggested RED is gone.
      EXPECT_EQ(plain.error->message, std::string(c.error).substr(0, std::string(c.error).find(" Did you mean ")));
    }
  }
}

TEST(JsonKeepingNumbers, ParsesTheFirstValue) {
  // Hides the outer Case within this test.
  struct Case {
    const char* input;
    const char* json;  // re-written compactly; nullptr when parsing fails
    // Offset just past the first value and the whitespace after it: {"q": 1} is 8 characters and
    // the space before the next object makes 9. Rows that fail to parse leave the loop before this
    // is compared.
    std::size_t consumed;
  };
  const Case cases[] = {
      {R"({"a": 12.50, "b": [1e3, -0, true, null, "x\u0041"]})", R"({"a":12.50,"b":[1e3,-0,true,null,"xA"]})", 51},
      {R"({"q": 1} {"ignored": 2})", R"({"q":1})", 9},
      {"[1,2]  \n", "[1,2]", 8},
      {R"({"k": 1, "k": 2, "j": 3})", R"({"k":2,"j":3})", 24},
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"b":9,"i":0})",
       R"({"a":1,"b":9,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":0})", 61},
      {"123456789012345678901234567890", "123456789012345678901234567890", 30},
      {"", nullptr, 0},
      {"{\"a\": ", nullptr, 0},
      {"{\"a\" 1}", nullptr, 0},
      {"\"\\ud800\"", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    JsonParseResult result = ParseJsonKeepingNumbers(c.input);
    if (c.json == nullptr) {
      EXPECT_TRUE(result.error);
      continue;
    }
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(ToJson(result.value), c.json);
    EXPECT_EQ(result.consumed, c.consumed);
  }
}

TEST(JsonKeepingNumbers, DeepNestingIsAnErrorNotACrash) {
  // A reader that recursed once per bracket without a limit could exhaust the stack on this input
  // before reaching its end.
  std::string deep(100000, '[');
  EXPECT_TRUE(ParseJsonKeepingNumbers(deep).error);
  // The limit is inclusive: exactly kMaxJsonDepth nested arrays still parse.
  std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_FALSE(ParseJsonKeepingNumbers(ok).error);
}

TEST(JsonKeepingNumbers, InspectShortensLongAndDeepValues) {
  JsonParseResult long_list = ParseJsonKeepingNumbers("[1,2,3,4,5,6,7,8,9,10,11,12]");
  // Ten items are printed and the rest only counted: 12 - 10 leaves 2.
  EXPECT_EQ(Inspect(long_list.value), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... 2 more items]");
  JsonParseResult deep = ParseJsonKeepingNumbers(R"({"a": {"b": {"c": {}}, "l": [[1]]}})");
  // The outer object and the one under a are written out; containers one level further down are
  // replaced by [Object] or [Array], whatever they hold.
  EXPECT_EQ(Inspect(deep.value), "{ a: { b: [Object], l: [Array] } }");
  const std::string ellipsis = "\xE2\x80\xA6";
  // The opening quote and 255 letters fill the 256 bytes allowed, then the ellipsis follows with
  // no closing quote.
  EXPECT_EQ(Inspect(JsonValue(std::string(1 << 20, 'x'))), "\"" + std::string(255, 'x') + ellipsis);
  // However many members, the text stays within the bound.
  JsonArray wide(10, JsonValue(JsonArray(10, JsonValue(std::string(1000, '\x01')))));
  std::string printed = Inspect(JsonValue(std::move(wide)));
  // Ten by ten items on two levels stay within the item and depth limits, so only the length bound
  // can shorten this text. The ellipsis comes on top of the 256 bytes and takes 3 in UTF-8, giving
  // 259.
  EXPECT_EQ(printed.size(), 256 + ellipsis.size());
  EXPECT_TRUE(printed.starts_with("[[\"\\u0001")) << printed;
}

}  // namespace
}  // namespace platform::graphql::validation
