// Cost of issuing and verifying one access token.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "pkg/auth/middleware.h"
#include "pkg/jwt/jwt.h"

namespace {

void Configure() {
  setenv("SECRETKEY", "bench-secret-of-a-realistic-length-32b", 1);
  setenv("TOKENEXPIRATION", "60", 1);
}

void BM_GenerateToken(benchmark::State& state) {
  Configure();
  for (auto _ : state) {
    auto t = pkg::jwt::GenerateToken("staff.member@example.co.id", "108234567890123456789");
    benchmark::DoNotOptimize(t.token.data());
  }
}
BENCHMARK(BM_GenerateToken);

void BM_ParseToken(benchmark::State& state) {
  Configure();
  std::string token = pkg::jwt::GenerateToken("staff.member@example.co.id", "108234567890123456789").token;
  for (auto _ : state) {
    auto p = pkg::jwt::ParseToken(token);
    if (p.error) state.SkipWithError("token refused");
    benchmark::DoNotOptimize(p.email.data());
  }
}
BENCHMARK(BM_ParseToken);

void BM_AuthenticateBearer(benchmark::State& state) {
  Configure();
  std::string header = "Bearer " + pkg::jwt::GenerateToken("staff.member@example.co.id", "1082345678901").token;
  for (auto _ : state) {
    auto a = pkg::auth::Authenticate(header);
    benchmark::DoNotOptimize(a.isAuthenticated);
  }
}
BENCHMARK(BM_AuthenticateBearer);

}  // namespace

BENCHMARK_MAIN();
