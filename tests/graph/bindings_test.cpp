// The attendance schema's bindings with a fake resolver root, introspection of the real schema,
// the complexity table and the three declared-only staff queries of the real resolver layer.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <set>

#include "graph/generated/generated.h"
#include "graph/resolver/resolver.h"
#include "pkg/auth/middleware.h"
#include "platform/graphql/transport/server.h"
#include "platform/http/context.h"
#include "tests/support/services.h"

namespace {

namespace gql = platform::graphql;
using graph::generated::Awaitable;
using graph::generated::Context;
using graph::generated::Result;

// Records each call as "Operation(arg,arg,...)" and answers from fixed records.
struct Calls {
  // The mutex guards log inside Add. Tests read log directly, without the lock, once Run has
  // returned, because Run blocks until the operation has its response body.
  std::mutex mutex;
  std::vector<std::string> log;
  void Add(std::string s) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(s));
  }
};

std::string Opt(const std::optional<std::string>& s) { return s ? *s : "<none>"; }

// The value of one argument picks the outcome: staff ID "fail" gives a failure, "none" an empty
// result, email "late" an exception and search "hole" a list with a null element. Other values get
// a fixed answer. SearchStaffByEmail does not log, so after it log.back() still shows the call of
// another field.
class FakeQuery : public graph::generated::QueryResolver {
 public:
  explicit FakeQuery(Calls& c) : calls(c) {}
  Awaitable<internal::transabsensi::TransAbsensiCheckDistanceResponse> QueryCheckDistance(
      const Context&, const std::string& a, const std::string& b, const std::string& c, const std::string& d) override {
    // Logged before the outcome is chosen, so calls that end in a failure or in None are counted
    // too. The failure test relies on this to see that both aliases ran.
    calls.Add("QueryCheckDistance(" + a + "," + b + "," + c + "," + d + ")");
    if (a == "fail") {
      co_return Result<internal::transabsensi::TransAbsensiCheckDistanceResponse>::Fail("sql: no rows in result set");
    }
    // None carries neither a record nor an error text. The field is non-null in the schema, so the
    // response still gets an error, worded by the executor and not by the resolver.
    if (a == "none") co_return Result<internal::transabsensi::TransAbsensiCheckDistanceResponse>::None();
    auto r = std::make_unique<internal::transabsensi::TransAbsensiCheckDistanceResponse>();
    // Only status and unit are set. The other members keep their defaults, which is why the test
    // expects "" for message and selfie.
    r->status = "OK";
    r->unit = "m";
    co_return Result<internal::transabsensi::TransAbsensiCheckDistanceResponse>::Ok(std::move(r));
  }
  Awaitable<internal::transabsensi::TransAbsensiCheckTimeAttendanceResponse> QueryCheckTimeAttendance(
      const Context& ctx, const std::string& a, const std::string& b, const std::string& c) override {
    // ctx.values is null when Run gets no context, so it is tested before Get. The lookup goes by
    // the address of kUserContextKey, so Set must use that same object as its key.
    auto auth = ctx.values ? ctx.values->Get<pkg::auth::AuthRequest>(&pkg::auth::kUserContextKey) : nullptr;
    calls.Add("QueryCheckTimeAttendance(" + a + "," + b + "," + c + ")" + (auth ? " as " + auth->staff.email : ""));
    auto r = std::make_unique<internal::transabsensi::TransAbsensiCheckTimeAttendanceResponse>();
    r->jam_clock_in = "07:05:09";
    co_return Result<internal::transabsensi::TransAbsensiCheckTimeAttendanceResponse>::Ok(std::move(r));
  }
  // "late": fails after it has waited on its loop, as a resolver awaiting the database would.
  Awaitable<internal::staff::Staff> SearchStaffByEmail(const Context&, const std::string& email) override {
    if (email == "late") {
      // Posting to the coroutine's own executor suspends it and resumes it from the loop. The
      // throw below therefore comes after a real suspension, where a try block around the initial
      // call alone would no longer catch it.
      boost::asio::any_io_executor loop = co_await boost::asio::this_coro::executor;
      co_await boost::asio::post(loop, boost::asio::use_awaitable);
      throw std::runtime_error("late kaput");
    }
    co_return Result<internal::staff::Staff>{};
  }
  Awaitable<internal::staff::Staff> StaffGetByStaffID(const Context&, const std::string& id) override {
    calls.Add("StaffGetByStaffID(" + id + ")");
    co_return Result<internal::staff::Staff>{};
  }
  Awaitable<graph::generated::StaffList> StaffListBySearch(const Context&, const std::optional<std::string>& search,
                                                           std::optional<int64_t> page,
                                                           std::optional<int64_t> max) override {
    calls.Add("StaffListBySearch(" + Opt(search) + "," + (page ? std::to_string(*page) : "<none>") + "," +
              (max ? std::to_string(*max) : "<none>") + ")");
    auto list = std::make_unique<graph::generated::StaffList>();
    for (int i = 0; i < 3; ++i) {
      // The hole sits at index 2, after two valid records, so the error path has to carry the
      // element's real index and not just the field name.
      if (search && *search == "hole" && i == 2) {
        list->push_back(nullptr);
        continue;
      }
      auto s = std::make_unique<internal::staff::Staff>();
      s->staff_id = "S" + std::to_string(i);
      list->push_back(std::move(s));
    }
    co_return Result<graph::generated::StaffList>::Ok(std::move(list));
  }
  // Refers to the Calls inside FakeRoot. The log thus survives this resolver object, and the root
  // must outlive it.
  Calls& calls;
};

class FakeMutation : public graph::generated::MutationResolver {
 public:
  explicit FakeMutation(Calls& c) : calls(c) {}
  Awaitable<internal::staff::Staff> LoginAttendance(const Context&, const std::string& email,
                                                    const std::string& id) override {
    calls.Add("LoginAttendance(" + email + "," + id + ")");
    // Email "bad" fails after the call was logged; other emails get the same fixed record.
    if (email == "bad") co_return Result<internal::staff::Staff>::Fail("UPDATE_TOKEN_FAILED");
    auto s = std::make_unique<internal::staff::Staff>();
    s->staff_id = "S001";
    // The quotes inside the name make the response show JSON escaping. Email is left unset here
    // and is expected as "", while the unset expired is expected as null.
    s->name = "Budi \"B\"";
    s->phone_number = "0812";
    co_return Result<internal::staff::Staff>::Ok(std::move(s));
  }
  Awaitable<internal::transabsensi::TransAbsensiResponse> MutationClockInAttendance(
      const Context&, const std::string& a, const std::string& b, const std::string& c, const std::string& d,
      const std::string& e, const std::optional<std::string>& f, const std::string& g, const std::string& h) override {
    // Seven of the eight parameters are plain strings, so the compiler would accept a binding that
    // swaps two of them. Logging all eight in parameter order makes such a swap visible.
    calls.Add("ClockIn(" + a + "," + b + "," + c + "," + d + "," + e + "," + Opt(f) + "," + g + "," + h + ")");
    auto r = std::make_unique<internal::transabsensi::TransAbsensiResponse>();
    r->status = "OK";
    r->message = "Proses Absensi Masuk Berhasil";
    co_return Result<internal::transabsensi::TransAbsensiResponse>::Ok(std::move(r));
  }
  Awaitable<internal::transabsensi::TransAbsensiResponse> MutationClockOutAttendance(
      const Context&, const std::string& a, const std::string&, const std::string&, const std::string&,
      const std::string&, const std::optional<std::string>&, const std::string&, const std::string&) override {
    // Just the staff ID is logged, as the argument order is covered by the clock-in. Every call
    // fails, which gives the mutation test its second error.
    calls.Add("ClockOut(" + a + ")");
    co_return Result<internal::transabsensi::TransAbsensiResponse>::Fail("TOKEN_INVALID");
  }
  Calls& calls;
};

class FakeRoot : public graph::generated::ResolverRoot {
 public:
  // Each call hands out a new resolver, so anything that must last from one operation to the next
  // belongs in calls and not in the resolver.
  std::unique_ptr<graph::generated::MutationResolver> Mutation() const override {
    return std::make_unique<FakeMutation>(calls);
  }
  std::unique_ptr<graph::generated::QueryResolver> Query() const override { return std::make_unique<FakeQuery>(calls); }
  // Mutable because Query and Mutation are const, yet the resolvers they create need a non-const
  // Calls& to write to.
  mutable Calls calls;
};

// Takes a query text through Prepare and Execute to the JSON body without an HTTP connection. It
// accepts any resolver root, so the fake one and the real Resolver run the same way.
class Harness {
 public:
  explicit Harness(std::shared_ptr<const graph::generated::ResolverRoot> root) {
    graph::generated::Config cfg;
    cfg.Resolvers = std::move(root);
    server = std::make_unique<gql::transport::Server>(graph::generated::NewExecutableSchema(std::move(cfg)));
  }
  // Passes the query text alone: no variables and no operation name, so documents must write their
  // values as literals. The values pointer is borrowed and must stay valid until Run returns.
  std::string Run(std::string query, const platform::http::Context* values = nullptr) {
    gql::transport::RawParams params;
    params.query = std::move(query);
    gql::transport::Prepared prepared = server->Prepare(params);
    // Without an operation there is nothing to execute. The errors from Prepare are answered with
    // null data, so a mistyped test query shows up as readable JSON in the failed comparison.
    if (!prepared.operation) return gql::transport::Server::ResponseJson(prepared.errors, "null");
    // Drives the coroutine to its end before returning, so the local prepared, whose operation is
    // handed to Execute, stays alive for as long as it is needed.
    return platform::sql::RunBlocking(server->Execute(*prepared.operation, values)).body;
  }
  std::unique_ptr<gql::transport::Server> server;
};

class BindingsTest : public ::testing::Test {
 protected:
  // Must be declared before h, because members are initialized in declaration order and h is built
  // from root. The fixture keeps its own pointer to read the log, and each test gets a new fixture
  // with an empty log.
  std::shared_ptr<FakeRoot> root = std::make_shared<FakeRoot>();
  Harness h{root};
};

TEST_F(BindingsTest, ResolverFieldsGetTheirArgumentsInSchemaOrder) {
  EXPECT_EQ(
      h.Run(R"(mutation { mutationClockInAttendance(isSelfie: "FALSE", token: "t",
      T_TransactionCurrentDistance: "5", T_TransactionCurrentLongitude: "106.8", T_TransactionCurrentLatitude: "-6.1",
      T_TransactionM_CompanyID: "C001", T_TransactionM_StaffID: "S001") { status message __typename } })"),
      R"({"data":{"mutationClockInAttendance":{"status":"OK","message":"Proses Absensi Masuk Berhasil","__typename":"TransAbsensiResponse"}}})");
  EXPECT_EQ(root->calls.log.back(), "ClockIn(S001,C001,-6.1,106.8,5,<none>,t,FALSE)");
  // The response is ignored; just the log matters. The ID argument is written as the integer 12
  // and reaches the resolver as the string "12".
  h.Run(R"({ staffListBySearch(page: 2) { staff_id } staffGetByStaffId(staff_id: 12) { name } })");
  // Counting instead of reading log.back() keeps the check independent of the order in which the
  // two root fields ran.
  EXPECT_TRUE(std::count(root->calls.log.begin(), root->calls.log.end(), "StaffListBySearch(<none>,2,<none>)"));
  EXPECT_TRUE(std::count(root->calls.log.begin(), root->calls.log.end(), "StaffGetByStaffID(12)"));
}

TEST_F(BindingsTest, MembersNullsAndTypenames) {
  // Keys come back in the order of the selection, with __typename first. An unset nullable member
  // such as expired is null, while the unset non-null email is an empty string.
  EXPECT_EQ(
      h.Run(R"(mutation { loginAttendance(email: "e", id_google_sign_in: "g") {
      __typename staff_id name email phone_number expired display_name_google_sign_in } })"),
      R"({"data":{"loginAttendance":{"__typename":"Staff","staff_id":"S001","name":"Budi \"B\"","email":"","phone_number":"0812","expired":null,"display_name_google_sign_in":null}}})");
  EXPECT_EQ(
      h.Run(R"({ queryCheckDistance(M_StaffID: "s", M_CompanyID: "c", CurrentLatitude: "1", CurrentLongitude: "2") {
      status message selfie unit } })"),
      R"({"data":{"queryCheckDistance":{"status":"OK","message":"","selfie":"","unit":"m"}}})");
}

TEST_F(BindingsTest, FailuresAndEmptyRecordsBecomeFieldErrors) {
  const std::string q =
      R"(query { a: queryCheckDistance(M_StaffID: "fail", M_CompanyID: "c", CurrentLatitude: "1", CurrentLongitude: "2") { status }
      b: queryCheckDistance(M_StaffID: "ok", M_CompanyID: "c", CurrentLatitude: "1", CurrentLongitude: "2") { status } })";
  // The field is non-null, so a's failure cannot stay at a: the null moves up to data and takes
  // b's good result with it. One error is left, under the alias and not the field name.
  EXPECT_EQ(h.Run(q), R"({"errors":[{"message":"sql: no rows in result set","path":["a"]}],"data":null})");
  // rfind with position 0 matches at the start of the entry alone. A count of 2 proves that b was
  // called although its result is absent from the response.
  EXPECT_EQ(std::count_if(root->calls.log.begin(), root->calls.log.end(),
                          [](const std::string& s) { return s.rfind("QueryCheckDistance(", 0) == 0; }),
            2);
  EXPECT_EQ(
      h.Run(
          R"({ queryCheckDistance(M_StaffID: "none", M_CompanyID: "c", CurrentLatitude: "1", CurrentLongitude: "2") { status } })"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["queryCheckDistance"]}],"data":null})");
  // The list type is [Staff!]!, so the null element nulls the list, then the field, then data. The
  // index in the path is a JSON number, not a string.
  EXPECT_EQ(
      h.Run(R"({ staffListBySearch(search: "hole") { staff_id } })"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["staffListBySearch",2]}],"data":null})");
  // A failed login does not stop the clock-out after it; both errors, in order.
  EXPECT_EQ(
      h.Run(R"(mutation { loginAttendance(email: "bad", id_google_sign_in: "g") { token }
      mutationClockOutAttendance(T_TransactionM_StaffID: "S9", T_TransactionM_CompanyID: "c", T_TransactionCurrentLatitude: "1",
        T_TransactionCurrentLongitude: "2", T_TransactionCurrentDistance: "3", T_TransactionSelfiePhoto: null, token: "t", isSelfie: "FALSE") { status } })"),
      R"({"errors":[{"message":"UPDATE_TOKEN_FAILED","path":["loginAttendance"]},{"message":"TOKEN_INVALID","path":["mutationClockOutAttendance"]}],"data":null})");
  // Root fields of a mutation run one after the other, so the last entry is the clock-out, made
  // after the login had failed.
  EXPECT_EQ(root->calls.log.back(), "ClockOut(S9)");
}

TEST_F(BindingsTest, AFaultAfterAResolverWaitedIsTrappedAtItsField) {
  // Capture has to start before Run, as the exception's own text goes to stderr while the response
  // carries just "internal system error".
  testing::internal::CaptureStderr();
  std::string out = h.Run(R"({ a: searchStaffByEmail(email: "late") { name }
      b: queryCheckDistance(M_StaffID: "ok", M_CompanyID: "c", CurrentLatitude: "1", CurrentLongitude: "2") { status } })");
  std::string err = testing::internal::GetCapturedStderr();
  // The field is non-null, so data is null; the other root field ran alongside all the same.
  EXPECT_EQ(out, R"({"errors":[{"message":"internal system error","path":["a"]}],"data":null})");
  // The "late" resolver writes no log entry, so this one can come from b alone.
  EXPECT_EQ(root->calls.log.back(), "QueryCheckDistance(ok,c,1,2)");
  // Checks the start of the output: the exception text and a blank line. Whatever follows is left
  // open and is printed if the check fails.
  EXPECT_EQ(err.rfind("late kaput\n\n", 0), 0u) << err;
}

TEST_F(BindingsTest, ResolversSeeTheRequestIdentity) {
  platform::http::Context values;
  auto auth = std::make_shared<pkg::auth::AuthRequest>();
  auth->is_authenticated = true;
  auth->staff.email = "budi@example.com";
  // Stored under the address of the key that FakeQuery looks up. The context lives in this test's
  // scope, so it is still there while Run uses the pointer.
  values.Set(&pkg::auth::kUserContextKey, auth);
  h.Run(R"({ queryCheckTimeAttendance(M_StaffID: "S", M_CompanyID: "C", token: "T") { jam_clock_in } })", &values);
  EXPECT_EQ(root->calls.log.back(), "QueryCheckTimeAttendance(S,C,T) as budi@example.com");
}

TEST_F(BindingsTest, ComplexityIsEmptyUnlessAMemberIsSet) {
  graph::generated::Config cfg;
  cfg.Resolvers = root;
  auto plain = graph::generated::NewExecutableSchema(cfg);
  gql::JsonObject args{{"email", gql::JsonValue("e")}, {"id_google_sign_in", gql::JsonValue("g")}};
  // Complexity returns a cost and whether one was computed. An unset member, here for a root field
  // and below for a plain one, gives the same {0, false} as a type that does not exist.
  EXPECT_EQ(plain->Complexity("Mutation", "loginAttendance", 3, args), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(plain->Complexity("Staff", "name", 3, {}), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(plain->Complexity("Nope", "x", 3, {}), std::make_pair(int64_t{0}, false));
  cfg.Complexity.Mutation.LoginAttendance = [](int64_t child, const std::string& email, const std::string& id) {
    return child + static_cast<int64_t>(email.size() + id.size());
  };
  cfg.Complexity.Staff.Name = [](int64_t child) { return child * 10; };
  auto costed = graph::generated::NewExecutableSchema(cfg);
  // The child cost 3 plus the lengths of "e" and "g" makes 5, which shows that both arguments
  // reached the function. For Staff.name it is 3 * 10 = 30.
  EXPECT_EQ(costed->Complexity("Mutation", "loginAttendance", 3, args), std::make_pair(int64_t{5}, true));
  EXPECT_EQ(costed->Complexity("Staff", "name", 3, {}), std::make_pair(int64_t{30}, true));
  // The email is a boolean and the other required argument is absent. The arguments cannot be
  // turned into the function's parameters, so the answer is {0, false} although a function is set.
  gql::JsonObject bad{{"email", gql::JsonValue(true)}};
  EXPECT_EQ(costed->Complexity("Mutation", "loginAttendance", 3, bad), std::make_pair(int64_t{0}, false));
}

TEST(StaffQueries, DeclaredOnlyQueriesFaultWithTheirTexts) {
  // These three never reach the database: a handle that is never opened is enough.
  std::unique_ptr<platform::sql::AsyncDB> db = platform::sql::AsyncDB::Open({});
  // The services are built over *db, so db is declared before h and, since locals are destroyed in
  // reverse order, outlives it.
  Harness h(std::make_shared<graph::resolver::Resolver>(tests::support::ServicesOver(*db)));
  struct Case {
    std::string query, key, fault;
  } cases[] = {
      {R"({ searchStaffByEmail(email: "a@b") { name } })", "searchStaffByEmail",
       "not implemented: SearchStaffByEmail - searchStaffByEmail"},
      {R"({ staffGetByStaffId(staff_id: "S1") { name } })", "staffGetByStaffId",
       "not implemented: StaffGetByStaffID - staffGetByStaffId"},
      {R"({ staffListBySearch { name } })", "staffListBySearch",
       "not implemented: StaffListBySearch - staffListBySearch"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    std::string out = h.Run(c.query);
    std::string err = testing::internal::GetCapturedStderr();
    // No alias is used, so the field name is the path. These fields are non-null, so data is null;
    // the "not implemented" text appears on stderr and not in the response.
    EXPECT_EQ(out, R"({"errors":[{"message":"internal system error","path":[")" + c.key + R"("]}],"data":null})");
    EXPECT_EQ(err.rfind(c.fault + "\n\n", 0), 0u) << err;
  }
}

// Every field of every object type a root field leads to has its field function, and the table
// binds nothing else: a schema line without its binding cannot slip through.
TEST(Bindings, EveryFieldTheRootsReachIsBound) {
  const gql::schema::Schema& schema = *graph::generated::ParsedSchema();
  std::set<std::pair<std::string, std::string>> bound;
  for (const graph::generated::FieldBinding& b : graph::generated::FieldBindings()) {
    EXPECT_TRUE(b.fn != nullptr || b.root_fn != nullptr) << b.type << "." << b.field;
    // The set's insert reports a repeated pair, so a field bound twice is named here; the set
    // comparison further down could not show it.
    EXPECT_TRUE(bound.emplace(b.type, b.field).second) << b.type << "." << b.field << " bound twice";
  }
  std::set<std::pair<std::string, std::string>> reachable;
  // Staff is returned by several root fields. Remembering the visited types expands it once and
  // would also end the walk if types referred to each other in a cycle.
  std::set<const gql::schema::Type*> seen;
  std::vector<const gql::schema::Type*> pending{schema.QueryType(), schema.MutationType()};
  while (!pending.empty()) {
    const gql::schema::Type* t = pending.back();
    pending.pop_back();
    if (!seen.insert(t).second) continue;
    for (const gql::schema::Field* f : t->fields) {
      // Query's field list also holds __schema and __type, which have no entry in the binding
      // table and must not count as reachable.
      if (f->name.starts_with("__")) continue;
      reachable.emplace(t->name, f->name);
      // Named strips the list and non-null wrappers, so [Staff!]! leads to Staff. Scalars have no
      // fields to bind and are not followed.
      const gql::schema::Type* named = f->type->Named();
      if (named->kind == gql::schema::TypeKind::Object && !named->built_in) pending.push_back(named);
    }
  }
  EXPECT_EQ(bound, reachable);
  // Five query and three mutation fields, 15 of Staff, 2 of TransAbsensiResponse and 6 for each of
  // the two check responses, 37 in all. Adding a field to one of these types means changing this
  // sum.
  EXPECT_EQ(reachable.size(), 8u + 15u + 2u + 6u + 6u);
  EXPECT_FALSE(reachable.count({"TokenResponse", "token"}));  // declared, returned by no field
}

// ---- introspection -----------------------------------------------------------------------------

class IntrospectionTest : public BindingsTest {};

TEST_F(IntrospectionTest, StaffType) {
  std::string out = h.Run(R"({ __type(name: "Staff") { kind name description interfaces { name }
      fields { name type { kind name ofType { kind name } } } } })");
  std::string expected =
      R"({"data":{"__type":{"kind":"OBJECT","name":"Staff","description":null,"interfaces":[],"fields":[)";
  const char* fields[] = {"staff_id",
                          "nip",
                          "name",
                          "email",
                          "phone_number",
                          "company_id",
                          "company_name",
                          "is_active",
                          "is_login",
                          "token",
                          "expired",
                          "id_google_sign_in",
                          "display_name_google_sign_in",
                          "created_at",
                          "last_updated_at"};
  // Runs parallel to fields: entry i is the type of field i, with a trailing "!" for non-null.
  // Both arrays must keep the 15 entries the loop below reads.
  const char* types[] = {"ID!",    "String!", "String!", "String!", "String", "ID!",    "String", "String",
                         "String", "String",  "String",  "String!", "String", "String", "String"};
  for (size_t i = 0; i < 15; ++i) {
    std::string t = types[i];
    // "ID!" becomes a NON_NULL wrapper without a name around the scalar ID, with the "!" cut off.
    // "String" becomes the scalar itself with ofType null.
    std::string type = t.back() == '!' ? R"({"kind":"NON_NULL","name":null,"ofType":{"kind":"SCALAR","name":")" +
                                             t.substr(0, t.size() - 1) + "\"}}"
                                       : R"({"kind":"SCALAR","name":")" + t + R"(","ofType":null})";
    expected += std::string(i ? "," : "") + R"({"name":")" + fields[i] + R"(","type":)" + type + "}";
  }
  expected += "]}}}";
  EXPECT_EQ(out, expected);
}

TEST_F(IntrospectionTest, SchemaListsTypesAndDirectivesSorted) {
  // The order is by character code, so names starting with "__" follow the capitalized ones.
  // TokenResponse is listed although no field returns it.
  EXPECT_EQ(
      h.Run(R"({ __schema { __typename description queryType { name } mutationType { name }
      subscriptionType { name } types { name } directives { name isRepeatable } } })"),
      R"({"data":{"__schema":{"__typename":"__Schema","description":null,"queryType":{"name":"Query"},"mutationType":{"name":"Mutation"},"subscriptionType":null,"types":[)"
      R"({"name":"Boolean"},{"name":"Float"},{"name":"ID"},{"name":"Int"},{"name":"Mutation"},{"name":"Query"},{"name":"Staff"},{"name":"String"},{"name":"TokenResponse"},)"
      R"({"name":"TransAbsensiCheckDistanceResponse"},{"name":"TransAbsensiCheckTimeAttendanceResponse"},{"name":"TransAbsensiResponse"},)"
      R"({"name":"__Directive"},{"name":"__DirectiveLocation"},{"name":"__EnumValue"},{"name":"__Field"},{"name":"__InputValue"},{"name":"__Schema"},{"name":"__Type"},{"name":"__TypeKind"}],)"
      R"("directives":[{"name":"defer","isRepeatable":false},{"name":"deprecated","isRepeatable":false},{"name":"include","isRepeatable":false},{"name":"skip","isRepeatable":false},{"name":"specifiedBy","isRepeatable":false}]}}})");
}

TEST_F(IntrospectionTest, EdgesOfTheTypeAnswers) {
  struct Case {
    // An empty expected text means that the answer is just checked for the absence of errors in
    // the loop. The last three cases are of this kind and are examined by index afterwards, so
    // their positions matter.
    std::string query, expected;
  } cases[] = {
      {R"({ __type(name: "Nope") { name } })", R"({"data":{"__type":null}})"},
      {R"({ __type(name: "String") { kind fields { name } interfaces { name } possibleTypes { name } enumValues { name } inputFields { name } specifiedByURL } })",
       R"({"data":{"__type":{"kind":"SCALAR","fields":[],"interfaces":[],"possibleTypes":[],"enumValues":[],"inputFields":[],"specifiedByURL":null}}})"},
      {R"({ __type(name: "Query") { fields(includeDeprecated: true) { name } } })",
       R"({"data":{"__type":{"fields":[{"name":"searchStaffByEmail"},{"name":"staffGetByStaffId"},{"name":"staffListBySearch"},{"name":"queryCheckDistance"},{"name":"queryCheckTimeAttendance"}]}}})"},
      {R"({ __type(name: "Query") { fields { name type { kind name specifiedByURL ofType { kind ofType { kind ofType { name kind } } } } } } })",
       ""},
      {R"({ __type(name: "__Type") { fields { name args { name defaultValue type { name } } } } })", ""},
      {R"({ __type(name: "__TypeKind") { kind enumValues { name isDeprecated deprecationReason } } })", ""},
  };
  for (const Case& c : cases) {
    std::string out = h.Run(c.query);
    if (!c.expected.empty()) {
      EXPECT_EQ(out, c.expected);
    } else {
      EXPECT_EQ(out.find("errors"), std::string::npos) << out;
    }
  }
  std::string q = h.Run(cases[3].query);
  // Shows [Staff!]! unwrapped step by step: NON_NULL, LIST, NON_NULL, then the object Staff. The
  // wrappers have no name of their own.
  EXPECT_NE(
      q.find(
          R"({"name":"staffListBySearch","type":{"kind":"NON_NULL","name":null,"specifiedByURL":null,"ofType":{"kind":"LIST","ofType":{"kind":"NON_NULL","ofType":{"name":"Staff","kind":"OBJECT"}}}}})"),
      std::string::npos)
      << q;
  // A default value is given as GraphQL source text, so the boolean false arrives as the string
  // "false".
  EXPECT_NE(
      h.Run(cases[4].query).find(R"({"name":"includeDeprecated","defaultValue":"false","type":{"name":"Boolean"}})"),
      std::string::npos);
  EXPECT_NE(h.Run(cases[5].query).find(R"({"name":"NON_NULL","isDeprecated":false,"deprecationReason":null})"),
            std::string::npos);
  std::string directives = h.Run(R"({ __schema { directives { name locations args { name defaultValue } } } })");
  EXPECT_NE(
      directives.find(
          R"({"name":"defer","locations":["FRAGMENT_SPREAD","INLINE_FRAGMENT"],"args":[{"name":"if","defaultValue":"true"},{"name":"label","defaultValue":null}]})"),
      std::string::npos)
      << directives;
  // The default is itself a string, so its source text includes the quotes, which JSON then
  // escapes.
  EXPECT_NE(directives.find(R"({"name":"reason","defaultValue":"\"No longer supported\""})"), std::string::npos);
}

// TypeRef descends three ofType levels below the type itself, which is just enough to reach Staff
// through [Staff!]!.
TEST_F(IntrospectionTest, TheStandardIntrospectionQueryAnswersWithoutErrors) {
  std::string out = h.Run(R"(
    query IntrospectionQuery {
      __schema {
        queryType { name } mutationType { name } subscriptionType { name }
        types { ...FullType }
        directives { name description locations args { ...InputValue } }
      }
    }
    fragment FullType on __Type {
      kind name description
      fields(includeDeprecated: true) { name description args { ...InputValue } type { ...TypeRef } isDeprecated deprecationReason }
      inputFields { ...InputValue }
      interfaces { ...TypeRef }
      enumValues(includeDeprecated: true) { name description isDeprecated deprecationReason }
      possibleTypes { ...TypeRef }
    }
    fragment InputValue on __InputValue { name description type { ...TypeRef } defaultValue }
    fragment TypeRef on __Type { kind name ofType { kind name ofType { kind name ofType { kind name } } } })");
  EXPECT_EQ(out.rfind(R"({"data":{"__schema":{"queryType":{"name":"Query"})", 0), 0u) << out.substr(0, 300);
  // Searches for the quoted key, so the bare word inside some description would not count as an
  // error.
  EXPECT_EQ(out.find("\"errors\""), std::string::npos);
  EXPECT_NE(out.find(R"("description":"The `String` scalar type)"), std::string::npos);
}

}  // namespace
