// Reopening a log file by name, as rotation by renaming needs.
#include "platform/log/log_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Line(const platform::log::LogFile& f, const std::string& text) {
  ASSERT_EQ(::write(f.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(LogFile, ReopenFollowsTheNameAndKeepsTheFileOnFailure) {
  fs::path dir = fs::temp_directory_path() / ("log-file-test." + std::to_string(::getpid()));
  fs::create_directories(dir / "logs");
  fs::path name = dir / "logs" / "access.log";
  auto file = platform::log::LogFile::Open(name.string());
  ASSERT_FALSE(file.error);
  int fd = file.value->fd();
  Line(*file.value, "one\n");
  fs::rename(name, dir / "access.log.1");
  Line(*file.value, "two\n");  // rotated away, not yet reopened: the old file
  EXPECT_FALSE(file.value->Reopen());
  EXPECT_EQ(file.value->fd(), fd);  // the same descriptor, now on the new file
  Line(*file.value, "three\n");
  EXPECT_EQ(Slurp(dir / "access.log.1"), "one\ntwo\n");
  EXPECT_EQ(Slurp(name), "three\n");

  // A name that cannot be opened any more: said so, and writing goes on to the file it had.
  fs::rename(name, dir / "access.log.2");
  fs::remove(dir / "logs");
  auto err = file.value->Reopen();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "open " + name.string() + ": no such file or directory");
  Line(*file.value, "four\n");
  EXPECT_EQ(Slurp(dir / "access.log.2"), "three\nfour\n");

  auto missing = platform::log::LogFile::Open((dir / "logs" / "x.log").string());
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->message, "open " + (dir / "logs" / "x.log").string() + ": no such file or directory");
  fs::remove_all(dir);
}

}  // namespace
