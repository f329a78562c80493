// Parses arbitrary bytes as a GraphQL document and validates it against the attendance schema and
// a richer schema (interfaces, unions, enums, input objects); bytes after a NUL are JSON variables,
// coerced for the chosen operation. Any crash, hang, leak or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "graph/generated/generated.h"
#include "platform/graphql/language/parser.h"
#include "platform/graphql/schema/schema.h"
#include "platform/graphql/validation/prepare.h"
#include "platform/graphql/validation/validate.h"
#include "platform/graphql/validation/variables.h"
#include "platform/graphql/value/json_value.h"

namespace {

using namespace platform::graphql;

constexpr std::string_view kRichSchema = R"(
enum Color { RED GREEN BLUE }
interface Named { name(long: Boolean): String }
interface Pet implements Named { name(long: Boolean): String owner: Person }
type Dog implements Named & Pet { name(long: Boolean): String owner: Person barks(loud: Int = 1): Boolean mother: Dog }
type Cat implements Named & Pet { name(long: Boolean): String owner: Person color: Color lives: [Int!] }
type Person implements Named { name(long: Boolean): String pets(first: Int, where: Filter): [Pet!]! best: CatOrDog }
union CatOrDog = Cat | Dog
input Filter { color: Color name: String! = "x" ids: [ID!] nested: Filter any: Any }
scalar Any
type Query { pet(id: ID!): Pet person(where: Filter, n: Float): Person search(text: String, colors: [Color]): [CatOrDog] }
type Mutation { adopt(pet: ID!, filter: Filter): Pet }
type Subscription { born: Pet }
directive @tag(name: String!, n: Int) repeatable on FIELD | FRAGMENT_SPREAD | INLINE_FRAGMENT | QUERY
)";

const schema::Schema* Attendance() { return graph::generated::ParsedSchema().get(); }

const schema::Schema* Rich() {
  static const auto built = schema::Schema::Build(std::vector<schema::Source>{{"rich", kRichSchema}});
  return built.schema.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view query = input;
  std::string_view variables;
  if (std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
    query = input.substr(0, nul);
    variables = input.substr(nul + 1);
  }
  ParseResult parsed = Parse(std::string(query));
  if (!parsed) return 0;
  JsonParseResult json = ParseJsonKeepingNumbers(variables);
  for (const schema::Schema* schema : {Attendance(), Rich()}) {
    if (schema == nullptr) __builtin_trap();
    ErrorList errors = validation::Validate(*schema, *parsed.document);
    if (errors.size() > 101) __builtin_trap();
    for (const GraphQLError& error : errors) {
      if (error.message.empty()) __builtin_trap();
    }
    if (validation::CheckHasOperation(parsed.document.get())) continue;
    validation::OperationChoice choice = validation::ChooseOperation(*parsed.document, "");
    if (choice.operation == nullptr) continue;
    static const JsonObject kNone;
    const JsonObject* inputs = json.error ? &kNone : json.value.AsObject();
    validation::CoercedVariables coerced =
        validation::CoerceVariableValues(*schema, *choice.operation, inputs != nullptr ? *inputs : kNone);
    if (coerced.error && coerced.error->path.size() < 2) __builtin_trap();
    std::string sink = ToJson(JsonValue(std::move(coerced.values)));
  }
  return 0;
}
