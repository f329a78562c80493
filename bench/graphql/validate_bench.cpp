// Validation speed against the attendance schema: the standard introspection query, a generated
// ~100 KB query of many aliased root fields with nested selections and one fragment each (the
// same generator as ref_validate.js), that query at growing sizes to show validation is linear,
// and the parse benchmark's document of many fragments spread together.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/graphql/documents.h"
#include "graph/generated/generated.h"
#include "platform/graphql/language/parser.h"
#include "platform/graphql/schema/schema.h"
#include "platform/graphql/validation/validate.h"

namespace {

using namespace platform::graphql;
using bench_graphql::FragmentsDocument;
using bench_graphql::IntrospectionQuery;

// Times GraphQL validation in two ways: with parsing inside each round, or on a tree parsed once
// before the clock starts. A benchmark loads or generates its text first, then hands it to
// ParseAndValidate or ValidateOnly, which fetch the schema here before their loops. Both stop the
// run with the first error message, so the generated text must stay valid against the attendance
// schema.
const schema::Schema& Attendance() { return *graph::generated::ParsedSchema(); }

// Keep in step with fieldsDocument() in ref_validate.js.
std::string FieldsDocument(size_t target_bytes) {
  // Only the d fields use $lat and $if, so at least one round must run: a target shorter than this
  // header would leave both unused and the selection empty.
  std::string query = "query Big($lat: String!, $if: Boolean = true) {\n";
  std::string fragments;
  // The size is checked before a round is added, so the text ends past the target by less than one
  // round plus the closing brace.
  for (int i = 0; query.size() + fragments.size() < target_bytes; ++i) {
    std::string n = std::to_string(i);
    // The number keeps response names apart; repeated names with different arguments would break
    // GraphQL's field merging rule. Round 3 adds s3, d3 and fragment S3, which s3 spreads.
    query += "  s" + n + ": staffGetByStaffId(staff_id: " + n + ") { ...S" + n + " company_id company_name }\n";
    query += "  d" + n + ": queryCheckDistance(M_StaffID: \"" + n +
             "\", M_CompanyID: \"2\", CurrentLatitude: $lat, "
             "CurrentLongitude: \"106.8\") @include(if: $if) { status message ... on TransAbsensiCheckDistanceResponse "
             "{ selfie unit } }\n";
    fragments += "fragment S" + n + " on Staff { staff_id nip name email token @skip(if: false) __typename }\n";
  }
  return query + "}\n" + fragments;
}

void ParseAndValidate(benchmark::State& state, const std::string& text) {
  const schema::Schema& schema = Attendance();
  for (auto _ : state) {
    // The result lives for one round, so destroying it is timed along with parsing and validation.
    ParseResult parsed = Parse(text);
    if (!parsed) {
      state.SkipWithError(parsed.error->message.c_str());
      return;
    }
    ErrorList errors = validation::Validate(schema, *parsed.document);
    if (!errors.empty()) {
      state.SkipWithError(errors[0].message.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void ValidateOnly(benchmark::State& state, const std::string& text) {
  const schema::Schema& schema = Attendance();
  ParseResult parsed = Parse(text);
  if (!parsed) {
    state.SkipWithError(parsed.error->message.c_str());
    return;
  }
  for (auto _ : state) {
    ErrorList errors = validation::Validate(schema, *parsed.document);
    if (!errors.empty()) {
      state.SkipWithError(errors[0].message.c_str());
      return;
    }
  }
  // The rate is in bytes of source text, though the loop validates only the tree, so it compares
  // directly with ParseAndValidate's.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ParseValidateIntrospectionQuery(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count.
  static const std::string text = IntrospectionQuery();
  ParseAndValidate(state, text);
}
BENCHMARK(BM_ParseValidateIntrospectionQuery);

void BM_ValidateIntrospectionQuery(benchmark::State& state) {
  static const std::string text = IntrospectionQuery();
  ValidateOnly(state, text);
}
BENCHMARK(BM_ValidateIntrospectionQuery);

void BM_ParseValidateFields100K(benchmark::State& state) {
  static const std::string text = FieldsDocument(100 * 1024);
  ParseAndValidate(state, text);
}
BENCHMARK(BM_ParseValidateFields100K);

void BM_ValidateFields100K(benchmark::State& state) {
  static const std::string text = FieldsDocument(100 * 1024);
  ValidateOnly(state, text);
}
BENCHMARK(BM_ValidateFields100K);

void BM_ValidateFragments100K(benchmark::State& state) {
  static const std::string text = FragmentsDocument(100 * 1024);
  ValidateOnly(state, text);
}
BENCHMARK(BM_ValidateFragments100K);

void BM_ValidateFieldsBySize(benchmark::State& state) {
  const std::string text = FieldsDocument(static_cast<size_t>(state.range(0)));
  ValidateOnly(state, text);
  // The fit uses the real length, since the generator overshoots the size asked for.
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
// Five sizes: 16 KB, 64 KB, 256 KB, 1 MB and 4 MB.
BENCHMARK(BM_ValidateFieldsBySize)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
