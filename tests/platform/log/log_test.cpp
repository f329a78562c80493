#include "platform/log/log.h"

#include <gtest/gtest.h>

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
