// One-row selects through the pool against a real MariaDB (TEST_DB_* as for the tests).
// With real time and threads, Time is the wall time per statement over all threads together.
// The distance check's three statements run on the blocking DB from many threads and on the
// coroutine client from one thread; stmts_per_s and cpu_us_per_stmt (this process's user and
// system time, so the client's alone) compare them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "internal/transabsensi/statements.h"
#include "platform/sql/sql.h"
#include "tests/support/testdb.h"
#if __has_include("platform/sql/async.h")
#include <boost/asio/detached.hpp>

#include "platform/sql/async.h"
#define HAVE_ASYNC_DB 1
#endif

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
#ifdef HAVE_ASYNC_DB
    opts.max_open = 64;
#endif
    x.db = platform::sql::DB::Open(opts);
    return x;
  }();
  return f;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Figures(benchmark::State& state, double stmts, double cpu) {
  state.counters["stmts_per_s"] = benchmark::Counter(stmts, benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_stmt"] = stmts > 0 ? cpu * 1e6 / stmts : 0;
}

// The distance check: the company's position, the distance, the range test; 0 or a failure.
const char* DistanceCheckBlocking(platform::sql::DB& db) {
  namespace st = internal::transabsensi;
  std::string lat, lon, status;
  int radius = 0;
  double distance = 0;
  if (db.QueryRow(st::kCompanyPosition, {std::string("C001")}).Scan(lat, lon, radius)) return "company";
  std::string dlat = "-6.175500", dlon = "106.827000";
  if (db.QueryRow(st::kDistance, {dlat, dlon, lat, lon}).Scan(distance)) return "distance";
  if (db.QueryRow(st::kRange, {dlat, dlon, lat, lon, int64_t{radius}}).Scan(status)) return "range";
  return nullptr;
}

// Threads each run distance checks on the blocking DB.
void BM_DistanceCheckBlocking(benchmark::State& state) {
  if (!tests::support::TestDatabase::Available()) {
    state.SkipWithError("TEST_DB_HOST not set");
    return;
  }
  auto& db = *Shared().db;
  double cpu = state.thread_index() == 0 ? CpuSeconds() : 0;
  for (auto _ : state) {
    if (const char* failed = DistanceCheckBlocking(db)) {
      state.SkipWithError(failed);
      break;
    }
  }
  if (state.thread_index() == 0) {
    Figures(state, 3.0 * static_cast<double>(state.iterations()) * state.threads(), CpuSeconds() - cpu);
  } else {
    Figures(state, 3.0 * static_cast<double>(state.iterations()), 0);
  }
}

#ifdef HAVE_ASYNC_DB
namespace asio = boost::asio;

const char* Fail(const char* what) { return what; }

asio::awaitable<const char*> DistanceCheck(platform::sql::AsyncDB& db) {
  namespace st = internal::transabsensi;
  std::string lat, lon, status;
  int radius = 0;
  double distance = 0;
  const char* failed = nullptr;
  platform::sql::Row company = co_await db.QueryRow(st::kCompanyPosition, platform::sql::Params(std::string("C001")));
  if (company.Scan(lat, lon, radius)) failed = Fail("company");
  std::string dlat = "-6.175500", dlon = "106.827000";
  platform::sql::Row d = co_await db.QueryRow(st::kDistance, platform::sql::Params(dlat, dlon, lat, lon));
  if (!failed && d.Scan(distance)) failed = Fail("distance");
  platform::sql::Row r = co_await db.QueryRow(st::kRange, platform::sql::Params(dlat, dlon, lat, lon, int64_t{radius}));
  if (!failed && r.Scan(status)) failed = Fail("range");
  co_return failed;
}

// One thread, one event loop: range(0) coroutines each run 10 distance checks per iteration,
// on at most 32 connections.
void BM_DistanceCheckCoroutines(benchmark::State& state) {
  if (!tests::support::TestDatabase::Available()) {
    state.SkipWithError("TEST_DB_HOST not set");
    return;
  }
  static std::unique_ptr<platform::sql::AsyncDB> db = [] {
    auto opts = Shared().tdb->options();
    opts.max_open = 32;
    opts.max_idle = 32;
    return platform::sql::AsyncDB::Open(opts);
  }();
  asio::io_context io(1);
  const int coroutines = static_cast<int>(state.range(0));
  const char* failed = nullptr;
  double stmts = 0, cpu = CpuSeconds();
  for (auto _ : state) {
    for (int c = 0; c < coroutines; ++c) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 10 && failed == nullptr; ++i) failed = co_await DistanceCheck(*db);
          },
          asio::detached);
    }
    io.restart();
    io.run();
    if (failed != nullptr) {
      state.SkipWithError(failed);
      break;
    }
    stmts += 3.0 * 10 * coroutines;
  }
  Figures(state, stmts, CpuSeconds() - cpu);
}
BENCHMARK(BM_DistanceCheckCoroutines)->Arg(1)->Arg(16)->Arg(64)->UseRealTime();

// range(0) threads, each with its own event loop (and so its own pool) and range(1) coroutines,
// each running 50 distance checks per iteration.
void BM_DistanceCheckCoroutineLoops(benchmark::State& state) {
  if (!tests::support::TestDatabase::Available()) {
    state.SkipWithError("TEST_DB_HOST not set");
    return;
  }
  static std::unique_ptr<platform::sql::AsyncDB> db = [] {
    auto opts = Shared().tdb->options();
    opts.max_open = 16;
    return platform::sql::AsyncDB::Open(opts);
  }();
  const int loops = static_cast<int>(state.range(0)), per_loop = static_cast<int>(state.range(1));
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int l = 0; l < loops; ++l) ios.push_back(std::make_unique<asio::io_context>(1));
  std::atomic<const char*> failed{nullptr};
  double stmts = 0, cpu = CpuSeconds();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (auto& io : ios) {
      threads.emplace_back([&, io = io.get()] {
        for (int c = 0; c < per_loop; ++c) {
          asio::co_spawn(
              *io,
              [&]() -> asio::awaitable<void> {
                for (int i = 0; i < 50 && failed.load() == nullptr; ++i) {
                  if (const char* f = co_await DistanceCheck(*db)) failed = f;
                }
              },
              asio::detached);
        }
        io->restart();
        io->run();
      });
    }
    for (auto& t : threads) t.join();
    if (failed.load() != nullptr) {
      state.SkipWithError(failed.load());
      break;
    }
    stmts += 3.0 * 50 * per_loop * loops;
  }
  Figures(state, stmts, CpuSeconds() - cpu);
}
BENCHMARK(BM_DistanceCheckCoroutineLoops)->Args({4, 1})->Args({4, 8})->Args({16, 1})->Args({16, 4})->UseRealTime();
#endif
BENCHMARK(BM_DistanceCheckBlocking)->Threads(1)->Threads(16)->Threads(64)->UseRealTime();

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
                               "WHERE M_CompanyIsActive = 'Y' AND M_CompanyID = 'C001'")
                       .Scan(lat, lon, radius)) {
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
