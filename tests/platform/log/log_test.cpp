#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

namespace {

TEST(Log, PrefixAndLineEnd) {
  testing::internal::CaptureStderr();
  platform::log::Print("hello");
  platform::log::Print("with end\n");
  std::string out = testing::internal::GetCapturedStderr();
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} with end\n)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

TEST(Log, EntriesStayWholeAcrossThreads) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  const std::string payload(3000, 'x');
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) platform::log::Print(payload);
    });
  for (auto& th : threads) th.join();
  std::string out = testing::internal::GetCapturedStderr();
  size_t lines = 0, pos = 0;
  while ((pos = out.find('\n', pos)) != std::string::npos) { ++lines; ++pos; }
  EXPECT_EQ(lines, 400u);
  std::regex entry("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} x{3000}");
  std::string_view rest = out;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    ASSERT_TRUE(std::regex_match(std::string(rest.substr(0, nl)), entry));
    rest.remove_prefix(nl + 1);
  }
}

// With the background writer, entries of batching threads are written later and together, yet
// the file shows every entry whole and in the order of the Print calls: an entry of another
// thread goes out after those printed before it, and stopping the writer leaves nothing behind.
TEST(Log, BackgroundWriterKeepsPrintOrder) {
  testing::internal::CaptureStderr();
  platform::log::StartWriter();
  auto batching = [](auto body) {
    std::thread([&] {
      platform::log::BatchThisThread();
      body();
    }).join();
  };
  batching([] {
    platform::log::Print("a1");
    platform::log::Print("a2");
  });
  platform::log::Print("m1");  // not batching: written at once, after a1 and a2
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      platform::log::BatchThisThread();
      for (int i = 0; i < 500; ++i) platform::log::Println("t", t, " ", i);
    });
  }
  for (auto& th : threads) th.join();
  batching([] { platform::log::Print("last"); });
  platform::log::StopWriter();
  std::string out = testing::internal::GetCapturedStderr();

  std::vector<std::string> entries;
  for (size_t pos = 0; pos < out.size();) {
    size_t nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    entries.push_back(out.substr(pos + 20, nl - pos - 20));  // without the time prefix
    pos = nl + 1;
  }
  ASSERT_EQ(entries.size(), 3u + 8 * 500 + 1);
  EXPECT_EQ(entries[0], "a1");
  EXPECT_EQ(entries[1], "a2");
  EXPECT_EQ(entries[2], "m1");
  EXPECT_EQ(entries.back(), "last");
  std::vector<int> next(8, 0);
  for (size_t i = 3; i + 1 < entries.size(); ++i) {
    int t = 0, n = 0;
    ASSERT_EQ(std::sscanf(entries[i].c_str(), "t%d %d", &t, &n), 2) << entries[i];
    ASSERT_TRUE(t >= 0 && t < 8);
    EXPECT_EQ(n, next[t]++) << "thread " << t;
  }
}

TEST(Log, QuoteTable) {
  struct Case { std::string in, want; };
  std::vector<Case> cases = {
      {"", "\"\""},
      {"1", "\"1\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      // Spaces other than the ASCII space, and private use beyond the first plane, are not printable.
      {"a\xc2\xa0" "b\xe3\x80\x80", "\"a\\u00a0b\\u3000\""},
      {"\xe2\x80\x87\xe2\x81\x9f", "\"\\u2007\\u205f\""},
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::log::Quote(c.in), c.want) << c.in;
}

}  // namespace
