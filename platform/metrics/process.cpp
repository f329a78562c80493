/*
 * Gathers the process's figures from /proc/self, resource calls and the clocks, and writes each as
 * a family with one unlabelled sample. CollectProcess does the writing, and the helpers above it
 * parse or count. A source that cannot be read gives 0, so its family still appears in the scrape.
 */
#include "platform/metrics/process.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace platform::metrics {
namespace {

// The fields of /proc/self/stat after the command name, which may hold spaces and ")".
bool ReadStat(unsigned long long& starttime_ticks, unsigned long long& vsize) {
  // The "e" sets close-on-exec, so a program started by another thread meanwhile does not inherit
  // the descriptor.
  FILE* f = std::fopen("/proc/self/stat", "re");
  if (f == nullptr) return false;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // Searching from the end finds the parenthesis that closes the name, even for a name such as "a)
  // b".
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return false;
  // After ")": field 3 (state) onward; starttime is field 22, vsize field 23.
  int field = 2;
  // Each space starts the next field: the one right after ")" takes the count from 2 to 3, where
  // the state letter stands. Field 22 comes before 23, so both outputs are set when this returns
  // true.
  for (const char* q = p + 1; *q != '\0'; ++q) {
    if (*q != ' ') continue;
    ++field;
    if (field == 22) starttime_ticks = std::strtoull(q + 1, nullptr, 10);
    if (field == 23) {
      vsize = std::strtoull(q + 1, nullptr, 10);
      return true;
    }
  }
  return false;
}

// The wall-clock time of `ticks` after boot. From the clocks rather than /proc/stat's btime, which
// a service sandbox limited to its own process's /proc entries (ProcSubset=pid) cannot read.
double WallTimeOfBootTicks(unsigned long long ticks) {
  // Real time minus time since boot is the moment of boot, to which the ticks are added. With real
  // 1000 s, boot 300 s and 5000 ticks at 100 per second, the result is 700 + 50 = 750.
  // CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC leaves out.
  timespec real{}, boot{};
  if (clock_gettime(CLOCK_REALTIME, &real) != 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return 0;
  const double since_boot = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return static_cast<double>(real.tv_sec - boot.tv_sec) + static_cast<double>(real.tv_nsec - boot.tv_nsec) / 1e9 +
         since_boot;
}

uint64_t OpenDescriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  uint64_t n = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n > 0 ? n - 1 : 0;  // not counting the one this listing holds
}

}  // namespace

void CollectProcess(Exposition& out) {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  out.Family("process_cpu_seconds_total", "User and system CPU time spent, in seconds.", "counter");
  out.Sample("process_cpu_seconds_total", {}, cpu);

  long page = sysconf(_SC_PAGESIZE);
  unsigned long long size = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "re")) {
    // The first two fields are total and resident size in pages, hence the multiplication by the
    // page size below. Unless both parse, resident is reported as 0.
    if (std::fscanf(f, "%llu %llu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  out.Family("process_resident_memory_bytes", "Resident memory size in bytes.", "gauge");
  out.Sample("process_resident_memory_bytes", {}, static_cast<uint64_t>(resident) * static_cast<uint64_t>(page));

  unsigned long long start_ticks = 0, vsize = 0;
  bool stat = ReadStat(start_ticks, vsize);
  out.Family("process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge");
  out.Sample("process_virtual_memory_bytes", {}, static_cast<uint64_t>(vsize));

  out.Family("process_open_fds", "Number of open file descriptors.", "gauge");
  out.Sample("process_open_fds", {}, OpenDescriptors());
  struct rlimit lim {};
  getrlimit(RLIMIT_NOFILE, &lim);
  out.Family("process_max_fds", "Maximum number of open file descriptors.", "gauge");
  out.Sample("process_max_fds", {}, static_cast<uint64_t>(lim.rlim_cur));

  // Computed at the first scrape and then kept, so later adjustments of the wall clock do not make
  // the start time drift between scrapes.
  static const double start = stat ? WallTimeOfBootTicks(start_ticks) : 0;
  out.Family("process_start_time_seconds", "Start time of the process since the epoch, in seconds.", "gauge");
  out.Sample("process_start_time_seconds", {}, start);
}

}  // namespace platform::metrics
