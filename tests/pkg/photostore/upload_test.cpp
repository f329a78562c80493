// Existing folders copied into a real bucket, run twice: the second run finds everything there;
// a file that differs from its object is reported and the object kept.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pkg/photostore/upload.h"
#include "tests/pkg/photostore/bucket.h"

namespace {

namespace fs = std::filesystem;
namespace ps = pkg::photostore;

// Overwrites a file that exists, which the third upload below relies on to change one.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(Upload, TwiceIsIdempotentAndConflictsAreKept) {
  auto store = tests::photostore::BucketStore();
  if (!store) GTEST_SKIP() << "no object store: TEST_S3_ENDPOINT is not set (scripts/test.sh starts one)";
  const fs::path dir = fs::temp_directory_path() / ("upload-test-" + std::to_string(::getpid()));
  // A process id can come round again, so whatever an earlier run left under this name is removed
  // first.
  fs::remove_all(dir);
  // A sub-folder name of this run's own: the keys are the shared layout's.
  const std::string month = "u" + std::to_string(::getpid()) + "x" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
  const fs::path selfies = dir / "doc/selfie_attachment";
  Write(selfies / month / "clockin_a.jpg", "in");
  Write(selfies / month / "clockout_a.jpg", "out");
  Write(dir / "cuti" / month / "leave.pdf", "%PDF leave");
  Write(dir / ("ijin" + month) / "b.jpg", "beside");  // ijinFolder without its closing slash
  Write(selfies / "stray.jpg", "not in a sub-folder");
  // The link points at a folder that is read anyway; following it would count its two files twice.
  fs::create_directory_symlink(selfies / month, selfies / (month + "link"));
  ::setenv("DOCUMENT", (dir / "doc/").c_str(), 1);
  ::setenv("CLOCKINFOLDER", (selfies.string() + "/").c_str(), 1);
  ::setenv("CLOCKOUTFOLDER", (selfies.string() + "/").c_str(), 1);  // the same folder: read once
  ::setenv("CUTIFOLDER", (dir / "cuti/").c_str(), 1);
  ::setenv("IJINFOLDER", (dir / "ijin").c_str(), 1);
  // Four folder settings give three sources, because clock-in and clock-out name the same folder.
  const std::vector<ps::UploadSource> sources = ps::UploadSources();
  EXPECT_EQ(sources.size(), 3u);

  std::FILE* out = std::tmpfile();
  ps::UploadTotals first = ps::Upload(*store.get()->bucket(), sources, out, 3);
  EXPECT_EQ(first.files, 4u);
  EXPECT_EQ(first.uploaded, 4u);
  EXPECT_EQ(first.failed, 0u);
  EXPECT_EQ(first.ignored, 2u);  // the stray file and the link
  // The sizes of "in", "out", "%PDF leave" and "beside", 21 bytes in all; the two ignored entries
  // add nothing.
  EXPECT_EQ(first.bytes, 2u + 3u + 10u + 6u);
  EXPECT_EQ(tests::photostore::ObjectText(*store, "selfie_attachment/" + month + "/clockout_a.jpg"), "out");
  EXPECT_EQ(tests::photostore::ObjectText(*store, "cuti/" + month + "/leave.pdf"), "%PDF leave");
  // The local folder name is "ijin" directly followed by month, yet the key has a slash between
  // the two.
  EXPECT_EQ(tests::photostore::ObjectText(*store, "ijin/" + month + "/b.jpg"), "beside");

  ps::UploadTotals second = ps::Upload(*store.get()->bucket(), sources, out, 3);
  EXPECT_EQ(second.uploaded, 0u);
  EXPECT_EQ(second.present, 4u);

  // Seven bytes now stand against the two that were stored. This file counts as a conflict and the
  // other three as present, and the object keeps its old content.
  Write(selfies / month / "clockin_a.jpg", "changed");
  ps::UploadTotals third = ps::Upload(*store.get()->bucket(), sources, out, 3);
  EXPECT_EQ(third.conflicts, 1u);
  EXPECT_EQ(third.present, 3u);
  EXPECT_EQ(tests::photostore::ObjectText(*store, "selfie_attachment/" + month + "/clockin_a.jpg"), "in");
  std::fclose(out);
  // The environment belongs to the whole process, so settings left in place would reach tests that
  // run later.
  for (const char* v : {"DOCUMENT", "CLOCKINFOLDER", "CLOCKOUTFOLDER", "CUTIFOLDER", "IJINFOLDER"}) ::unsetenv(v);
  fs::remove_all(dir);
}

}  // namespace
