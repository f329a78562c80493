// Opening beneath a folder, by openat2 and by the fallback walk: links that stay inside are
// followed, whatever leads out is refused.
#include "platform/http/fileserver_beneath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::http::BeneathMethod;
using platform::http::OpenBeneath;

// Builds a small tree of folders and links on disk and opens paths in it through OpenBeneath, once
// with each of the two methods, so both are held to the same contents and errno values. The folder
// "photos" is the boundary, and secret.txt lies just outside it as the target for paths that climb
// out. The tree is built afresh before a test and removed after it.
std::string ReadAll(const platform::http::File& f) {
  std::string out(f.size(), '\0');
  EXPECT_EQ(f.ReadAt(out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

class OpenBeneathTest : public testing::TestWithParam<BeneathMethod> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("beneath-" + std::to_string(::getpid()));
    // The name depends only on the process id, so a tree left by an earlier run could be in the
    // way, and creating a link that already exists throws.
    fs::remove_all(dir_);
    fs::create_directories(root() / "202312/deeper");
    std::ofstream(root() / "202312/a.jpg") << "photo";
    std::ofstream(dir_ / "secret.txt") << "outside";
    fs::create_directory_symlink("202312", root() / "latest");                   // folder link inside
    fs::create_symlink("../a.jpg", root() / "202312/deeper/up.jpg");             // file link inside
    // Resolves in steps: latest becomes 202312, then up.jpg there leads through ../a.jpg to
    // 202312/a.jpg.
    fs::create_symlink("latest/deeper/up.jpg", root() / "chain.jpg");            // links through links
    fs::create_directory_symlink("/etc", root() / "etc");                        // absolute, out
    fs::create_symlink("../secret.txt", root() / "202312/../secret.jpg");        // relative, out
    fs::create_symlink((root() / "202312/a.jpg").string(), root() / "abs.jpg");  // absolute, in
    fs::create_symlink("loop.jpg", root() / "loop.jpg");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path root() const { return dir_ / "photos"; }

  fs::path dir_;
};

TEST_P(OpenBeneathTest, FollowsLinksOnlyWhileTheyStayInside) {
  struct Case {
    const char* relative;
    int error;  // 0: opens and reads "photo"
  } cases[] = {
      {"202312/a.jpg", 0},
      {"latest/a.jpg", 0},
      {"202312/deeper/up.jpg", 0},
      {"chain.jpg", 0},
      {"202312/deeper/../a.jpg", 0},
      {"etc/passwd", EXDEV},
      {"secret.jpg", EXDEV},
      {"../secret.txt", EXDEV},
      {"202312/../../secret.txt", EXDEV},
      {"/etc/passwd", EXDEV},
      {"abs.jpg", EXDEV},  // absolute even though it points inside
      {"202312/missing.jpg", ENOENT},
      {"202312/a.jpg/x", ENOTDIR},
      {"loop.jpg", ELOOP},
  };
  for (const auto& c : cases) {
    // The root has a trailing slash here and none in the next test, so both spellings are covered.
    platform::http::OpenedFile got = OpenBeneath(root().string() + "/", c.relative, GetParam());
    if (c.error == 0) {
      // The assertion ends the test on a failed open, because the next line dereferences the file.
      ASSERT_TRUE(got.file) << c.relative << ": " << got.error;
      EXPECT_EQ(ReadAll(*got.file), "photo") << c.relative;
    } else {
      EXPECT_FALSE(got.file) << c.relative;
      EXPECT_EQ(got.error_number, c.error) << c.relative << ": " << got.error;
    }
  }
}

TEST_P(OpenBeneathTest, FoldersAndOddNames) {
  auto folder = OpenBeneath(root().string(), "202312", GetParam());
  ASSERT_TRUE(folder.file);
  EXPECT_TRUE(folder.file->is_directory());
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would be
  // just "a".
  EXPECT_EQ(OpenBeneath(root().string(), std::string("a\0b", 3), GetParam()).error_number, EINVAL);
  EXPECT_EQ(OpenBeneath((dir_ / "none").string(), "a.jpg", GetParam()).error_number, ENOENT);
  // "" is the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(root());
  auto relative = OpenBeneath("", "latest/a.jpg", GetParam());
  // The working directory belongs to the whole process, so it is put back before the assertion can
  // leave the test and before TearDown removes the folder.
  fs::current_path(cwd);
  ASSERT_TRUE(relative.file);
  EXPECT_EQ(ReadAll(*relative.file), "photo");
}

INSTANTIATE_TEST_SUITE_P(Methods, OpenBeneathTest, testing::Values(BeneathMethod::kBest, BeneathMethod::kWalk),
                         [](const auto& info) { return info.param == BeneathMethod::kBest ? "Best" : "Walk"; });

}  // namespace
