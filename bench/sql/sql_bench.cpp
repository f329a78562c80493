// One-row selects through the pool against a real MariaDB (TEST_DB_* as for the tests).
// With real time and threads, Time is the wall time per statement over all threads together.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/sql/sql.h"
#include "tests/support/testdb.h"

namespace {

struct Fixture {
  std::unique_ptr<tests::support::TestDatabase> tdb;
  std::unique_ptr<platform::sql::DB> db;
};

// Shared by the benchmark threads; built once, on first use.
Fixture& Shared() {
  static Fixture f = [] {
    Fixture x;
    x.tdb = std::make_unique<tests::support::TestDatabase>();
    x.tdb->Exec(
        "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude, "
        "M_CompanyMaxDistance, M_CompanyIsActive) VALUES ('C001', 'PT Contoh', '-6.175392', '106.827153', 100, 'Y')");
    auto opts = x.tdb->options();
    opts.max_idle = 64;
    x.db = platform::sql::DB::Open(opts);
    return x;
  }();
  return f;
}

void BM_QueryRowPrepared(benchmark::State& state) {
  if (!tests::support::TestDatabase::Available()) {
    state.SkipWithError("TEST_DB_HOST not set");
    return;
  }
  auto& db = *Shared().db;
  const std::string id = "C001";
  for (auto _ : state) {
    std::string lat, lon;
    int radius = 0;
    auto err = db.QueryRow(
                     "SELECT M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance FROM m_company "
                     "WHERE M_CompanyIsActive = 'Y' AND M_CompanyID = ?",
                     {id})
                   .Scan(lat, lon, radius);
    if (err) {
      state.SkipWithError(err->message.c_str());
      break;
    }
    benchmark::DoNotOptimize(radius);
  }
}

void BM_QueryRowText(benchmark::State& state) {
  if (!tests::support::TestDatabase::Available()) {
    state.SkipWithError("TEST_DB_HOST not set");
    return;
  }
  auto& db = *Shared().db;
  for (auto _ : state) {
    int64_t one = 0;
    if (auto err = db.QueryRow("SELECT 1").Scan(one)) {
      state.SkipWithError(err->message.c_str());
      break;
    }
    benchmark::DoNotOptimize(one);
  }
}

void BM_QueryRowSelectParam(benchmark::State& state) {
  auto& db = *Shared().db;
  for (auto _ : state) {
    int64_t one = 0;
    if (auto err = db.QueryRow("SELECT ?", {int64_t{1}}).Scan(one)) {
      state.SkipWithError(err->message.c_str());
      break;
    }
  }
}
void BM_QueryRowCompanyText(benchmark::State& state) {
  auto& db = *Shared().db;
  for (auto _ : state) {
    std::string lat, lon;
    int radius = 0;
    if (auto err = db.QueryRow("SELECT M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance FROM m_company "
                     "WHERE M_CompanyIsActive = 'Y' AND M_CompanyID = 'C001'").Scan(lat, lon, radius)) {
      state.SkipWithError(err->message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_QueryRowSelectParam)->Threads(1)->UseRealTime();
BENCHMARK(BM_QueryRowCompanyText)->Threads(1)->UseRealTime();
BENCHMARK(BM_QueryRowPrepared)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_QueryRowText)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
