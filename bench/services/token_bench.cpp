// Cost of issuing and verifying one access token.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "pkg/auth/middleware.h"
#include "pkg/jwt/jwt.h"

namespace {

const pkg::jwt::SigningKey kKey{"bench-secret-of-a-realistic-length-32b", 60, false};

void BM_GenerateToken(benchmark::State& state) {
  for (auto _ : state) {
    auto t = pkg::jwt::GenerateToken("staff.member@example.co.id", "108234567890123456789", kKey);
    benchmark::DoNotOptimize(t.token.data());
  }
}
BENCHMARK(BM_GenerateToken);

void BM_ParseToken(benchmark::State& state) {
  std::string token = pkg::jwt::GenerateToken("staff.member@example.co.id", "108234567890123456789", kKey).token;
  for (auto _ : state) {
    auto p = pkg::jwt::ParseToken(token, kKey.secret);
    if (p.error) state.SkipWithError("token refused");
    benchmark::DoNotOptimize(p.email.data());
  }
}
BENCHMARK(BM_ParseToken);

void BM_AuthenticateBearer(benchmark::State& state) {
  std::string header = "Bearer " + pkg::jwt::GenerateToken("staff.member@example.co.id", "1082345678901", kKey).token;
  for (auto _ : state) {
    auto a = pkg::auth::Authenticate(header, kKey.secret);
    benchmark::DoNotOptimize(a.is_authenticated);
  }
}
BENCHMARK(BM_AuthenticateBearer);

}  // namespace

BENCHMARK_MAIN();
