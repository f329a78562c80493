// Parse speed: the standard introspection query, a generated document of many fields and
// fragments (~100 KB; the same generator as ref.js), and that document at growing sizes to show
// the parser is linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/graphql/language/parser.h"

namespace {

using namespace platform::graphql;

std::string IntrospectionQuery() {
  std::ifstream in(ABSENSI_SOURCE_DIR "/fuzz/corpus/graphql_parse/introspection.graphql", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keep in step with generate() in ref.js: both sides must parse the same bytes.
std::string Generated(size_t target_bytes) {
  std::string doc;
  std::string spreads;
  for (int i = 0; doc.size() < target_bytes; ++i) {
    std::string n = std::to_string(i);
    doc += "fragment F" + n + " on Query {\n";
    doc += "  a" + n + ": staffGetByStaffId(staff_id: \"" + n + "\") { staff_id name email phone_number company_name }\n";
    doc += "  b" + n + ": staffListBySearch(search: \"s" + n + "\", page: " + n +
           ", maxPerPage: 10) @include(if: true) { nip ... on Staff { token expired } }\n";
    doc += "  c" + n + ": queryCheckDistance(M_StaffID: \"1\", M_CompanyID: \"2\", CurrentLatitude: \"-6.2\", "
           "CurrentLongitude: \"106.8\") { status message selfie }\n";
    doc += "}\n";
    spreads += "  ...F" + n + "\n";
  }
  return doc + "query Big {\n" + spreads + "}\n";
}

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
  static const std::string text = Generated(100 * 1024);
  Run(state, text);
}
BENCHMARK(BM_ParseGenerated100K)->ComputeStatistics("min", Min);

void BM_ParseGeneratedBySize(benchmark::State& state) {
  const std::string text = Generated(static_cast<size_t>(state.range(0)));
  Run(state, text);
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseGeneratedBySize)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity(benchmark::oN)->ComputeStatistics("min", Min);

}  // namespace

BENCHMARK_MAIN();
