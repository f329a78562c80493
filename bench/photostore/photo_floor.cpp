// The disk's own pace for selfies, without the server: threads that each create a photo file
// exclusively in one month folder, write 100 KB and flush it, as the folders back end does (its
// own PhotoFile), for each thread count given. Prints photos/s and CPU per photo.
//   bench_photo_floor FOLDER SECONDS THREADS...
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pkg/photostore/folders.h"

namespace {

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FOLDER SECONDS THREADS...\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  const double seconds = std::atof(argv[2]);
  std::string photo(100 * 1024, '\0');
  std::mt19937 random(1);
  for (char& c : photo) c = static_cast<char>(random());
  for (int a = 3; a < argc; ++a) {
    const int threads = std::atoi(argv[a]);
    std::atomic<bool> stop{false};
    std::atomic<long> stored{0}, failed{0};
    const double cpu0 = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
          std::string name =
              "clockin_t" + std::to_string(threads) + "x" + std::to_string(t) + "_" + std::to_string(i) + ".jpg";
          pkg::photostore::PhotoFile file;
          if (file.Create(folder, name) || file.WriteAndSync(photo)) {
            failed.fetch_add(1);
            return;
          }
          stored.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : pool) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu0;
    std::printf("disk floor: %2d writers %8.0f photos/s  %7.1f us CPU/photo%s\n", threads, stored / elapsed,
                stored ? cpu * 1e6 / static_cast<double>(stored) : 0.0, failed ? "  (writes failed)" : "");
    std::fflush(stdout);
    if (failed) return 1;
  }
  return 0;
}
