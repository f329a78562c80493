#include "platform/offload/cached_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class CachedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cached-file-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path dir_;
};

TEST_F(CachedFileTest, ReadsAFileJustWrittenWhole) {
  std::string big(100000, 'k');
  big[99999] = '\n';
  for (const std::string& content : {std::string(), std::string("-----BEGIN X-----\n"), big}) {
    std::string path = Write("key.pem", content);
    std::string out = "stale";
    // Just written, so in the page cache; a kernel or filter without openat2 would say false.
    ASSERT_TRUE(platform::offload::ReadCachedFile(path, 1 << 20, out)) << content.size();
    EXPECT_EQ(out, content);
  }
}

// Anything else is left to the ordinary read, with nothing in out; a FIFO without a writer would
// hold an ordinary open for ever.
TEST_F(CachedFileTest, LeavesEverythingElseToTheOrdinaryRead) {
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    size_t max;
  } cases[] = {
      {"missing", (dir_ / "none").string(), 1 << 20},
      {"directory", dir_.string(), 1 << 20},
      {"over the limit", Write("big", std::string(11, 'x')), 10},
      {"fifo without a writer", fifo, 1 << 20},
      {"empty path", "", 1 << 20},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_FALSE(platform::offload::ReadCachedFile(c.path, c.max, out)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
  // At the limit is still whole.
  std::string out;
  EXPECT_TRUE(platform::offload::ReadCachedFile(Write("ten", std::string(10, 'x')), 10, out));
  EXPECT_EQ(out.size(), 10u);
}

}  // namespace
