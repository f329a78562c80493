// The endpoint without sockets: one POST through ServeHTTP (decode, cached document, operation
// choice, variables, execution, response JSON) for {__typename}, the introspection query and a
// resolver field answered from memory. allocs_per_request counts the calls of operator new (not
// the coroutine frames, which asio takes from aligned_alloc or its per-thread cache).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <boost/beast/http/fields.hpp>

#include "graph/generated/generated.h"
#include "platform/graphql/transport/server.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace {
// Relaxed: only the benchmark's own thread allocates while it is measured.
std::atomic<uint64_t> allocations{0};
}  // namespace

// Measures time and heap allocations per request by posting fixed JSON bodies to one GraphQL
// server held in memory. The replaced operator new adds to a counter for the whole program, and
// Post takes the difference across its loop. Requests reach stub resolvers through Root, so no
// database is involved, and the benchmarks share the server that Endpoint builds.
[[gnu::noinline]] void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for zero bytes, while operator new must return a usable pointer, so a
  // request for 0 asks for 1.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free; replacing only one side would mismatch the allocators.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using graph::generated::Awaitable;
using graph::generated::Context;
using graph::generated::Result;
namespace ta = internal::transabsensi;
using internal::staff::Staff;

// Answers the distance field with a fixed object; the other fields return an empty Result, and the
// bodies posted here do not select them. A new benchmark that selects one needs a real answer
// added first.
struct Query : graph::generated::QueryResolver {
  Awaitable<ta::TransAbsensiCheckDistanceResponse> QueryCheckDistance(const Context&, const std::string&,
                                                                      const std::string&, const std::string&,
                                                                      const std::string&) override {
    // The object is allocated anew for each call, so it is part of the distance benchmarks'
    // allocations per request.
    auto r = std::make_unique<ta::TransAbsensiCheckDistanceResponse>();
    r->status = "OK";
    r->message = "Masih dalam jarak absensi";
    r->selfie = "FALSE";
    r->max_distance = "100";
    r->current_distance = "0";
    r->unit = "m";
    co_return Result<ta::TransAbsensiCheckDistanceResponse>::Ok(std::move(r));
  }
  Awaitable<ta::TransAbsensiCheckTimeAttendanceResponse> QueryCheckTimeAttendance(const Context&, const std::string&,
                                                                                  const std::string&,
                                                                                  const std::string&) override {
    co_return Result<ta::TransAbsensiCheckTimeAttendanceResponse>{};
  }
  Awaitable<Staff> SearchStaffByEmail(const Context&, const std::string&) override { co_return Result<Staff>{}; }
  Awaitable<Staff> StaffGetByStaffID(const Context&, const std::string&) override { co_return Result<Staff>{}; }
  Awaitable<graph::generated::StaffList> StaffListBySearch(const Context&, const std::optional<std::string>&,
                                                           std::optional<int64_t>, std::optional<int64_t>) override {
    co_return Result<graph::generated::StaffList>{};
  }
};

struct Root : graph::generated::ResolverRoot {
  // The posted documents hold queries only, so no mutation resolver is supplied; posting a
  // mutation would need one.
  std::unique_ptr<graph::generated::MutationResolver> Mutation() const override { return nullptr; }
  // Inside Root the plain name Query means this method, so the leading :: is needed to reach the
  // struct.
  std::unique_ptr<graph::generated::QueryResolver> Query() const override { return std::make_unique<::Query>(); }
};

platform::graphql::transport::Server& Endpoint() {
  // Built on the first call and never deleted, so what the server keeps between requests carries
  // over from one round, and one benchmark, to the next.
  static auto* server = [] {
    graph::generated::Config cfg;
    cfg.Resolvers = std::make_shared<Root>();
    return new platform::graphql::transport::Server(graph::generated::NewExecutableSchema(std::move(cfg)));
  }();
  return *server;
}

// served: first asks RunsInline, as the HTTP server does before it dispatches.
void Post(benchmark::State& state, const std::string& body, bool served = false) {
  boost::beast::http::fields fields;
  fields.insert("Content-Type", "application/json");
  size_t bytes = 0;
  // Read after the header fields are built, so their allocations stay out of the count.
  uint64_t allocated = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    // The request and the writer are made anew in each round, so their setup and destruction
    // belong to the measured cost.
    platform::http::Request r(fields);
    r.method = "POST";
    r.path = "/query";
    r.body = body;
    // The answer is not used to choose a path; DoNotOptimize keeps the compiler from dropping it.
    if (served) benchmark::DoNotOptimize(Endpoint().RunsInline(r));
    platform::http::ResponseWriter w;
    Endpoint().ServeHTTP(w, r);
    // The response has to be completed before its status and size are read below.
    platform::http::CompleteBlocking(w);
    if (w.status() != 200) state.SkipWithError("status is not 200");
    bytes += w.body_size();
  }
  // These are bytes of response body, so the rate describes output rather than the size of the
  // query posted.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // kAvgIterations divides the difference by the rounds run: 1200 allocations over 100 rounds show
  // as 12. The right side is evaluated before the counter's entry is created, so that entry is not
  // counted.
  state.counters["allocs_per_request"] = benchmark::Counter(
      static_cast<double>(allocations.load(std::memory_order_relaxed) - allocated), benchmark::Counter::kAvgIterations);
}

// TypeRef nests ofType seven deep, because each list or non-null wrapper takes one level: [T!]!
// needs three to reach T.
constexpr const char* kIntrospection =
    R"({"query":"query IntrospectionQuery { __schema { queryType { name } mutationType { name } subscriptionType { name } types { ...FullType } directives { name description locations args { ...InputValue } } } } fragment FullType on __Type { kind name description fields(includeDeprecated: true) { name description args { ...InputValue } type { ...TypeRef } isDeprecated deprecationReason } inputFields { ...InputValue } interfaces { ...TypeRef } enumValues(includeDeprecated: true) { name description isDeprecated deprecationReason } possibleTypes { ...TypeRef } } fragment InputValue on __InputValue { name description type { ...TypeRef } defaultValue } fragment TypeRef on __Type { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name } } } } } } } }"})";

void BM_Typename(benchmark::State& state) { Post(state, R"({"query":"{__typename}"})"); }
void BM_Introspection(benchmark::State& state) { Post(state, kIntrospection); }
// The staff id travels as a variable and the other arguments as literals, so this body also
// exercises variable handling. In the raw string the \" stays as written and serves as JSON's own
// escape.
constexpr const char* kDistance =
    R"({"query":"query($s: String!) { queryCheckDistance(M_StaffID: $s, M_CompanyID: \"C001\", CurrentLatitude: \"-6.175392\", CurrentLongitude: \"106.827153\") { status message selfie max_distance current_distance unit } }","variables":{"s":"S001"}})";
void BM_DistanceFromMemory(benchmark::State& state) { Post(state, kDistance); }
// Same body as BM_Typename with the RunsInline call added, so the gap between the two is the cost
// of that call; the distance pair compares in the same way.
void BM_TypenameAsServed(benchmark::State& state) { Post(state, R"({"query":"{__typename}"})", true); }
void BM_DistanceAsServed(benchmark::State& state) { Post(state, kDistance, true); }

BENCHMARK(BM_Typename);
BENCHMARK(BM_Introspection);
BENCHMARK(BM_DistanceFromMemory);
BENCHMARK(BM_TypenameAsServed);
BENCHMARK(BM_DistanceAsServed);

}  // namespace

BENCHMARK_MAIN();
