// One call of each service against a real MariaDB (TEST_DB_* as for the tests). CPU is this
// process's share (the calling thread); Time is the wall time including the database's work.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "internal/services.h"
#include "pkg/jwt/jwt.h"
#include "tests/support/services.h"
#include "tests/support/testdb.h"

namespace {

struct Fixture {
  std::unique_ptr<tests::support::TestDatabase> tdb;
  std::shared_ptr<const internal::Services> services;
  std::filesystem::path dir;
  std::string token;  // a real one: the services verify the stored token too
};

Fixture& Shared() {
  static Fixture f = [] {
    Fixture x;
    x.tdb = std::make_unique<tests::support::TestDatabase>();
    x.tdb->Exec(
        "INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude, "
        "M_CompanyMaxDistance, M_CompanyIsActive) VALUES ('C001', 'PT Contoh', '-6.175392', '106.827153', 100, 'Y');"
        "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID, M_StaffIsActive, "
        "M_StaffToken, M_StaffIDGoogleSignIn) VALUES ('S001', 'AB123', 'Ani', 'ani@contoh.id', 'C001', 'Y', "
        "'tok-bench', 'g-ani');"
        "INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, T_TransactionM_CompanyID, "
        "T_TransactionClockAbsensi, T_TransactionDate, T_TransactionIsActive) VALUES "
        "(1, 'S001', 'C001', '07:05:09', CONCAT(CURDATE(), ' 07:05:09'), 'Y')");
    x.services = tests::support::ServicesOver(x.tdb->async());
    x.dir = std::filesystem::temp_directory_path() / ("absensi-services-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(x.dir);
    std::ofstream(x.dir / "key.pem") << "-----BEGIN RSA PRIVATE KEY-----\nQUJD\n-----END RSA PRIVATE KEY-----\n";
    setenv("PRIVATEKEY", (x.dir / "key.pem").c_str(), 1);
    setenv("DOCUMENT", (x.dir.string() + "/").c_str(), 1);
    x.token = pkg::jwt::GenerateToken("ani@contoh.id", "g-ani", tests::support::TestKey()).token;
    x.tdb->Exec("UPDATE m_staff SET M_StaffToken = '" + x.token + "'");
    return x;
  }();
  return f;
}

// Runs a service call on one loop kept for the whole run, so its connections stay open.
template <class T>
T Await(boost::asio::awaitable<T> a) {
  static boost::asio::io_context io(1);
  auto f = boost::asio::co_spawn(io, std::move(a), boost::asio::use_future);
  io.restart();
  io.run();
  return f.get();
}

bool Ready(benchmark::State& state) {
  if (!tests::support::TestDatabase::Available()) {
    state.SkipWithError("TEST_DB_HOST not set");
    return false;
  }
  Shared();
  return true;
}

void BM_LoginAttendance(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    auto r = Await(Shared().services->staff.LoginAttendance("ani@contoh.id", "g-ani"));
    if (r.error) state.SkipWithError(r.error->message.c_str());
  }
  // Later benchmarks check the fixed token.
  Shared().tdb->Exec("UPDATE m_staff SET M_StaffToken = '" + Shared().token + "'");
}
BENCHMARK(BM_LoginAttendance)->UseRealTime();

void BM_CheckDistance(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    auto r = Await(Shared().services->transabsensi.CheckDistance("S001", "C001", "-6.175", "106.827"));
    if (r.error) state.SkipWithError(r.error->message.c_str());
  }
}
BENCHMARK(BM_CheckDistance)->UseRealTime();

void BM_ClockInWithoutPhoto(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    auto r = Await(Shared().services->transabsensi.ClockInAbsensi(
        {"S001", "C001", "-6.175", "106.827", "12", "", Shared().token, "FALSE", {}, {}}));
    if (r.error) state.SkipWithError(r.error->message.c_str());
  }
}
BENCHMARK(BM_ClockInWithoutPhoto)->UseRealTime();

void BM_CheckTimeAttendance(benchmark::State& state) {
  if (!Ready(state)) return;
  Shared().tdb->Exec("DELETE FROM t_transaction WHERE T_TransactionID > 1");
  for (auto _ : state) {
    auto r = Await(Shared().services->transabsensi.CheckTimeAttendance("S001", "C001", Shared().token));
    if (r.error) state.SkipWithError(r.error->message.c_str());
  }
}
BENCHMARK(BM_CheckTimeAttendance)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
