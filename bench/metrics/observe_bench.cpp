// What counting costs a request: the router with and without the request layer, and the
// counting primitives alone, from one thread and from many at once.
#include <benchmark/benchmark.h>

#include <boost/beast/http/fields.hpp>

#include "platform/http/observe.h"
#include "platform/http/router.h"
#include "platform/metrics/registry.h"

namespace {

namespace http = platform::http;
namespace metrics = platform::metrics;

void Route(benchmark::State& state, bool observe) {
  metrics::Registry registry;
  http::Router router;
  if (observe) {
    http::ObserveOptions options;
    options.registry = &registry;
    router.Use(http::Observe(options));
  }
  router.HandleAll("/query", [](http::ResponseWriter& w, http::Request&) { w.Write("{}"); });
  boost::beast::http::fields headers;
  for (auto _ : state) {
    http::Request r(headers);
    r.method = "POST";
    r.path = r.raw_path = "/query";
    http::ResponseWriter w;
    router.ServeHTTP(w, r);
    benchmark::DoNotOptimize(w.body_size());
  }
}
BENCHMARK_CAPTURE(Route, without_layer, false);
BENCHMARK_CAPTURE(Route, with_layer, true);

metrics::Registry& Shared() {
  static metrics::Registry r;
  return r;
}

void LabelledCount(benchmark::State& state) {
  auto& family = Shared().AddCounter("c_total", "", {"route", "status"});
  for (auto _ : state) family.With({"/query", "200"}).Add();
}
BENCHMARK(LabelledCount)->Threads(1)->Threads(8)->UseRealTime();

void HistogramObserve(benchmark::State& state) {
  auto& h = Shared().AddHistogram("h_seconds", "", {}, metrics::DurationBounds(), 1e-9).With({});
  uint64_t v = 1;
  for (auto _ : state) h.Observe((v = v * 6364136223846793005ull + 1442695040888963407ull) >> 34);
}
BENCHMARK(HistogramObserve)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
