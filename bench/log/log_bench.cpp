// The cost of one SQL log entry with logSQL on and off and in the json format, at 1 and 8
// threads, written at once and through the background writer, next to the same entry written the
// way a logger with one lock shared by all threads writes it. The entries go to LOG_BENCH_OUT (default /dev/null); with
// threads, Time is the wall time per entry over all threads together.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "pkg/config/config.h"
#include "pkg/database/database.h"
#include "platform/log/log.h"

namespace {

// The attendance-time query with its two arguments, as the service logs it.
constexpr const char* kQuery =
    "SELECT\n\tT_TransactionM_StaffID,\n\tT_TransactionM_CompanyID\n\tFROM t_transaction\n"
    "\tWHERE T_TransactionM_StaffID = ? AND T_TransactionM_CompanyID = ?\n";

// Standard error to the chosen sink and a loaded configuration (logSQL on), once.
const bool kSetUp = [] {
  const char* out = std::getenv("LOG_BENCH_OUT");
  int fd = ::open(out && *out ? out : "/dev/null", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) ::dup2(fd, STDERR_FILENO);
  auto dir = std::filesystem::temp_directory_path() / ("log-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.yaml") << "logSQL: true\nsecretkey: k\n";
  std::filesystem::current_path(dir);
  pkg::config::Load();
  std::filesystem::remove_all(dir);  // the table is in memory; the watch ends quietly
  return true;
}();

void BM_LogSQL(benchmark::State& state, bool on) {
  if (state.thread_index() == 0) {
    if (on)
      unsetenv("LOGSQL");
    else
      setenv("LOGSQL", "false", 1);
  }
  for (auto _ : state) pkg::database::LogSQL(kQuery, {"S001", "C001"});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_LogSQL, on, true)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogSQL, off, false)->Threads(1)->Threads(8)->UseRealTime();

// The same entry in the json format (the statement and its arguments as fields, a request id).
void BM_LogSQLJson(benchmark::State& state) {
  if (state.thread_index() == 0) {
    unsetenv("LOGSQL");
    platform::log::SetFormat(platform::log::Format::kJson);
  }
  for (auto _ : state) pkg::database::LogSQL(kQuery, {"S001", "C001"}, {"5f2a9c0b13de-1f"});
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) platform::log::SetFormat(platform::log::Format::kText);
}
BENCHMARK(BM_LogSQLJson)->Threads(1)->Threads(8)->UseRealTime();

// As the server's I/O threads print: into the background writer's buffer, which its own thread
// writes out in batches (that thread's time is not in the figure).
void BM_LogSQLBatched(benchmark::State& state) {
  if (state.thread_index() == 0) {
    unsetenv("LOGSQL");
    platform::log::StartWriter();
  }
  platform::log::BatchThisThread();
  for (auto _ : state) pkg::database::LogSQL(kQuery, {"S001", "C001"});
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) platform::log::StopWriter();
}
BENCHMARK(BM_LogSQLBatched)->Threads(1)->Threads(8)->UseRealTime();

// Reference: the prefix formatted at every entry and one mutex around the write.
void BM_SharedLockReference(benchmark::State& state) {
  static std::mutex m;
  unsetenv("LOGSQL");
  for (auto _ : state) {
    std::string entry;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    entry = buf;
    entry += pkg::database::FormatSQL(kQuery, {"S001", "C001"});
    std::lock_guard lock(m);
    (void)!::write(STDERR_FILENO, entry.data(), entry.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedLockReference)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
