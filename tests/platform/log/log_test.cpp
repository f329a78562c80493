#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
  while ((pos = out.find('\n', pos)) != std::string::npos) {
    ++lines;
    ++pos;
  }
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
  struct Case {
    std::string in, want;
  };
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
      {"a\xc2\xa0"
       "b\xe3\x80\x80",
       "\"a\\u00a0b\\u3000\""},
      {"\xe2\x80\x87\xe2\x81\x9f", "\"\\u2007\\u205f\""},
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::log::Quote(c.in), c.want) << c.in;
}

// Json entries: the local time with its offset, the level, the message without the text
// format's line end, the request, then the fields; everything a line or a JSON reader would
// trip over is escaped. Each case has its own second, since the time is cached per second.
TEST(Log, JsonEntryTable) {
  namespace log = platform::log;
  const long long k2027 = 1798848309LL * 1000000000;  // 2027-01-02T00:05:09Z
  const log::Field statement[] = {{"sql", "SELECT\n\t?"}, {"args", "[\"S1\",7,null]", true}};
  struct Case {
    const char* tz;  // POSIX: "XYZ-7" is seven hours east of UTC
    long long ns;
    log::Entry entry;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"XYZ-7",
       k2027 + 123456789,
       {log::Level::kInfo, "statement", {"r-1"}, statement},
       R"({"time":"2027-01-02T07:05:09.123+07:00","level":"info","message":"statement","request_id":"r-1",)"
       R"("sql":"SELECT\n\t?","args":["S1",7,null]})"
       "\n"},
      {"ABC+3:30",
       k2027 + 1000000000,
       {log::Level::kError, "two\nlines\"\n\n", {}, {}},
       R"({"time":"2027-01-01T20:35:10.000-03:30","level":"error","message":"two\nlines\"\n"})"
       "\n"},
      {"UTC0",
       k2027 + 2999000000,
       {log::Level::kWarn, "\xff\xe2\x80\xa8\x01", {}, {}},
       R"({"time":"2027-01-02T00:05:11.999+00:00","level":"warn","message":"\ufffd\u2028\u0001"})"
       "\n"},
  };
  const char* saved = std::getenv("TZ");
  std::string restore = saved ? saved : "";
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(log::JsonEntry(c.entry, c.ns), c.want) << c.tz;
  }
  if (saved)
    setenv("TZ", restore.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// In the json format every entry is one line that parses, whatever its text; the text format
// is as before.
TEST(Log, FormatIsChosenOnce) {
  namespace log = platform::log;
  testing::internal::CaptureStderr();
  log::SetFormat(log::Format::kJson);
  log::Print("first\nsecond\n");
  log::Print(log::Level::kError, "failed", {"req-9"});
  log::Println(log::Level::kWarn, "n=", 3);
  log::SetFormat(log::Format::kText);
  log::Print(log::Level::kError, "text\n");
  std::string out = testing::internal::GetCapturedStderr();

  std::vector<std::string> lines;
  for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    lines.push_back(out.substr(pos, nl - pos));
  }
  ASSERT_EQ(lines.size(), 4u) << out;
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  struct Want {
    const char* level;
    const char* message;
    const char* request_id;
  } want[] = {{"info", "first\nsecond", nullptr}, {"error", "failed", "req-9"}, {"warn", "n=3", nullptr}};
  for (size_t i = 0; i < 3; ++i) {
    boost::json::object e = boost::json::parse(lines[i]).as_object();
    EXPECT_TRUE(std::regex_match(std::string(e.at("time").as_string()), stamp)) << lines[i];
    EXPECT_EQ(e.at("level"), want[i].level);
    EXPECT_EQ(e.at("message"), want[i].message);
    EXPECT_EQ(e.contains("request_id"), want[i].request_id != nullptr) << lines[i];
    if (want[i].request_id) {
      EXPECT_EQ(e.at("request_id"), want[i].request_id);
    }
  }
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d text)"))) << lines[3];
}

}  // namespace
