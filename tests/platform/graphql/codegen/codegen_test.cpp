// The bindings generator: names, the places pieces come from, the records it reads, and the
// shapes and bindings it refuses.
#include <gtest/gtest.h>

#include "platform/graphql/codegen/emit.h"
#include "platform/graphql/codegen/names.h"
#include "platform/graphql/codegen/plan.h"

namespace {

namespace codegen = platform::graphql::codegen;
namespace schema = platform::graphql::schema;

// Words are found at underscores and at capitals, then joined with a capital each. The word "id"
// becomes ID wherever it stands, so staffGetByStaffId ends in ID, while "nip" is an ordinary word
// and gives Nip. Capitals already in a row, as in HTTPServer, are kept.
TEST(Names, ExportedNamesKeepInitialismsInCapitals) {
  struct Case {
    const char* name;
    const char* exported;
  } cases[] = {
      {"staff_id", "StaffID"},
      {"staffGetByStaffId", "StaffGetByStaffID"},
      {"id_google_sign_in", "IDGoogleSignIn"},
      {"display_name_google_sign_in", "DisplayNameGoogleSignIn"},
      {"queryCheckDistance", "QueryCheckDistance"},
      {"is_absen_clock_in", "IsAbsenClockIn"},
      {"nip", "Nip"},
      {"photoURL", "PhotoURL"},
      {"HTTPServer", "HTTPServer"},
      {"line2", "Line2"},
  };
  for (const Case& c : cases) EXPECT_EQ(codegen::ExportedName(c.name), c.exported) << c.name;
  EXPECT_EQ(codegen::SnakeName("TransAbsensiResponse"), "trans_absensi_response");
  // A C++ keyword can't name a member or parameter, so it gets a trailing underscore; other names
  // pass unchanged.
  EXPECT_EQ(codegen::Identifier("delete"), "delete_");
  EXPECT_EQ(codegen::Identifier("token"), "token");
}

codegen::Plan PlanOf(std::string_view text, const codegen::Records& records = {}) {
  std::vector<schema::Source> sources{{"a.graphqls", ""}, {"b.graphqls", text}};
  schema::BuildResult built = schema::Schema::Build(sources);
  EXPECT_TRUE(built.schema) << (built.errors.empty() ? "" : built.errors[0].ToString());
  if (!built.schema) return {};
  return codegen::MakePlan(*built.schema, sources, records);
}

TEST(Plan, FieldsCarryTheirPlacesResolverShapesAndRecords) {
  codegen::Plan plan = PlanOf(
      "type Item {\n  id: ID!\n  itemCount: Int\n}\n\n"
      "extend type Query {\n  items(first: Int, name: String!): [Item]!\n  ping: String\n}\n",
      {{"Item", "shop::Item"}});
  ASSERT_TRUE(plan.errors.empty()) << plan.errors[0];
  const codegen::TypePlan* item = plan.Find("Item");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->reachable);
  EXPECT_EQ(item->record, "shop::Item");
  EXPECT_EQ(item->fields[1].member, "item_count");
  EXPECT_EQ(item->fields[1].member_type, "int64_t");
  EXPECT_EQ(item->fields[1].where.Text(), "b.graphqls:3");
  const codegen::TypePlan* query = plan.Find("Query");
  ASSERT_NE(query, nullptr);
  ASSERT_EQ(query->fields.size(), 2u);
  // In [Item]! the list can't be null but its elements can. That is why the elements are held by
  // unique_ptr, where an empty pointer stands for null, and why non_null_elements is false.
  EXPECT_EQ(query->fields[0].kind, codegen::FieldKind::kList);
  EXPECT_EQ(query->fields[0].result_type, "std::vector<std::unique_ptr<shop::Item>>");
  EXPECT_FALSE(query->fields[0].non_null_elements);
  // A required String! argument is passed by reference, while the nullable first argument becomes
  // an optional in the header checked below.
  EXPECT_EQ(query->fields[0].args[1].param_type, "const std::string&");
  EXPECT_EQ(query->fields[0].where.Text(), "b.graphqls:7");
  EXPECT_EQ(query->fields[1].kind, codegen::FieldKind::kScalar);

  codegen::Options options;
  options.record_headers = {"shop/item.h"};
  // The text of b.graphqls differs here from the one planned above: it has a quote, a backslash, a
  // line break and a two-byte character to test the escaping. The places in the messages still
  // come from the plan.
  options.sources = {{"a.graphqls", ""}, {"b.graphqls", "x\"\\\n\xc3\xa9\n"}};
  std::string header = codegen::EmitHeader(plan, options);
  EXPECT_NE(header.find("#include \"shop/item.h\""), std::string::npos);
  EXPECT_NE(header.find("virtual Awaitable<ItemList> Items(const Context& ctx, std::optional<int64_t> first, "
                        "const std::string& name);"),
            std::string::npos)
      << header;
  // A missing resolver is named with its field, its place in the schema and the method to write,
  // so the message can be acted on without opening the generated code.
  EXPECT_NE(header.find("\"Query.ping (b.graphqls:8) has no resolver: write Ping\""), std::string::npos);
  std::string source = codegen::EmitSource(plan, options);
  EXPECT_NE(source.find("asio::awaitable<bool> _Query_ping("), std::string::npos);
  EXPECT_NE(source.find("field_Query_items_args("), std::string::npos);
  EXPECT_NE(source.find("throw std::runtime_error(\"not implemented: Ping - ping\");"), std::string::npos);
  EXPECT_NE(source.find("rt::Member<&shop::Item::item_count>"), std::string::npos);
  EXPECT_NE(source.find("\"Item.itemCount (b.graphqls:3) has no source: give shop::Item a member item_count of type "
                        "int64_t or std::optional<int64_t>\""),
            std::string::npos)
      << source;
  EXPECT_NE(source.find("\"Item.id (b.graphqls:2) has no source: give shop::Item a member id of type std::string\""),
            std::string::npos);
  // Texts are built in as literals a line each, every byte but printable ASCII escaped.
  EXPECT_NE(source.find("constexpr char kSource1[] =\n    \"x\\\"\\\\\\n\"\n    \"\\303\\251\\n\";"), std::string::npos)
      << source;
}

// Each row is a schema that builds but can't be bound, so the error has to come from MakePlan and
// not from the schema. A record bound to a type that no root field returns is an error too,
// reported against RECORDS because it has no schema line.
TEST(Plan, UnsupportedShapesAndMissingRecordsAreErrorsAtTheirLines) {
  struct Case {
    const char* schema;
    codegen::Records records;
    const char* error;
  } cases[] = {
      {"enum Color { RED }\nextend type Query { c: Color }\n", {}, "b.graphqls:1: type Color: only object types"},
      {"type A { b: B }\ntype B { x: Int }\nextend type Query { a: A }\n",
       {{"A", "A"}},
       "b.graphqls:1: A.b: a record member must be a built-in scalar"},
      {"extend type Query {\n  xs: [String]\n}\n", {}, "b.graphqls:2: Query.xs: a list result must hold object types"},
      {"input In { x: Int }\nextend type Query {\n  f(i: In): Int\n}\n",
       {},
       "b.graphqls:3: Query.f(i): an argument must be a built-in scalar"},
      {"\ntype A { x: Int }\nextend type Query { a: [A] }\n",
       {},
       "b.graphqls:2: type A is a root field's result but has no record: bind one with A=<C++ type> in RECORDS"},
      {"type A { x: Int }\nextend type Query { a: A }\n",
       {{"A", "a::A"}, {"B", "b::B"}},
       "RECORDS B=b::B: no root field's result is an object type B"},
      {"type A { x: Int }\nextend type Query { x: Int }\n",
       {{"A", "a::A"}},
       "RECORDS A=a::A: no root field's result is an object type A"},
  };
  for (const Case& c : cases) {
    codegen::Plan plan = PlanOf(c.schema, c.records);
    bool found = false;
    // rfind at position 0 tests for a prefix, so a message may go on after the expected part, and
    // the plan may hold further errors in any order.
    for (const std::string& e : plan.errors) found = found || e.rfind(c.error, 0) == 0;
    EXPECT_TRUE(found) << c.schema << (plan.errors.empty() ? "no errors" : plan.errors[0]);
  }
}

}  // namespace
