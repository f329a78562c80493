// User-space cost of one request after parsing: target split, CORS, routing, answer head.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/beast/http/fields.hpp>

#include "platform/http/cors.h"
#include "platform/http/path.h"
#include "platform/http/router.h"
#include "platform/http/wire.h"

namespace {

namespace http = platform::http;

struct Service {
  Service() : cors(Options()) {
    router.Use(cors.Handler());
    router.Handle({"GET"}, "/img/{typeAbsensi}/{subfolder}/{imgname}",
                  [](http::ResponseWriter& w, http::Request& r) { w.Write(r.Param("imgname")); });
    router.HandleAll("/", [](http::ResponseWriter& w, http::Request&) { w.Write("<html></html>"); });
    router.HandleAll("/query", [](http::ResponseWriter& w, http::Request&) { w.Write("{}"); });
  }
  static http::CorsOptions Options() {
    http::CorsOptions o;
    o.allowed_origins = {"*"};
    o.allowed_headers = {"*"};
    o.allow_credentials = true;
    return o;
  }
  http::Cors cors;
  http::Router router;
};

void Request(benchmark::State& state, const char* method, const char* target) {
  static Service service;
  boost::beast::http::fields headers;
  headers.set("Host", "localhost:8080");
  headers.set("Origin", "http://localhost:3000");
  headers.set("User-Agent", "bench");
  std::string head;
  for (auto _ : state) {
    http::Request r(headers);
    r.method = method;
    r.target = target;
    if (http::SplitTarget(r.target, r.raw_path, r.path, r.raw_query)) state.SkipWithError("bad target");
    benchmark::DoNotOptimize(service.router.Inline(r));
    http::ResponseWriter w;
    service.router.ServeHTTP(w, r);
    bool keep_alive = true;
    http::SerializeHead(w, r.verb, 11, keep_alive, head);
    benchmark::DoNotOptimize(head.data());
  }
}

void BM_NotFound(benchmark::State& state) { Request(state, "GET", "/nothing"); }
void BM_PhotoRoute(benchmark::State& state) { Request(state, "GET", "/img/clockin/202401/a%20b.jpg"); }
void BM_MethodNotAllowed(benchmark::State& state) { Request(state, "POST", "/img/clockin/202401/a.jpg"); }

BENCHMARK(BM_NotFound);
BENCHMARK(BM_PhotoRoute);
BENCHMARK(BM_MethodNotAllowed);

}  // namespace

BENCHMARK_MAIN();
