// The bindings generator: names, the places pieces come from, and the shapes it refuses.
#include <gtest/gtest.h>

#include "platform/graphql/codegen/emit.h"
#include "platform/graphql/codegen/names.h"
#include "platform/graphql/codegen/plan.h"

namespace {

namespace codegen = platform::graphql::codegen;
namespace schema = platform::graphql::schema;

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
  EXPECT_EQ(codegen::Identifier("delete"), "delete_");
  EXPECT_EQ(codegen::Identifier("token"), "token");
}

codegen::Plan PlanOf(std::string_view text) {
  std::vector<schema::Source> sources{{"a.graphqls", ""}, {"b.graphqls", text}};
  schema::BuildResult built = schema::Schema::Build(sources);
  EXPECT_TRUE(built.schema) << (built.errors.empty() ? "" : built.errors[0].ToString());
  if (!built.schema) return {};
  return codegen::MakePlan(*built.schema, sources);
}

TEST(Plan, FieldsCarryTheirPlacesAndResolverShapes) {
  codegen::Plan plan = PlanOf(
      "type Item {\n  id: ID!\n  count: Int\n}\n\n"
      "extend type Query {\n  items(first: Int, name: String!): [Item]!\n  ping: String\n}\n");
  ASSERT_TRUE(plan.errors.empty()) << plan.errors[0];
  const codegen::TypePlan* item = plan.Find("Item");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->reachable);
  EXPECT_EQ(item->fields[1].member_type, "std::optional<int64_t>");
  EXPECT_EQ(item->fields[1].where.Text(), "b.graphqls:3");
  const codegen::TypePlan* query = plan.Find("Query");
  ASSERT_NE(query, nullptr);
  ASSERT_EQ(query->fields.size(), 2u);
  EXPECT_EQ(query->fields[0].kind, codegen::FieldKind::kList);
  EXPECT_FALSE(query->fields[0].non_null_elements);
  EXPECT_EQ(query->fields[0].args[1].param_type, "const std::string&");
  EXPECT_EQ(query->fields[0].where.Text(), "b.graphqls:7");
  EXPECT_EQ(query->fields[1].kind, codegen::FieldKind::kScalar);

  codegen::Options options;
  options.sources_call = "Sources()";
  std::string header = codegen::EmitHeader(plan, options);
  EXPECT_NE(header.find("virtual Result<ItemList> Items(const Context& ctx, std::optional<int64_t> first, "
                        "const std::string& name);"),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("\"Query.ping (b.graphqls:8) has no resolver: write Ping\""), std::string::npos);
  std::string source = codegen::EmitSource(plan, options);
  EXPECT_NE(source.find("bool _Query_ping("), std::string::npos);
  EXPECT_NE(source.find("field_Query_items_args("), std::string::npos);
  EXPECT_NE(source.find("throw std::runtime_error(\"not implemented: Ping - ping\");"), std::string::npos);
}

TEST(Plan, UnsupportedShapesAreErrorsAtTheirLines) {
  struct Case {
    const char* schema;
    const char* error;
  } cases[] = {
      {"enum Color { RED }\nextend type Query { c: Color }\n", "b.graphqls:1: type Color: only object types"},
      {"type A { b: B }\ntype B { x: Int }\nextend type Query { a: A }\n",
       "b.graphqls:1: A.b: a record member must be a built-in scalar"},
      {"extend type Query {\n  xs: [String]\n}\n", "b.graphqls:2: Query.xs: a list result must hold object types"},
      {"input In { x: Int }\nextend type Query {\n  f(i: In): Int\n}\n",
       "b.graphqls:3: Query.f(i): an argument must be a built-in scalar"},
  };
  for (const Case& c : cases) {
    codegen::Plan plan = PlanOf(c.schema);
    bool found = false;
    for (const std::string& e : plan.errors) found = found || e.rfind(c.error, 0) == 0;
    EXPECT_TRUE(found) << c.schema << (plan.errors.empty() ? "no errors" : plan.errors[0]);
  }
}

}  // namespace
