// Validation rules: each case under cases/ is a document validated against test_schema.graphql
// with its expected errors beside it (cases/x.graphql, cases/x.json); limits and preparation.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/graphql/language/parser.h"
#include "platform/graphql/schema/schema.h"
#include "platform/graphql/validation/prepare.h"
#include "platform/graphql/validation/validate.h"

namespace platform::graphql::validation {
namespace {

// Feeds GraphQL documents through the parser, the validator and the preparation helpers, and
// compares the outcome mostly as rendered text. For case files the path is ReadFile, ValidateText,
// then Describe, while Expected renders the JSON beside the document; both must produce the same
// layout, so a change to one needs the same change to the other. The schema from TestSchema is the
// only state shared between tests, built on first use and not modified here, so the tests can run
// in any order.
const std::filesystem::path kDir = std::filesystem::path(ABSENSI_SOURCE_DIR) / "tests/platform/graphql/validation";

// Binary mode keeps the bytes as stored, so newline translation cannot alter the text that
// positions are counted in. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A failed build records every schema error as a test failure and returns null; the failure does
// not stop the calling test by itself.
std::shared_ptr<const schema::Schema> BuildFrom(std::span<const schema::Source> sources) {
  schema::BuildResult built = schema::Schema::Build(sources);
  if (!built.schema) {
    for (const auto& error : built.errors) ADD_FAILURE() << error.ToString();
  }
  return built.schema;
}

const schema::Schema& TestSchema() {
  // Static and declared before the schema, so the text is destroyed after it and outlives anything
  // in the schema that might refer to it.
  static const std::string sdl = ReadFile(kDir / "test_schema.graphql");
  static const auto schema = BuildFrom(std::vector<schema::Source>{{"test_schema.graphql", sdl}});
  return *schema;
}

ErrorList ValidateText(const schema::Schema& schema, std::string text, const ValidateOptions& options = {}) {
  ParseResult parsed = Parse(std::move(text));
  if (!parsed) {
    // The empty list returned here looks like a valid document to the caller, so the recorded
    // failure is what keeps a syntax error from passing as success.
    ADD_FAILURE() << "parse: " << parsed.error->message;
    return {};
  }
  return Validate(schema, *parsed.document, options);
}

// Writes one line per error, in list order, with its locations after the message: "m" at 3:49 and
// 1:1 becomes "m 3:49 1:1". Comparing this text therefore also checks the order of errors and of
// locations.
std::string Describe(const ErrorList& errors) {
  std::string out;
  for (const GraphQLError& error : errors) {
    out += error.message;
    for (const Location& location : error.locations) {
      out += " " + std::to_string(location.line) + ":" + std::to_string(location.column);
    }
    out += "\n";
  }
  return out;
}

// A case's expected errors as Describe writes them; without suggestions each message ends
// where its " Did you mean" would begin.
std::string Expected(const std::filesystem::path& path, bool suggestions) {
  std::string expected_text = ReadFile(std::filesystem::path(path).replace_extension(".json"));
  boost::json::array expected = boost::json::parse(expected_text).as_array();
  std::string want;
  for (const auto& item : expected) {
    std::string message(item.at("message").as_string());
    // Without a suggestion find returns npos, and substr then keeps the whole message.
    if (!suggestions) message = message.substr(0, message.find(" Did you mean "));
    want += message;
    for (const auto& location : item.at("locations").as_array()) {
      // A location in the JSON is a [line, column] pair, so [3, 49] becomes " 3:49".
      want += " " + std::to_string(location.as_array()[0].as_int64()) + ":" +
              std::to_string(location.as_array()[1].as_int64());
    }
    want += "\n";
  }
  return want;
}

TEST(ValidationCases, MatchExpectedErrors) {
  std::vector<std::filesystem::path> cases;
  for (const auto& entry : std::filesystem::directory_iterator(kDir / "cases")) {
    if (entry.path().extension() == ".graphql") cases.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes runs and their failure output
  // repeatable.
  std::sort(cases.begin(), cases.end());
  // Guards against a nearly empty directory, where the loop below would pass having checked little
  // or nothing.
  ASSERT_GT(cases.size(), 30u);
  for (const auto& path : cases) {
    for (bool suggestions : {true, false}) {
      SCOPED_TRACE(path.filename().string() + (suggestions ? "" : " without suggestions"));
      ErrorList errors = ValidateText(TestSchema(), ReadFile(path), {.suggestions = suggestions});
      EXPECT_EQ(Describe(errors), Expected(path, suggestions));
      // A case named *_pass is a valid document; every other case must fail.
      EXPECT_EQ(errors.empty(), path.stem().string().ends_with("_pass"));
      for (const GraphQLError& error : errors) EXPECT_EQ(error.Code(), kCodeValidationFailed);
    }
  }
}

TEST(ValidationMessages, RootTypesTheSchemaLacks) {
  auto query_only = BuildFrom(std::vector<schema::Source>{{"query_only", "type Query { a: Int }"}});
  ASSERT_TRUE(query_only);
  EXPECT_EQ(Describe(ValidateText(*query_only, "mutation M { a } subscription S { a }")),
            "Schema does not support operation type \"mutation\" 1:1\n"
            "Schema does not support operation type \"subscription\" 1:18\n");
}

TEST(ValidationLimits, ErrorListIsCapped) {
  std::string document = "{";
  // Fields f0 to f149 are all unknown to the schema, giving more errors than the default limit
  // lets through.
  for (int i = 0; i < 150; ++i) document += " f" + std::to_string(i);
  document += " }";
  ErrorList errors = ValidateText(TestSchema(), document);
  // The limit of 100 errors fills indexes 0 to 99, f0 to f99, and the abort notice comes on top at
  // index 100.
  ASSERT_EQ(errors.size(), 101u);
  EXPECT_EQ(errors[99].message, "Cannot query field \"f99\" on type \"Query\".");
  EXPECT_EQ(errors[100].message, "Too many validation errors, error limit reached. Validation aborted.");
  // The 3 sets the first member of ValidateOptions, so this relies on the error limit being
  // declared first: three errors plus the notice make four.
  EXPECT_EQ(ValidateText(TestSchema(), document, ValidateOptions{3}).size(), 4u);
}

// Errors found once the whole document is known (variables used in later fragments) keep the
// place they have in the reference order: after the operation's own errors, before later ones.
TEST(ValidationLimits, OperationEndErrorsKeepTheirPlace) {
  // Only A spreads F, so $cmd is reported once, with its use at 3:49 and then the operation at
  // 1:1. It must land between the two zzz errors.
  ErrorList errors = ValidateText(TestSchema(),
                                  "query A { dog { ...F zzz } }\n"
                                  "query B { cat { zzz } }\n"
                                  "fragment F on Dog { doesKnowCommand(dogCommand: $cmd) }");
  EXPECT_EQ(Describe(errors),
            "Cannot query field \"zzz\" on type \"Dog\". 1:22\n"
            "Variable \"$cmd\" is not defined by operation \"A\". 3:49 1:1\n"
            "Cannot query field \"zzz\" on type \"Cat\". 2:17\n");
}

TEST(ValidationLimits, LongFragmentChainsNeitherOverflowNorHang) {
  // Two chains of thousands of fragments, each spreading the next inside a nested field, selected
  // under the same key: comparing them would nest thousands deep, so validation gives up.
  std::string document = "{ dog { ...F0 } dog { ...G0 } }\n";
  const int n = 5000;
  for (char chain : {'F', 'G'}) {
    for (int i = 0; i < n; ++i) {
      document += "fragment " + std::string(1, chain) + std::to_string(i) + " on Dog { mother { name ";
      // The last fragment spreads nothing, so each chain ends instead of forming a cycle, which
      // would be a different error.
      if (i + 1 < n) document += "..." + std::string(1, chain) + std::to_string(i + 1);
      document += " } }\n";
    }
  }
  // The exact match also requires that no other error accompanies the abort and that it carries no
  // location.
  EXPECT_EQ(Describe(ValidateText(TestSchema(), document)), "Validation aborted.\n");
}

TEST(ValidationLimits, DeepDocumentsWithinTheParserLimit) {
  // Nesting as deep as the parser allows, in selections (compared twice for merging) and values.
  std::string document = "{ dog { ...D } dog { ...D } }\nfragment D on Dog {";
  for (int i = 0; i < 900; ++i) document += " mother {";
  document += " name";
  for (int i = 0; i < 900; ++i) document += " }";
  document += " }\n";
  EXPECT_EQ(Describe(ValidateText(TestSchema(), document)), "");
  // Builds 1 wrapped in 900 list brackets, given to an argument that expects strings.
  std::string value(900, '[');
  value += "1";
  value += std::string(900, ']');
  ErrorList errors =
      ValidateText(TestSchema(), "{ complicatedArgs { stringListArgField(stringListArg: " + value + ") } }");
  // The whole nested value yields a single error, not one per level.
  ASSERT_EQ(errors.size(), 1u);
  // The 45 characters end just after the first bracket, leaving out the rest of the long printed
  // value.
  EXPECT_EQ(errors[0].message.substr(0, 45), "String cannot represent a non string value: [");
}

TEST(Preparation, DocumentNeedsAnOperation) {
  ParseResult only_fragment = Parse("fragment F on Query { __typename }");
  ASSERT_TRUE(only_fragment);
  std::optional<GraphQLError> error = CheckHasOperation(only_fragment.document.get());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "no operation provided");
  EXPECT_EQ(error->Code(), kCodeValidationFailed);
  // A null document counts as one without operations, so it gives an error too.
  EXPECT_TRUE(CheckHasOperation(nullptr));
  ParseResult query = Parse("{ __typename }");
  EXPECT_FALSE(CheckHasOperation(query.document.get()));
}

TEST(Preparation, ChoosesTheOperation) {
  ParseResult two = Parse("query A { __typename } mutation B { __typename }");
  ParseResult one = Parse("query A { __typename }");
  ASSERT_TRUE(two && one);
  struct Case {
    // Borrowed from two or one above, which must stay alive while the table is used.
    const ast::Document* document;
    const char* name;
    const char* chosen;  // nullptr when the choice fails
    const char* error;
  };
  // An empty name selects the operation only when the document has exactly one; a given name must
  // match even then. The doubled space in "operation  not found" is where the empty name was
  // inserted.
  const Case cases[] = {
      {two.document.get(), "B", "B", nullptr},
      {two.document.get(), "", nullptr, "operation  not found"},
      {two.document.get(), "C", nullptr, "operation C not found"},
      {one.document.get(), "", "A", nullptr},
      {one.document.get(), "A", "A", nullptr},
      {one.document.get(), "Z", nullptr, "operation Z not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationChoice choice = ChooseOperation(*c.document, c.name);
    if (c.chosen != nullptr) {
      // Fatal, because the next line dereferences the pointer; a failure here also skips the
      // remaining rows.
      ASSERT_NE(choice.operation, nullptr);
      EXPECT_EQ(choice.operation->name.value, c.chosen);
      EXPECT_FALSE(choice.error);
    } else {
      EXPECT_EQ(choice.operation, nullptr);
      ASSERT_TRUE(choice.error);
      EXPECT_EQ(choice.error->message, c.error);
      EXPECT_EQ(choice.error->Code(), kCodeValidationFailed);
    }
  }
}

}  // namespace
}  // namespace platform::graphql::validation
