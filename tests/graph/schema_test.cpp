// The API's schema as clients meet it: its types, fields and arguments as the files declare them,
// the validation messages of its documents word for word, and its variables' coercion.
#include <gtest/gtest.h>

#include "graph/generated/generated.h"
#include "platform/graphql/language/parser.h"
#include "platform/graphql/validation/validate.h"
#include "platform/graphql/validation/variables.h"
#include "platform/graphql/value/json_value.h"

namespace {

using namespace platform::graphql;
using namespace platform::graphql::schema;
using namespace platform::graphql::validation;
using Strings = std::vector<std::string>;

// Uses the same parsed schema that the bindings are checked against, so these tests and the server
// cannot drift apart over a separate copy of the text.
const Schema& Attendance() { return *graph::generated::ParsedSchema(); }

// Keeps the order of the type's field list, so comparing the result also pins the declaration
// order.
Strings FieldNames(const Type* t) {
  Strings names;
  for (const Field* f : t->fields) names.push_back(f->name);
  return names;
}

// Renders each argument as "name: Type", for example "page: Int", with "!" and brackets included.
// Default values do not appear, so a changed default would go unnoticed here.
Strings Args(const std::vector<InputValue>& args) {
  Strings out;
  for (const auto& a : args) out.push_back(a.name + ": " + a.type->ToString());
  return out;
}

// A text that does not parse is recorded as a test failure and yields an empty list. Without
// ADD_FAILURE, the test for valid documents would take that empty list for success.
ErrorList ValidateText(std::string text) {
  ParseResult parsed = Parse(std::move(text));
  if (!parsed) {
    ADD_FAILURE() << "parse: " << parsed.error->message;
    return {};
  }
  return Validate(Attendance(), *parsed.document);
}

// One message per line, and "" for no errors, so comparing with "" prints the actual messages when
// a document is rejected.
std::string Describe(const ErrorList& errors) {
  std::string out;
  for (const GraphQLError& error : errors) out += error.message + "\n";
  return out;
}

TEST(AttendanceSchema, Structure) {
  const Schema* schema = &Attendance();

  Strings sorted;
  for (const Type* t : schema->TypesSorted()) sorted.push_back(t->name);
  EXPECT_EQ(sorted, (Strings{"Boolean",
                             "Float",
                             "ID",
                             "Int",
                             "Mutation",
                             "Query",
                             "Staff",
                             "String",
                             "TokenResponse",
                             "TransAbsensiCheckDistanceResponse",
                             "TransAbsensiCheckTimeAttendanceResponse",
                             "TransAbsensiResponse",
                             "__Directive",
                             "__DirectiveLocation",
                             "__EnumValue",
                             "__Field",
                             "__InputValue",
                             "__Schema",
                             "__Type",
                             "__TypeKind"}));

  const Type* query = schema->QueryType();
  // Stops the test here if the type is absent, since the lines below dereference the pointer.
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->extensions.size(), 2u);  // one per schema file that adds fields
  // The two introspection fields come after the declared ones. Mutation gets none, as its list
  // below shows.
  EXPECT_EQ(FieldNames(query), (Strings{"searchStaffByEmail", "staffGetByStaffId", "staffListBySearch",
                                        "queryCheckDistance", "queryCheckTimeAttendance", "__schema", "__type"}));
  EXPECT_EQ(Args(query->FindField("staffListBySearch")->args),
            (Strings{"search: String", "page: Int", "maxPerPage: Int"}));
  EXPECT_EQ(query->FindField("staffListBySearch")->type->ToString(), "[Staff!]!");
  EXPECT_EQ(Args(query->FindField("staffGetByStaffId")->args), (Strings{"staff_id: ID!"}));
  EXPECT_EQ(
      Args(query->FindField("queryCheckDistance")->args),
      (Strings{"M_StaffID: String!", "M_CompanyID: String!", "CurrentLatitude: String!", "CurrentLongitude: String!"}));
  EXPECT_EQ(Args(query->FindField("queryCheckTimeAttendance")->args),
            (Strings{"M_StaffID: String!", "M_CompanyID: String!", "token: String!"}));

  const Type* mutation = schema->MutationType();
  ASSERT_NE(mutation, nullptr);
  EXPECT_EQ(FieldNames(mutation),
            (Strings{"loginAttendance", "mutationClockInAttendance", "mutationClockOutAttendance"}));
  EXPECT_EQ(Args(mutation->FindField("loginAttendance")->args),
            (Strings{"email: String!", "id_google_sign_in: String!"}));
  // Shared by clock-in and clock-out, which must keep the same signature. The selfie photo is the
  // one nullable argument.
  const Strings clock_args = {"T_TransactionM_StaffID: String!",
                              "T_TransactionM_CompanyID: String!",
                              "T_TransactionCurrentLatitude: String!",
                              "T_TransactionCurrentLongitude: String!",
                              "T_TransactionCurrentDistance: String!",
                              "T_TransactionSelfiePhoto: String",
                              "token: String!",
                              "isSelfie: String!"};
  EXPECT_EQ(Args(mutation->FindField("mutationClockInAttendance")->args), clock_args);
  EXPECT_EQ(Args(mutation->FindField("mutationClockOutAttendance")->args), clock_args);
  EXPECT_EQ(mutation->FindField("mutationClockOutAttendance")->type->ToString(), "TransAbsensiResponse!");
  EXPECT_EQ(schema->SubscriptionType(), nullptr);
  EXPECT_FALSE(schema->Description());

  const Type* staff = schema->FindType("Staff");
  EXPECT_EQ(FieldNames(staff),
            (Strings{"staff_id", "nip", "name", "email", "phone_number", "company_id", "company_name", "is_active",
                     "is_login", "token", "expired", "id_google_sign_in", "display_name_google_sign_in", "created_at",
                     "last_updated_at"}));
  EXPECT_EQ(staff->FindField("staff_id")->type->ToString(), "ID!");
  EXPECT_EQ(staff->FindField("expired")->type->ToString(), "String");
  EXPECT_EQ(FieldNames(schema->FindType("TokenResponse")), (Strings{"token", "message"}));
  EXPECT_EQ(FieldNames(schema->FindType("TransAbsensiCheckDistanceResponse")),
            (Strings{"status", "message", "selfie", "max_distance", "current_distance", "unit"}));
  EXPECT_EQ(FieldNames(schema->FindType("TransAbsensiCheckTimeAttendanceResponse")),
            (Strings{"status", "message", "jam_clock_in", "jam_clock_out", "is_absen_clock_in", "is_absen_clock_out"}));

  // Comments are not descriptions; the introspection types carry none either.
  for (const Type* t : schema->Types()) {
    // Scalars are left out because the built-in ones do carry descriptions, such as String.
    if (t->kind != TypeKind::Scalar) {
      EXPECT_FALSE(t->description) << t->name;
    }
  }
  for (const Field* f : staff->fields) EXPECT_FALSE(f->description) << f->name;
}

// The messages of the endpoint's table, as clients of this schema meet them.
TEST(AttendanceSchemaMessages, WordForWord) {
  struct Case {
    const char* document;
    const char* message;
    // Line and column, both counted from 1. In "{ nothingLikeIt }" the name follows the brace and
    // a space, hence {1, 3}.
    Location location;
  };
  // The reported position depends on the rule. A bad literal is marked at its value: in the 12.50
  // case the argument name starts at column 22 and the number at 29. For "name { x }" it is the
  // brace at 41, not the name at 36. An undefined variable is marked where it is used, an unused
  // one where it is declared. The misspelled field gets a suggestion because a similar name
  // exists; nothingLikeIt gets none.
  const Case cases[] = {
      {"{ queryCheckDistanc(M_StaffID: \"1\", M_CompanyID: \"1\", CurrentLatitude: \"1\", CurrentLongitude: \"1\") { "
       "status } }",
       "Cannot query field \"queryCheckDistanc\" on type \"Query\". Did you mean \"queryCheckDistance\"?",
       {1, 3}},
      {"{ nothingLikeIt }", "Cannot query field \"nothingLikeIt\" on type \"Query\".", {1, 3}},
      {"mutation { loginAttendance(email: \"a\", id_google_sign_in: \"b\") { token } "
       "mutationClockInAttendance(T_TransactionM_StaffID: \"1\", T_TransactionM_CompanyID: \"1\", "
       "T_TransactionCurrentLatitude: \"1\", T_TransactionCurrentLongitude: \"1\", T_TransactionCurrentDistance: "
       "\"1\", token: \"t\", isSelfie: \"FALSE\") { token } }",
       "Cannot query field \"token\" on type \"TransAbsensiResponse\".",
       {1, 299}},
      {"mutation { loginAttendance(email: \"a\") { name } }",
       "Field \"loginAttendance\" argument \"id_google_sign_in\" of type \"String!\" is required, but it was not "
       "provided.",
       {1, 12}},
      {"{ queryCheckTimeAttendance(M_StaffID: \"1\", M_CompanyID: \"1\", token: \"t\", extra: 1) { status } }",
       "Unknown argument \"extra\" on field \"Query.queryCheckTimeAttendance\".",
       {1, 74}},
      {"{ searchStaffByEmail(email: \"a\") }",
       "Field \"searchStaffByEmail\" of type \"Staff!\" must have a selection of subfields.",
       {1, 3}},
      {"{ searchStaffByEmail(email: \"a\") { name { x } } }",
       "Field \"name\" must not have a selection since type \"String!\" has no subfields.",
       {1, 41}},
      {"{ searchStaffByEmail(email: 12.50) { name } }", "String cannot represent a non string value: 12.50", {1, 29}},
      {"subscription { x }", "Schema does not support operation type \"subscription\"", {1, 1}},
      {"{ __typename } query Q { __typename }", "This anonymous operation must be the only defined operation.", {1, 1}},
      {"query Q { searchStaffByEmail(email: $e) { name } }",
       "Variable \"$e\" is not defined by operation \"Q\".",
       {1, 37}},
      {"{ searchStaffByEmail(email: $e) { name } }", "Variable \"$e\" is not defined.", {1, 29}},
      {"query Q($e: String) { __typename }", "Variable \"$e\" is never used in operation \"Q\".", {1, 9}},
      {"query ($e: String) { __typename }", "Variable \"$e\" is never used.", {1, 8}},
  };
  for (const Case& c : cases) {
    // Adds the document to each failure message in this pass of the loop, since the assertions
    // themselves do not say which case they belong to.
    SCOPED_TRACE(c.document);
    ErrorList errors = ValidateText(c.document);
    // Guards the access to errors[0]. A failure here leaves the whole test, so later cases are not
    // run.
    ASSERT_FALSE(errors.empty());
    // The first error alone is compared, so a document may produce further ones without failing
    // the case.
    EXPECT_EQ(errors[0].message, c.message);
    ASSERT_FALSE(errors[0].locations.empty());
    EXPECT_EQ(errors[0].locations[0], c.location);
    EXPECT_EQ(errors[0].Code(), kCodeValidationFailed);
  }
}

TEST(AttendanceSchemaMessages, ValidDocumentsPass) {
  // Covers the less obvious allowances: null for a nullable argument, and an ID written as a
  // number or as a string. The aliases are needed: the same field with different arguments under
  // one response key would be rejected as a conflict.
  const char* documents[] = {
      "query Q($s: String!, $c: String!) { queryCheckDistance(M_StaffID: $s, M_CompanyID: $c, CurrentLatitude: \"1\", "
      "CurrentLongitude: \"2\") { status message selfie max_distance current_distance unit __typename } }",
      "mutation { loginAttendance(email: \"a\", id_google_sign_in: \"b\") { staff_id token expired } }",
      "{ staffListBySearch { name } a: staffListBySearch(search: null, page: 1) { name } }",
      "{ __schema { types { name } } __type(name: \"Staff\") { name } }",
      "query ($if: Boolean!) { ... @defer { a: staffGetByStaffId(staff_id: 12) { nip } } staffGetByStaffId(staff_id: "
      "\"12\") "
      "@include(if: $if) { nip } }",
  };
  for (const char* document : documents) {
    EXPECT_EQ(Describe(ValidateText(document)), "") << document;
  }
}

TEST(VariableCoercion, AttendanceStringArgumentGivenANumber) {
  ParseResult parsed = Parse(
      "query ($lat: String!) { queryCheckDistance(M_StaffID: \"1\", M_CompanyID: \"1\", "
      "CurrentLatitude: $lat, CurrentLongitude: \"2\") { status } }");
  ASSERT_TRUE(parsed);
  // Keeps the number as it was written. Parsed to a double, 12.50 would lose its trailing zero and
  // the last comparison would fail.
  JsonParseResult variables = ParseJsonKeepingNumbers(R"({"lat": 12.50})");
  CoercedVariables result = CoerceVariableValues(
      Attendance(), *ast::As<ast::OperationDefinition>(parsed.document->definitions[0]), *variables.value.AsObject());
  // A number is accepted for a String! variable, although the same 12.50 written as a literal in
  // the document is a validation error.
  ASSERT_FALSE(result.error);
  // FindMember returns null for an absent name, so this must hold before the next line
  // dereferences the result.
  ASSERT_NE(FindMember(result.values, "lat"), nullptr);
  EXPECT_EQ(*FindMember(result.values, "lat")->AsString(), "12.50");
}

}  // namespace
