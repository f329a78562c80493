// Metric families: exact sums under concurrent counting, bounded label sets, and an exposition
// that promtool accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/metrics/process.h"
#include "platform/metrics/registry.h"

namespace {

namespace metrics = platform::metrics;

// promtool's verdict on an exposition: its exit status and what it printed.
std::pair<int, std::string> PromtoolCheck(const std::string& text) {
  auto file = std::filesystem::temp_directory_path() / ("metrics_test_" + std::to_string(getpid()) + ".txt");
  // The temporary stream closes at the end of this statement, so the whole text is written out
  // before the shell opens the file.
  std::ofstream(file) << text;
  // popen hands back standard output alone; 2>&1 adds whatever is written to standard error.
  std::string cmd = "promtool check metrics < " + file.string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // pclose waits for the command and gives its wait status, not the bare exit code; 0 still means
  // success, and -1 marks a pipe that never opened.
  int status = p != nullptr ? pclose(p) : -1;
  std::filesystem::remove(file);
  return {status, out};
}

// Eight threads look up children and count in them at once. Reading after the joins makes their
// adds visible here, so the totals must be exact.
TEST(Metrics, ConcurrentCountsSumExactly) {
  metrics::Registry r;
  auto& counter = r.AddCounter("hits_total", "Hits.", {"route"});
  auto& hist = r.AddHistogram("took_seconds", "Durations.", {"route"}, {10, 100}, 1);
  constexpr int kThreads = 8, kEach = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        counter.With({t % 2 ? "/a" : "/b"}).Add();
        // All threads share this child. Multiples of 3 record 5, under the first bound; the rest
        // record 500, past both bounds.
        hist.With({"/a"}).Observe(static_cast<uint64_t>(i % 3 == 0 ? 5 : 500));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.With({"/a"}).Value() + counter.With({"/b"}).Value(), uint64_t{kThreads} * kEach);
  metrics::Histogram::Snapshot s = hist.With({"/a"}).Read();
  ASSERT_EQ(s.cumulative.size(), 3u);
  // There are (50000 + 2) / 3 = 16667 multiples of 3 from 0 to 49999; times 8 threads that is
  // 133336.
  const uint64_t small = uint64_t{kThreads} * ((kEach + 2) / 3);
  EXPECT_EQ(s.cumulative[0], small);
  // Buckets are cumulative: no value lies between 10 and 100, so the second repeats the first, and
  // the last holds all 400000.
  EXPECT_EQ(s.cumulative[1], small);
  EXPECT_EQ(s.cumulative[2], uint64_t{kThreads} * kEach);
  EXPECT_EQ(s.sum, small * 5 + (s.cumulative[2] - small) * 500);
}

TEST(Metrics, LabelSetsPastTheCapacityShareOneOtherChild) {
  metrics::Registry r;
  auto& counter = r.AddCounter("names_total", "Names.", {"name"});
  // The first kCapacity names get children of their own; the ten after them fall into the shared
  // one, which keeps the family's size bounded.
  for (size_t i = 0; i < metrics::Family<metrics::Counter>::kCapacity + 10; ++i) {
    counter.With({"n" + std::to_string(i)}).Add();
  }
  EXPECT_EQ(counter.With({"n0"}).Value(), 1u);  // made before the table filled
  std::string text = r.Expose("x");
  EXPECT_NE(text.find("x_names_total{name=\"other\"} 10\n"), std::string::npos);
  // A second registration under the name is the same family.
  EXPECT_EQ(&r.AddCounter("names_total", "again", {"name"}), &counter);
}

TEST(Metrics, ExpositionIsTheTextFormat) {
  metrics::Registry r;
  r.AddCounter("requests_total", "Requests \\ answered\nby route.", {"route", "status"})
      .With({"/img/{a}/\"q\"\\\n", "200"})
      .Add(3);
  // The factor 1e-9 turns whole nanoseconds into seconds on exposition: 1500000000 is shown as
  // 1.5.
  r.AddCounter("wait_seconds_total", "Waiting.", {}, 1e-9).With({}).Add(1'500'000'000);
  r.AddGauge("open", "Open now.").With({}).Add(-2);
  auto& h = r.AddHistogram("duration_seconds", "Durations.", {"route"}, metrics::DurationBounds(), 1e-9);
  h.With({"/query"}).Observe(200'000);         // 0.2 ms
  h.With({"/query"}).Observe(3'000'000);       // 3 ms
  h.With({"/query"}).Observe(20'000'000'000);  // past the last bound
  r.SetCollector("process", metrics::CollectProcess, metrics::Registry::Names::kStandard);
  std::string text = r.Expose("absensi");

  // One search spans all three lines, so their order and adjacency are tested too. Help text
  // escapes backslash and newline; label values also escape the quote.
  EXPECT_NE(text.find("# HELP absensi_requests_total Requests \\\\ answered\\nby route.\n"
                      "# TYPE absensi_requests_total counter\n"
                      "absensi_requests_total{route=\"/img/{a}/\\\"q\\\"\\\\\\n\",status=\"200\"} 3\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("absensi_wait_seconds_total 1.5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("absensi_open -2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("absensi_duration_seconds_bucket{route=\"/query\",le=\"0.00025\"} 1\n"), std::string::npos);
  // Both 0.0002 s and 0.003 s are at most 0.005 s, so this bucket holds 2; the 20 s value is first
  // counted under +Inf.
  EXPECT_NE(text.find("absensi_duration_seconds_bucket{route=\"/query\",le=\"0.005\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("absensi_duration_seconds_bucket{route=\"/query\",le=\"10\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("absensi_duration_seconds_bucket{route=\"/query\",le=\"+Inf\"} 3\n"), std::string::npos);
  EXPECT_NE(text.find("absensi_duration_seconds_count{route=\"/query\"} 3\n"), std::string::npos);
  EXPECT_NE(text.find("absensi_duration_seconds_sum{route=\"/query\"} 20.0032\n"), std::string::npos) << text;
  // The process figures under the names every exporter gives them, without the namespace.
  for (const char* name :
       {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_virtual_memory_bytes ",
        "process_open_fds ", "process_max_fds ", "process_start_time_seconds "}) {
    // The leading newline pins the name to the start of a line, so a prefixed name would not pass.
    EXPECT_NE(text.find(std::string("\n") + name), std::string::npos) << name;
  }
  EXPECT_EQ(text.find("absensi_process_"), std::string::npos);
  // This test process started within the last ten minutes.
  size_t at = text.find("\nprocess_start_time_seconds ");
  ASSERT_NE(at, std::string::npos);
  // 28 skips the newline, the 26 characters of the name and the space.
  const double started = std::stod(text.substr(at + 28)), now = static_cast<double>(std::time(nullptr));
  // std::time drops the fraction, so a start within the current second may read slightly later
  // than now; hence the second of slack.
  EXPECT_LE(started, now + 1);
  EXPECT_GT(started, now - 600);
  auto [status, out] = PromtoolCheck(text);
  EXPECT_EQ(status, 0) << out << text;
  EXPECT_EQ(out, "") << out;  // no lint complaints either
}

}  // namespace
