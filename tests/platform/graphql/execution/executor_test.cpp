// The executor against a small schema with fake resolvers: concurrency of root fields, serial
// mutations, aliases, merging, null propagation, faults, directives and value conversion.
#include <gtest/gtest.h>
#include <algorithm>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/graphql/execution/coerce.h"
#include "platform/graphql/execution/executable.h"
#include "platform/graphql/introspection/introspection.h"
#include "platform/graphql/language/parser.h"
#include "platform/graphql/transport/server.h"
#include "tests/support/run_until_done.h"

namespace {

namespace gql = platform::graphql;
namespace asio = boost::asio;
using gql::execution::Executor;
using gql::execution::FieldContext;

// What may be null here decides how far a null travels. maybe, note and child are nullable and
// stop it; the other fields are non-null, so a null in a root field such as fail or items reaches
// data.
constexpr std::string_view kSdl = R"(
type Query {
  item(name: String!): Item!
  slow(name: String!): String!
  fail: Item!
  fault: Item!
  lateFault: Item!
  none: Item!
  maybe: Item
  items(n: Int!, nullAt: Int): [Item!]!
  echo(s: String, id: ID): String!
}
type Mutation {
  step(name: String!, fail: Boolean): String!
}
type Item {
  name: String!
  note: String
  child: Item
  broken: String!
}
)";

// The record behind the Item type. With broken set, the non-null field of that name answers null,
// which makes the whole object null.
struct Item {
  std::string name;
  bool broken = false;
};

// State shared by the resolvers of one TestSchema, which reach it through the executor. running
// counts the slow fields now waiting and peak the most that ever waited at once, which is how the
// tests see that fields overlap.
struct Fake {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  int most_threads = 0;               // of the process, seen by slow fields
  std::set<std::thread::id> threads;  // slow fields ran on
  // Guards steps.
  std::mutex mutex;
  std::vector<std::string> steps;
};

// Reads argument i as a string, where i is the argument's position in the field's declaration in
// kSdl. For slow(name: "c") position 0 gives "c".
std::string Arg(Executor& ex, const FieldContext& fc, size_t i) {
  gql::execution::RawArguments raw = ex.RawArgumentsOf(fc);
  std::string s;
  gql::execution::ArgString(ex, fc, raw, i, s);
  return s;
}

// Runs the sub-selection of fc on item. The address of item comes back as the const void* of the
// Item_ functions below, so item must live until this call returns; a local of the calling
// resolver is enough, as nothing here is put off.
bool ItemObject(Executor& ex, const FieldContext& fc, const Item& item, std::string& out) {
  return ex.ExecuteObject(ex.schema().FindType("Item"), fc, &item, out);
}

// Resolvers share one contract: append the field's JSON to out and return true for a value, or
// append null and return false. The result lets the caller pass a null upwards where the schema
// allows none, so text and result have to agree.
bool Query_item(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  Item item{Arg(ex, fc, 0)};
  return ItemObject(ex, fc, item, out);
}

// The threads of this process, from the kernel.
int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "Threads:" has 8 characters; stoi skips the blank space after it and reads the number.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// A root field that waits 80 ms on its loop, as one waiting on the database does.
asio::awaitable<bool> Query_slow(Executor& ex, const FieldContext& fc, std::string& out) {
  // The executor hands its resolvers out as const, but the counters have to be written.
  Fake& fake = const_cast<Fake&>(ex.resolvers<Fake>());
  int now = ++fake.running;
  // Raises peak to now without losing a higher value set meanwhile. A failed exchange loads the
  // current peak into p, so the loop ends once p has reached now or the exchange succeeds: with
  // now 3 and peak 2, peak becomes 3.
  for (int p = fake.peak.load(); now > p && !fake.peak.compare_exchange_weak(p, now);) {
  }
  fake.threads.insert(std::this_thread::get_id());
  fake.most_threads = std::max(fake.most_threads, ProcessThreads());
  asio::any_io_executor loop = co_await asio::this_coro::executor;
  asio::steady_timer timer(loop, std::chrono::milliseconds(80));
  // Waiting suspends the coroutine and gives the loop back, so other slow fields can start before
  // this one goes on. A blocking sleep here would keep running at 1 on a single-threaded loop.
  co_await timer.async_wait(asio::use_awaitable);
  --fake.running;
  gql::execution::AppendString(out, Arg(ex, fc, 0));
  co_return true;
}

// A coroutine root field that fails after it has waited, trapped as generated fields trap.
asio::awaitable<bool> Query_lateFault(Executor& ex, const FieldContext& fc, std::string& out) {
  // Where this field's output begins. TrapFault needs it to drop what was written before the
  // throw, since the text before start belongs to other parts of the answer.
  size_t start = out.size();
  std::exception_ptr fault;
  try {
    out += "{\"partial";
    asio::any_io_executor loop = co_await asio::this_coro::executor;
    // Posting and waiting makes the coroutine go on in a later turn of the loop, so the exception
    // is thrown after a resume and not during the first start.
    co_await asio::post(loop, asio::use_awaitable);
    throw std::runtime_error("late kaput");
  } catch (...) {
    fault = std::current_exception();
  }
  ex.TrapFault(fc, out, start, fault);
  co_return false;
}

// Reports an error of its own before writing null. AddError takes the path from fc, so the
// response names the field by itself.
bool Query_fail(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  ex.AddError(fc, platform::Error{"boom failure"});
  out += "null";
  return false;
}

// Trap runs the function and turns its exception into an error on this field. The opening brace
// and name already written must not stay in out, or the response would be broken JSON.
bool Query_fault(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  return ex.Trap(fc, out, [&]() -> bool {
    out += "{\"partial";
    throw std::runtime_error("kaput");
  });
}

// Null where the schema allows none: AddNullError supplies the standard message, in contrast to
// Query_fail, which gives its own.
bool Query_none(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  ex.AddNullError(fc);
  out += "null";
  return false;
}

// The item is broken, so selecting its broken member nulls the object, and maybe takes that null
// without passing it on.
bool Query_maybe(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  Item item{"m", true};
  return ItemObject(ex, fc, item, out);
}

bool Query_items(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  gql::execution::RawArguments raw = ex.RawArgumentsOf(fc);
  std::optional<int64_t> n, null_at;
  gql::execution::ArgOptInt(ex, fc, raw, 0, n);
  gql::execution::ArgOptInt(ex, fc, raw, 1, null_at);
  std::vector<std::unique_ptr<Item>> items;
  for (int64_t i = 0; i < n.value_or(0); ++i) {
    // Puts an empty pointer at index nullAt when that argument is given: n 4 with nullAt 2 yields
    // i0, i1, null, i3. An index of n or more changes nothing.
    items.push_back(null_at && *null_at == i ? nullptr : std::make_unique<Item>(Item{"i" + std::to_string(i)}));
  }
  // The function is called with a context for each element, whose path ends in the element's
  // index. Errors have to be added to efc and not to fc, or the path would stop at the list.
  return ex.ExecuteList(
      fc, items,
      [&](const FieldContext& efc, const std::unique_ptr<Item>& item, std::string& o) {
        // Elements are declared non-null, so an empty pointer is an error here, and the false
        // returned makes the whole list null.
        if (!item) {
          ex.AddNullError(efc);
          o += "null";
          return false;
        }
        return ItemObject(ex, efc, *item, o);
      },
      out);
}

bool Query_echo(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  gql::execution::RawArguments raw = ex.RawArgumentsOf(fc);
  std::optional<std::string> s;
  std::string id;
  // A failed conversion leaves no usable value, so the field answers null. A missing id is no
  // failure: id stays empty and adds nothing to the text.
  if (!gql::execution::ArgOptString(ex, fc, raw, 0, s) || !gql::execution::ArgID(ex, fc, raw, 1, id)) {
    out += "null";
    return false;
  }
  // A null s and an s that isn't given can't be told apart here; both leave the optional empty and
  // print as <absent>.
  gql::execution::AppendString(out, s.value_or("<absent>") + id);
  return true;
}

bool Mutation_step(Executor& ex, const FieldContext& fc, const void*, std::string& out) {
  Fake& fake = const_cast<Fake&>(ex.resolvers<Fake>());
  std::string name = Arg(ex, fc, 0);
  gql::execution::RawArguments raw = ex.RawArgumentsOf(fc);
  bool fail = false;
  gql::execution::ArgBool(ex, fc, raw, 1, fail);
  // The wait comes before the step is recorded, so steps run side by side could be recorded in an
  // order other than the document's.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard lock(fake.mutex);
    fake.steps.push_back(name);
  }
  // Tested after the step was recorded, so steps lists failed mutations as well.
  if (fail) {
    ex.AddError(fc, platform::Error{"step " + name + " failed"});
    out += "null";
    return false;
  }
  gql::execution::AppendString(out, name);
  return true;
}

// r is the Item that ItemObject passed to ExecuteObject, so the cast holds for fields of the Item
// type alone.
bool Item_name(Executor&, const FieldContext&, const void* r, std::string& out) {
  gql::execution::AppendString(out, static_cast<const Item*>(r)->name);
  return true;
}
// A null without an error: note is nullable, so the object around it stays.
bool Item_note(Executor&, const FieldContext&, const void*, std::string& out) {
  out += "null";
  return false;
}
// A child is always broken, whatever its parent is. This gives the tests a null that starts below
// a nullable field. The local child lives until ItemObject has written it out.
bool Item_child(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  Item child{static_cast<const Item*>(r)->name + ".child", true};
  return ItemObject(ex, fc, child, out);
}
bool Item_broken(Executor& ex, const FieldContext& fc, const void* r, std::string& out) {
  if (!static_cast<const Item*>(r)->broken) {
    gql::execution::AppendString(out, "fine");
    return true;
  }
  ex.AddNullError(fc);
  out += "null";
  return false;
}

// Binds the resolvers above to the fields of kSdl and hands them a Fake of its own. The server
// sees it through the ExecutableSchema interface, as it would a generated schema.
class TestSchema : public gql::execution::ExecutableSchema {
 public:
  // table_ is built from *schema_, so schema_ has to be declared before it: members are
  // initialized in the order of their declaration, not in that of this list.
  explicit TestSchema(std::shared_ptr<const gql::schema::Schema> s) : schema_(std::move(s)), table_(*schema_) {
    table_.Bind("Query", "item", Query_item);
    // BindRoot takes coroutines that may wait on the loop and get no record, while Bind takes
    // plain functions that finish within the call.
    table_.BindRoot("Query", "slow", Query_slow);
    table_.BindRoot("Query", "lateFault", Query_lateFault);
    table_.Bind("Query", "fail", Query_fail);
    table_.Bind("Query", "fault", Query_fault);
    table_.Bind("Query", "none", Query_none);
    table_.Bind("Query", "maybe", Query_maybe);
    table_.Bind("Query", "items", Query_items);
    table_.Bind("Query", "echo", Query_echo);
    table_.Bind("Mutation", "step", Mutation_step);
    table_.Bind("Item", "name", Item_name);
    table_.Bind("Item", "note", Item_note);
    table_.Bind("Item", "child", Item_child);
    table_.Bind("Item", "broken", Item_broken);
    gql::introspection::Bind(table_);
  }
  const gql::schema::Schema& Schema() const override { return *schema_; }
  std::pair<int64_t, bool> Complexity(std::string_view, std::string_view, int64_t,
                                      const gql::JsonObject&) const override {
    return {0, false};
  }
  // This and ExecInline pass &fake as the resolvers; the type has to match the one named in
  // ex.resolvers<Fake>() above.
  asio::awaitable<gql::execution::Response> Exec(gql::execution::RequestContext& request) const override {
    return gql::execution::ExecOperation(table_, request, &fake);
  }
  gql::execution::Response ExecInline(gql::execution::RequestContext& request) const override {
    return gql::execution::ExecOperationInline(table_, request, &fake);
  }
  // Lives as long as the schema. SetUp makes a new TestSchema for every test, so counts start at
  // zero there, but they add up over several runs within one test.
  mutable Fake fake;

 private:
  std::shared_ptr<const gql::schema::Schema> schema_;
  gql::execution::FieldTable table_;
};

// Runs a coroutine to its end on an event loop of its own, on this thread.
template <class T>
T Await(asio::awaitable<T> a) {
  asio::io_context io(1);
  return tests::support::RunUntilDone(io, std::move(a));
}

// Sends operations through a real Server over TestSchema, so the expected strings cover whole
// responses, including the order of errors and data.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gql::schema::Source src{"test.graphqls", kSdl};
    gql::schema::BuildResult built = gql::schema::Schema::Build(std::span(&src, 1));
    // Without a schema nothing after this could work, so the setup stops here and shows the first
    // build error.
    ASSERT_TRUE(built.schema) << (built.errors.empty() ? "" : built.errors[0].ToString());
    schema_ = std::make_shared<TestSchema>(built.schema);
    server_ = std::make_unique<gql::transport::Server>(schema_);
  }

  // The whole response JSON of one operation.
  std::string Run(std::string query, std::string variables_json = "") {
    gql::transport::RawParams params;
    params.query = std::move(query);
    if (!variables_json.empty()) {
      // Numbers keep their literal text, which lets a test see 12.50 arrive as written. The JSON
      // given must be an object, as the result of AsObject is dereferenced.
      auto parsed = gql::ParseJsonKeepingNumbers(variables_json);
      params.variables = *parsed.value.AsObject();
    }
    gql::transport::Prepared prepared = server_->Prepare(params);
    // A request that Prepare refuses has no operation to execute; its errors become the response,
    // with null data.
    if (!prepared.operation) return gql::transport::Server::ResponseJson(prepared.errors, "null");
    return Await(server_->Execute(*prepared.operation, nullptr)).body;
  }

  std::shared_ptr<TestSchema> schema_;
  std::unique_ptr<gql::transport::Server> server_;
};

// The names are out of alphabetical order to show that the response follows the document. One
// after another the three waits of 80 ms would take 240 ms, so finishing within 230 ms means they
// overlapped.
TEST_F(ExecutorTest, RootQueryFieldsRunConcurrentlyAndKeepDocumentOrder) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(R"({ c: slow(name: "c") a: slow(name: "a") b: slow(name: "b") })"),
            R"({"data":{"c":"c","a":"a","b":"b"}})");
  EXPECT_EQ(schema_->fake.peak.load(), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(230));
}

TEST_F(ExecutorTest, ManyRootFieldsOverlapOnTheLoopWithoutAThreadEach) {
  // Builds 40 aliased slow fields, f0 to f39. In sequence they would wait 3200 ms; the bound below
  // is a quarter of that, 800 ms.
  std::string q = "{";
  for (int i = 0; i < 40; ++i) q += " f" + std::to_string(i) + ": slow(name: \"" + std::to_string(i) + "\")";
  q += " }";
  // Taken before the run as the base for most_threads: the highest count seen by the slow fields
  // has to equal it, so the run may add no thread.
  const int before = ProcessThreads();
  auto start = std::chrono::steady_clock::now();
  std::string out = Run(q);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40 * 80 / 4));
  EXPECT_NE(out.find("\"f0\":\"0\",\"f1\":\"1\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"f39\":\"39\""), std::string::npos);
  EXPECT_EQ(schema_->fake.peak.load(), 40);
  EXPECT_EQ(schema_->fake.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(schema_->fake.most_threads, before);
}

TEST_F(ExecutorTest, FailureNullsDataWhileOtherRootFieldsStillRun) {
  EXPECT_EQ(Run(R"({ s: slow(name: "x") fail { name } t: slow(name: "y") })"),
            R"({"errors":[{"message":"boom failure","path":["fail"]}],"data":null})");
  // One slow field stands before fail and one after it. A peak of 2 shows that both ran, although
  // the failure had already settled that data would be null.
  EXPECT_EQ(schema_->fake.peak.load(), 2);
}

TEST_F(ExecutorTest, MutationFieldsRunInOrderAndAllRunAfterAFailure) {
  // Step 1 fails, and its non-null type makes data null, yet step 2 must still run: its effect is
  // seen in steps, not in the response.
  EXPECT_EQ(Run(R"(mutation { a: step(name: "1", fail: true) b: step(name: "2") __typename })"),
            R"({"errors":[{"message":"step 1 failed","path":["a"]}],"data":null})");
  EXPECT_EQ(schema_->fake.steps, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Run(R"(mutation { __typename })"), R"({"data":{"__typename":"Mutation"}})");
}

TEST_F(ExecutorTest, AliasesMergingAndTypename) {
  EXPECT_EQ(Run(R"({ __typename x: item(name: "a") { name } y: item(name: "b") { __typename name } })"),
            R"({"data":{"__typename":"Query","x":{"name":"a"},"y":{"__typename":"Item","name":"b"}}})");
  // One response key selected twice: one entry at its first position, sub-selections merged.
  EXPECT_EQ(Run(R"({ i: item(name: "a") { name } j: item(name: "j") { name } i: item(name: "a") { note name } })"),
            R"({"data":{"i":{"name":"a","note":null},"j":{"name":"j"}}})");
}

TEST_F(ExecutorTest, NullPropagationStopsAtTheNearestNullablePosition) {
  // broken is non-null: its null makes child null (nullable), item stays.
  EXPECT_EQ(
      Run(R"({ item(name: "a") { name child { name broken } } })"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["item","child","broken"]}],"data":{"item":{"name":"a","child":null}}})");
  // maybe is nullable: its own broken member nulls it, and data stays.
  EXPECT_EQ(
      Run(R"({ maybe { broken } })"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["maybe","broken"]}],"data":{"maybe":null}})");
  // none is itself non-null, so there is no nullable position between it and the root, and data
  // becomes null.
  EXPECT_EQ(
      Run(R"({ none { name } })"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["none"]}],"data":null})");
}

TEST_F(ExecutorTest, ListsIndexTheirPathsAndANullElementNullsTheList) {
  EXPECT_EQ(Run(R"({ items(n: 0) { name } })"), R"({"data":{"items":[]}})");
  EXPECT_EQ(Run(R"({ items(n: 2) { name } })"), R"({"data":{"items":[{"name":"i0"},{"name":"i1"}]}})");
  // The null at index 2 nulls the list, and as the list is non-null too, data follows. The path
  // holds the index as a number.
  EXPECT_EQ(
      Run(R"({ items(n: 4, nullAt: 2) { name } })"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["items",2]}],"data":null})");
  // Here each null stops at the nullable child, so the list stays and both elements report their
  // own error. The path starts with the alias xs, not with the field name items.
  EXPECT_EQ(
      Run(R"({ xs: items(n: 2) { child { broken } } })"),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["xs",0,"child","broken"]},{"message":"the requested element is null which the schema does not allow","path":["xs",1,"child","broken"]}],"data":{"xs":[{"child":null},{"child":null}]}})");
}

TEST_F(ExecutorTest, FaultIsTrappedPerFieldAndPartialOutputDropped) {
  // The exception's text goes to stderr and the client gets a general message, so both have to be
  // checked. The capture must be opened before the run and closed by reading it.
  testing::internal::CaptureStderr();
  std::string out = Run(R"({ a: item(name: "ok") { name } fault { name } })");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, R"({"errors":[{"message":"internal system error","path":["fault"]}],"data":null})");
  // rfind at position 0 tests that the log starts with this text; what follows is left open, as a
  // stack trace differs between builds.
  EXPECT_EQ(err.rfind("kaput\n\n", 0), 0u) << err;
  EXPECT_GT(err.size(), 10u);  // a stack trace follows

  // In a coroutine field, after it has waited, beside one still waiting.
  testing::internal::CaptureStderr();
  // lateFault throws while s still waits out its 80 ms. The run must wait for s to finish all the
  // same, and the output of lateFault alone is dropped.
  out = Run(R"({ s: slow(name: "x") lateFault { name } })");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, R"({"errors":[{"message":"internal system error","path":["lateFault"]}],"data":null})");
  EXPECT_EQ(err.rfind("late kaput\n\n", 0), 0u) << err;
}

TEST_F(ExecutorTest, SkipIncludeAndDeferredFragments) {
  // a is skipped and b is not included, so neither leaves a key. The fragments marked @defer are
  // answered in the same response, in their place, as if the directive were absent.
  EXPECT_EQ(Run(R"(query($no: Boolean!) { a: item(name: "a") @skip(if: true) { name }
                   b: item(name: "b") @include(if: $no) { name }
                   ... on Query @defer { c: item(name: "c") { name } }
                   ... F @defer(label: "x") }
                   fragment F on Query { d: item(name: "d") { name } })",
                R"({"no": false})"),
            R"({"data":{"c":{"name":"c"},"d":{"name":"d"}}})");
}

TEST_F(ExecutorTest, ArgumentValuesAndStringEscaping) {
  // A JSON number given to a String variable arrives as its literal text; an ID literal as text.
  EXPECT_EQ(Run(R"(query($s: String) { echo(s: $s, id: 7) })", R"({"s": 12.50})"), R"({"data":{"echo":"12.507"}})");
  // With neither argument given the resolver answers <absent>, whose angle brackets are escaped in
  // the output.
  EXPECT_EQ(Run(R"({ echo })"), R"({"data":{"echo":"\u003cabsent\u003e"}})");
  // A variable's text is taken into the coerced variables once and reaches every argument naming it.
  EXPECT_EQ(
      Run(R"(query($s: String, $i: ID) { a: echo(s: $s, id: $i) b: echo(s: $s, id: $i) })", R"({"s": "x", "i": 7})"),
      R"({"data":{"a":"x7","b":"x7"}})");
  EXPECT_EQ(Run(R"(query($s: String) { echo(s: $s) })", R"({"s": null})"), R"({"data":{"echo":"\u003cabsent\u003e"}})");
  EXPECT_EQ(
      Run(R"(query($s: String) { echo(s: $s) })", "{\"s\": \"a\\nb\\\"c\\u0001\\u001f\\u007f\\u00e9\\u2028 & \\\\\"}"),
      "{\"data\":{\"echo\":\"a\\nb\\\"c\\u0001\\u001f\x7f\xc3\xa9\\u2028 \\u0026 \\\\\"}}");
}

// The answer's data is reported as it grows, in steps, and the execution stops at the first
// refusal: nothing more is written or reported, and the nulls it leaves are no errors.
TEST_F(ExecutorTest, OutputStopsWhenItsReservationIsRefused) {
  gql::transport::RawParams params;
  params.query = "{ a: items(n: 100000) { name } b: items(n: 100000) { name note } }";
  gql::transport::Prepared prepared = server_->Prepare(params);
  ASSERT_TRUE(prepared.operation);
  // Each report is the total wanted so far, not the growth since the last one. Hence they must
  // never fall, and the last must cover the whole body.
  std::vector<uint64_t> reports;
  auto run = [&](uint64_t limit) {
    reports.clear();
    auto reserve = [&](uint64_t n) {
      reports.push_back(n);
      return n <= limit;
    };
    return Await(server_->Execute(*prepared.operation, nullptr, nullptr, gql::execution::OutputReserve(reserve))).body;
  };
  const std::string whole = run(UINT64_MAX);
  // The full answer has to be well above the 1 MiB limit used below, or the refusal would never be
  // reached.
  ASSERT_GT(whole.size(), size_t{3} << 20);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_GE(reports.back(), whole.size());
  // The answer has 200000 list elements, so fewer than 200 reports shows that space is asked for
  // in large steps and not for each element.
  EXPECT_LT(reports.size(), 200u);

  const uint64_t limit = 1 << 20;
  EXPECT_EQ(run(limit), R"({"data":null})");
  ASSERT_FALSE(reports.empty());
  // Exactly one report lies over the limit: the first refusal ends the execution, so no second one
  // may follow.
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [&](uint64_t n) { return n > limit; }), 1);
  EXPECT_LE(reports.back(), 2 * limit + (64 << 10));  // a buffer at most doubled past it
}

// Operations that validation would refuse, executed directly: the executor's own guards.
TEST_F(ExecutorTest, GuardsBehindValidation) {
  // Builds the operation from the parsed text without Prepare, so nothing checks it against the
  // schema. op.operation points into the document, and op.document shares ownership to keep it
  // alive for the run.
  auto unvalidated = [&](std::string text, bool introspection) {
    gql::ParseResult parsed = gql::Parse(std::move(text));
    EXPECT_TRUE(parsed) << parsed.error->message;
    gql::execution::OperationContext op;
    op.document = parsed.document;
    op.operation = gql::ast::As<gql::ast::OperationDefinition>(parsed.document->definitions[0]);
    op.disable_introspection = !introspection;
    return Await(server_->Execute(op, nullptr));
  };
  gql::transport::Executed off = unvalidated("{ __schema { description } __typename }", false);
  // Switched-off introspection is an error of that one field: __schema becomes null and __typename
  // is still answered.
  EXPECT_EQ(
      off.body,
      R"({"errors":[{"message":"introspection disabled","path":["__schema"]}],"data":{"__schema":null,"__typename":"Query"}})");
  gql::transport::Executed sub = unvalidated("subscription { item(name: \"a\") { name } }", true);
  EXPECT_EQ(sub.body, R"({"errors":[{"message":"unsupported GraphQL operation"}],"data":null})");
  // An unsupported kind of operation is a plain error in the request, so fault stays false.
  EXPECT_FALSE(sub.fault);
  testing::internal::CaptureStderr();
  gql::transport::Executed unknown = unvalidated(R"({ a: item(name: "a") { name } nope })", true);
  std::string err = testing::internal::GetCapturedStderr();
  // A field missing from the schema ends the whole operation as a fault. The error has no path,
  // and nothing of the valid field a is left in the body.
  EXPECT_TRUE(unknown.fault);
  EXPECT_EQ(unknown.body, R"({"errors":[{"message":"internal system error"}],"data":null})");
  EXPECT_EQ(err.rfind("unknown field \"nope\"\n\n", 0), 0u) << err;
}

// A document's memo keeps collections up to its budget; past it, or without one, the answer
// stays the same.
TEST_F(ExecutorTest, DocumentMemoWithinItsBudget) {
  // $c decides whether child is selected under a. A collection kept from a run with one value
  // would therefore be wrong for the other, which the runs below would show.
  gql::ParseResult parsed = gql::Parse(R"(query($c: Boolean!) { xs: items(n: 3) { name child { name } }
                                          a: item(name: "a") { ...F child @include(if: $c) { name } } }
                                          fragment F on Item { note name })");
  ASSERT_TRUE(parsed);
  auto run = [&](std::shared_ptr<gql::execution::DocumentMemo> memo, bool c) {
    gql::execution::OperationContext op;
    op.document = parsed.document;
    op.operation = gql::ast::As<gql::ast::OperationDefinition>(parsed.document->definitions[0]);
    // The variables are set directly as a coerced value, as Prepare isn't used here.
    op.variables.push_back(gql::JsonMember{"c", gql::JsonValue(c)});
    op.memo = std::move(memo);
    return Await(server_->Execute(op, nullptr)).body;
  };
  // Both reference answers are made without a memo; every run with one has to match them.
  const std::string with = run(nullptr, true), without = run(nullptr, false);
  EXPECT_NE(with, without);
  // A budget of 0 can keep nothing, 300 keeps at most a part, and 1 MiB has ample room. The
  // answers must not depend on which it is.
  for (size_t budget : {size_t{0}, size_t{300}, size_t{1} << 20}) {
    auto memo = std::make_shared<gql::execution::DocumentMemo>(budget);
    // The second round can use what the first has kept, and within a round the two values of $c
    // share one memo.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(run(memo, true), with) << budget;
      EXPECT_EQ(run(memo, false), without) << budget;
    }
    EXPECT_LE(memo->bytes(), budget);
    // More than 300 bytes are kept when there is room, which shows that the budget of 300 really
    // turned something away.
    if (budget > 300) {
      EXPECT_GT(memo->bytes(), 300u);
    }
  }
}

// Unlike AppendJsonString in the error tests, this writer passes a byte that is no UTF-8, such as
// 0xff, through unchanged. The case with a NUL byte gives its length, as the string would
// otherwise end before it.
TEST(AppendString, EscapesOnlyWhatItMust) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\x00\x1b", 2), "\"\\u0000\\u001b\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x82\xac", "\"\\u2028\\u2029\xe2\x82\xac\""},
      {"\xff", "\"\xff\""},
  };
  for (const Case& c : cases) {
    std::string out;
    gql::execution::AppendString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// A Get counts as a use. After a, b and c are added and a is read, b is the oldest, so it goes
// when d arrives.
TEST(LruCache, EvictsTheLeastRecentlyUsedAndIsSafeUnderConcurrency) {
  gql::cache::LruCache<int> cache(3);
  cache.Add("a", 1);
  cache.Add("b", 2);
  cache.Add("c", 3);
  EXPECT_EQ(cache.Get("a"), 1);  // a is now the most recent
  cache.Add("d", 4);             // evicts b
  EXPECT_FALSE(cache.Get("b"));
  EXPECT_EQ(cache.Get("a"), 1);
  EXPECT_EQ(cache.Get("d"), 4);
  EXPECT_EQ(cache.Size(), 3u);

  gql::cache::LruCache<int> shared(1000, 16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 2000; ++i) {
        // 7 and 1500 share no factor, so in 2000 turns each thread passes through all 1500 keys.
        // That is more than the 1000 entries allowed, so entries are pushed out while other
        // threads read and add.
        std::string key = std::to_string((i * 7 + t) % 1500);
        if (!shared.Get(key)) shared.Add(key, i);
      }
    });
  }
  // All threads must have ended before Size is checked, and before shared goes out of scope.
  for (auto& th : threads) th.join();
  EXPECT_LE(shared.Size(), 1000u);
}

TEST(LruCache, StaysUnderItsBytesAndRefusesAnEntryOverHalfOfThem) {
  // The weight of one entry with a two-character key and 100 bytes. The keys k0 to k7 all have
  // that length, so each weighs exactly one unit.
  const size_t unit = gql::cache::LruCache<int>::Weight("k0", 100);
  // Room for 100 entries but just 6 units of bytes, so the bytes are the limit that takes effect.
  gql::cache::LruCache<int> cache(100, 1, 6 * unit);
  // Adding succeeds even when the cache is full, by pushing out the oldest: of the eight entries
  // k0 and k1 go and six stay.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(cache.Add("k" + std::to_string(i), i, 100));
  EXPECT_EQ(cache.Size(), 6u);
  EXPECT_EQ(cache.Bytes(), 6 * unit);
  EXPECT_FALSE(cache.Get("k1"));
  // This read also makes k2 the most recently used, which spares it in the next step.
  EXPECT_EQ(cache.Get("k2"), 2);
  // One entry of three units pushes out the three used longest ago (k3, k4, k5; k2 was just read).
  EXPECT_TRUE(cache.Add("big", 9, 3 * unit - gql::cache::LruCache<int>::Weight("big", 0)));
  // Left are k2, k6, k7 and big: three single units and one of three, again 6 units in all. At
  // exactly half the budget, big was still accepted.
  EXPECT_EQ(cache.Size(), 4u);
  EXPECT_EQ(cache.Get("k2"), 2);
  EXPECT_FALSE(cache.Get("k5"));
  EXPECT_EQ(cache.Get("k6"), 6);
  // 4 units are over half of the 6, so the entry is refused and nothing is pushed out for it; the
  // bytes stay at 6 units.
  EXPECT_FALSE(cache.Add("huge", 1, 4 * unit));
  EXPECT_FALSE(cache.Get("huge"));
  EXPECT_EQ(cache.Bytes(), 6 * unit);
}

}  // namespace
