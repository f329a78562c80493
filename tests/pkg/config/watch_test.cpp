// The file watch: reload on edit and on replacement, broken and empty files, symlinked targets,
// removal and return.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/config/loader.h"
#include "tests/pkg/config/helpers.h"

namespace {

using config_test::TempDir;
using config_test::WaitFor;
using config_test::WriteFile;
using pkg::config::Loader;

constexpr std::string_view kNotReloaded = "config file not reloaded, previous values kept: ";

// Each line must be exactly one logger entry naming the path, or (when failures are allowed) one
// that tells why a reload failed.
void ExpectChangeLines(const std::string& captured, const std::string& path, bool failures = false) {
  size_t lines = 0;
  size_t start = 0;
  while (start < captured.size()) {
    size_t end = captured.find('\n', start);
    ASSERT_NE(end, std::string::npos) << captured;
    std::string line = captured.substr(start, end - start);
    // "YYYY/MM/DD HH:MM:SS " then the text.
    ASSERT_GT(line.size(), 20u) << line;
    EXPECT_EQ(line[4], '/') << line;
    EXPECT_EQ(line[19], ' ') << line;
    if (failures && line.substr(20).starts_with(kNotReloaded)) {
      start = end + 1;
      continue;
    }
    EXPECT_EQ(line.substr(20), "config file changed " + path);
    ++lines;
    start = end + 1;
  }
  EXPECT_GE(lines, 1u);
}

class ConfigWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SECRETKEY");
    WriteFile(file(), "secretkey: one\ntokenExpiration: 5\n");
  }
  std::string file() const { return dir_ / "config.yaml"; }

  TempDir dir_;
};

TEST_F(ConfigWatch, EditReloadsAndLogs) {
  Loader loader(dir_.path());
  ASSERT_FALSE(loader.Read());
  ASSERT_FALSE(loader.Watch());
  ASSERT_TRUE(loader.Watching());

  ::testing::internal::CaptureStderr();
  WriteFile(file(), "secretkey: two\ntokenExpiration: 0x3c\n");
  bool reloaded = WaitFor([&] { return loader.Get("secretkey") == "two" && loader.Reloads() >= 1; });
  // Editors often write a new file and rename it over the old one: a create of the file's name.
  TempDir elsewhere;
  WriteFile(elsewhere / "new.yaml", "secretkey: three\n");
  uint64_t before = loader.Reloads();
  ASSERT_EQ(std::rename((elsewhere / "new.yaml").c_str(), file().c_str()), 0);
  bool renamed = WaitFor([&] { return loader.Get("secretkey") == "three" && loader.Reloads() > before; });
  std::string captured = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(reloaded);
  EXPECT_TRUE(renamed);
  EXPECT_EQ(loader.GetInt("tokenExpiration"), 0);  // gone from the new file
  // Writing truncates first: a reload may catch the empty file and say so.
  ExpectChangeLines(captured, file(), true);
  EXPECT_TRUE(loader.Watching());
}

TEST_F(ConfigWatch, BrokenFileKeepsOldValuesAndStillLogs) {
  Loader loader(dir_.path());
  ASSERT_FALSE(loader.Read());
  ASSERT_FALSE(loader.Watch());

  ::testing::internal::CaptureStderr();
  WriteFile(file(), "secretkey: [two\n");
  bool attempted = WaitFor([&] { return loader.Reloads() >= 1; });
  std::string captured = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(attempted);
  EXPECT_EQ(loader.Get("secretkey"), "one");
  EXPECT_EQ(loader.GetInt("tokenExpiration"), 5);
  ExpectChangeLines(captured, file(), true);
  // The parser's own words say what is wrong, and where.
  EXPECT_NE(captured.find(std::string(kNotReloaded) + "config: " + file() +
                          ": error at line 2, column 1: end of sequence flow not found\n"),
            std::string::npos)
      << captured;

  WriteFile(file(), "secretkey: fixed\n");  // the watch goes on after a failed reload
  EXPECT_TRUE(WaitFor([&] { return loader.Get("secretkey") == "fixed"; }));
}

TEST_F(ConfigWatch, OtherEntriesOfTheFolderDoNotReload) {
  std::mutex mu;
  std::vector<std::string> paths;
  Loader loader(dir_.path());
  ASSERT_FALSE(loader.Read());
  ASSERT_FALSE(loader.Watch([&](const std::string& path) {
    std::lock_guard lock(mu);
    paths.push_back(path);
  }));
  WriteFile(dir_ / "other.txt", "secretkey: no\n");
  std::filesystem::remove(dir_ / "other.txt");
  ::chmod(file().c_str(), 0640);
  WriteFile(file(), "secretkey: two\n");  // events arrive in order: this one comes last
  ASSERT_TRUE(WaitFor([&] { return loader.Get("secretkey") == "two"; }));
  std::lock_guard lock(mu);
  ASSERT_FALSE(paths.empty());
  for (const auto& p : paths) EXPECT_EQ(p, file());
}

TEST_F(ConfigWatch, SymlinkTargetSwapReloads) {
  // The file is a link through a folder link that is swapped whole, as mounted secrets are.
  std::filesystem::remove(file());
  std::filesystem::create_directory(dir_ / "v1");
  std::filesystem::create_directory(dir_ / "v2");
  WriteFile(dir_ / "v1/config.yaml", "secretkey: one\n");
  WriteFile(dir_ / "v2/config.yaml", "secretkey: two\n");
  std::filesystem::create_directory_symlink("v1", dir_ / "current");
  std::filesystem::create_symlink("current/config.yaml", file());

  std::mutex mu;
  std::vector<std::string> paths;
  Loader loader(dir_.path());
  ASSERT_FALSE(loader.Read());
  ASSERT_FALSE(loader.Watch([&](const std::string& path) {
    std::lock_guard lock(mu);
    paths.push_back(path);
  }));
  EXPECT_EQ(loader.Get("secretkey"), "one");
  std::filesystem::create_directory_symlink("v2", dir_ / "next");
  std::filesystem::rename(dir_ / "next", dir_ / "current");
  ASSERT_TRUE(WaitFor([&] { return loader.Get("secretkey") == "two"; }));
  ASSERT_TRUE(WaitFor([&] { return loader.Reloads() >= 1; }));
  std::lock_guard lock(mu);
  ASSERT_FALSE(paths.empty());
  // The path the event named: the rename is seen from both of its names.
  EXPECT_THAT(paths.front(), ::testing::AnyOf(dir_ / "next", dir_ / "current"));
}

TEST_F(ConfigWatch, EmptiedOrRemovedFileKeepsValuesUntilItReturns) {
  Loader loader(dir_.path());
  ASSERT_FALSE(loader.Read());
  ASSERT_FALSE(loader.Watch([](const std::string&) {}));

  ::testing::internal::CaptureStderr();
  // What a save that truncates before it writes shows for a moment.
  WriteFile(file(), "");
  bool attempted = WaitFor([&] { return loader.Reloads() >= 1; });
  bool kept = loader.Get("secretkey") == "one" && loader.GetInt("tokenExpiration") == 5;
  std::filesystem::remove(file());
  WriteFile(file(), "secretkey: two\n");  // events come in order: the removal's line is written first
  bool returned = WaitFor([&] { return loader.Get("secretkey") == "two"; });
  std::string captured = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(attempted);
  EXPECT_TRUE(kept);
  EXPECT_NE(captured.find(std::string(kNotReloaded) + "config: " + file() + " is empty\n"), std::string::npos)
      << captured;
  EXPECT_NE(captured.find("config file removed, previous values kept until it returns: " + file() + "\n"),
            std::string::npos)
      << captured;
  ASSERT_TRUE(returned);
  EXPECT_EQ(loader.GetInt("tokenExpiration"), 0);

  // Removed again, and a new file renamed into its place.
  std::filesystem::remove(file());
  TempDir staging;
  WriteFile(staging / "new.yaml", "secretkey: three\n");
  ASSERT_EQ(std::rename((staging / "new.yaml").c_str(), file().c_str()), 0);
  EXPECT_TRUE(WaitFor([&] { return loader.Get("secretkey") == "three"; }));
  EXPECT_TRUE(loader.Watching());
}

TEST_F(ConfigWatch, RenameAwayIsNoRemoval) {
  // Some editors move the old file aside before writing the new one.
  Loader loader(dir_.path());
  ASSERT_FALSE(loader.Read());
  ASSERT_FALSE(loader.Watch([](const std::string&) {}));
  std::filesystem::rename(file(), dir_ / "config.yaml~");
  WriteFile(file(), "secretkey: two\n");
  EXPECT_TRUE(WaitFor([&] { return loader.Get("secretkey") == "two"; }));
  EXPECT_TRUE(loader.Watching());
}

TEST_F(ConfigWatch, ReadersDuringReloadsSeeWholeTables) {
  WriteFile(file(), "a: 0\nb: 0\n");
  Loader loader(dir_.path());
  ASSERT_FALSE(loader.Read());
  ASSERT_FALSE(loader.Watch([](const std::string&) {}));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string a = loader.Get("a");
        if (a.empty() || a.find_first_not_of("0123456789") != std::string::npos) ++torn;
        auto table = loader.Snapshot();  // a and b are written together, so one table agrees
        if (pkg::config::TextOf(table->at("a")) != pkg::config::TextOf(table->at("b"))) ++torn;
      }
    });
  }
  TempDir staging;
  for (int round = 1; round <= 20; ++round) {
    std::string text = "a: " + std::to_string(round) + "\nb: " + std::to_string(round) + "\n";
    WriteFile(staging / "next.yaml", text);
    ASSERT_EQ(std::rename((staging / "next.yaml").c_str(), file().c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return loader.GetInt("a") == round; }));
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(ConfigWatch, WatchNeedsASuccessfulRead) {
  Loader loader(dir_.path() + "/missing");
  EXPECT_TRUE(loader.Read());
  EXPECT_TRUE(loader.Watch());
  EXPECT_FALSE(loader.Watching());
}

}  // namespace
