// Load on the working directory and the reader published in Data (once per process).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "pkg/config/config.h"
#include "tests/pkg/config/helpers.h"

namespace {

using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::WaitFor;
using config_test::WriteFile;

// Leaves exactly one free descriptor: enough to read the file and open the watch, not to run it.
void StarveDescriptors() {
  int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit limit{static_cast<rlim_t>(lowest + 1), static_cast<rlim_t>(lowest + 1)};
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(LoadDeathTest, WatchThatCannotBeCreatedExitsWithOneSilently) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  WriteFile(dir / "config.yaml", "secretkey: one\n");
  EXPECT_EXIT(
      {
        if (::chdir(dir.path().c_str()) != 0) std::abort();
        StarveDescriptors();
        pkg::config::Load();
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST(Load, FromTheWorkingDirectory) {
  ScopedEnv unset("SECRETKEY", std::nullopt);
  TempDir dir;
  std::string old_cwd = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);

  // No file: Data stays unset and the free functions see only the environment.
  ::testing::internal::CaptureStderr();
  pkg::config::Load();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(pkg::config::Data.load(), nullptr);
  EXPECT_EQ(pkg::config::Get("secretkey"), "");
  EXPECT_EQ(pkg::config::GetInt("tokenExpiration"), 0);
  {
    ScopedEnv env("TOKENEXPIRATION", "0x3c");
    EXPECT_EQ(pkg::config::GetInt("tokenExpiration"), 60);
    EXPECT_EQ(pkg::config::Get("tokenExpiration"), "0x3c");
  }

  // An empty file is no configuration either.
  WriteFile(dir / "config.yaml", "");
  ::testing::internal::CaptureStderr();
  pkg::config::Load();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(pkg::config::Data.load(), nullptr);

  WriteFile(dir / "config.yaml", "secretkey: one\n");
  pkg::config::Load();
  // The folder was fixed when Load ran: moving away does not change which file is watched.
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
  const pkg::config::ConfigReader* reader = pkg::config::Data.load();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Get("SecretKey"), "one");
  EXPECT_EQ(pkg::config::Get("secretkey"), "one");

  ::testing::internal::CaptureStderr();
  WriteFile(dir / "config.yaml", "secretkey: two\n");
  bool reloaded = WaitFor([&] { return pkg::config::Get("secretkey") == "two"; });
  // The log line follows the reload; give it a moment before reading what was captured.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string captured = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(reloaded);
  EXPECT_NE(captured.find("config file changed " + (dir / "config.yaml") + "\n"), std::string::npos) << captured;
  EXPECT_TRUE(pkg::config::CheckSettings());

  // A reload that empties the secret or spoils the lifetime says so after its change line.
  {
    ScopedEnv lifetime("TOKENEXPIRATION", std::nullopt);
    ::testing::internal::CaptureStderr();
    WriteFile(dir / "config.yaml", "secretkey: ''\ntokenExpiration: sixty\n");
    reloaded = WaitFor([&] { return pkg::config::Get("tokenExpiration") == "sixty"; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    captured = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reloaded);
    const std::string warnings =
        "config: tokenExpiration is not a whole number (\"sixty\"): it reads as 0, so tokens expire when issued\n";
    const std::string refusal = "config: secretkey is empty: no token is issued or accepted until it is set\n";
    size_t at = captured.rfind("config file changed " + (dir / "config.yaml") + "\n");
    ASSERT_NE(at, std::string::npos) << captured;
    EXPECT_NE(captured.find(warnings, at), std::string::npos) << captured;
    EXPECT_NE(captured.find(refusal, at), std::string::npos) << captured;
    EXPECT_FALSE(pkg::config::CheckSettings());
  }

  pkg::config::Load();  // a second call never replaces the reader
  EXPECT_EQ(pkg::config::Data.load(), reader);
  // Stop watching before the folder goes: end the watch by removing the file.
  std::filesystem::remove(dir / "config.yaml");
}

}  // namespace
