// Parse speed: the standard introspection query, a generated document of many fields and
// fragments (~100 KB; the same generator as documents.js), and that document at growing sizes to
// show the parser is linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/graphql/documents.h"
#include "platform/graphql/language/parser.h"

namespace {

using namespace platform::graphql;
using bench_graphql::FragmentsDocument;
using bench_graphql::IntrospectionQuery;

void Run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    ParseResult r = Parse(text);
    if (!r) state.SkipWithError(r.error->message.c_str());
    benchmark::DoNotOptimize(r.document.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

// The fastest of the repetitions: on a shared machine the others measure the neighbours.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_ParseIntrospectionQuery(benchmark::State& state) {
  static const std::string text = IntrospectionQuery();
  Run(state, text);
}
BENCHMARK(BM_ParseIntrospectionQuery)->ComputeStatistics("min", Min);

void BM_ParseGenerated100K(benchmark::State& state) {
  static const std::string text = FragmentsDocument(100 * 1024);
  Run(state, text);
}
BENCHMARK(BM_ParseGenerated100K)->ComputeStatistics("min", Min);

void BM_ParseGeneratedBySize(benchmark::State& state) {
  const std::string text = FragmentsDocument(static_cast<size_t>(state.range(0)));
  Run(state, text);
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseGeneratedBySize)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 4 << 20)
    ->Complexity(benchmark::oN)
    ->ComputeStatistics("min", Min);

}  // namespace

BENCHMARK_MAIN();
