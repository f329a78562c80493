// The store over a real bucket: free names found as with folders, a photo discarded, and a store
// that is down or frozen failing promptly with nothing kept.
#include <gtest/gtest.h>

#include <chrono>

#include "pkg/photostore/store.h"
#include "tests/pkg/photostore/bucket.h"

namespace {

namespace ps = pkg::photostore;
using Clock = std::chrono::steady_clock;

struct Saved {
  platform::MaybeError error;
  std::string name;
  int asked = 0;  // how often the content was asked for
};

// Runs one save to its end on an io_context of its own. out.name goes in as the wanted name and
// the store changes it in place to the one it took, which is how callers see "a_2.jpg".
Saved Save(const ps::Store& store, const std::string& folder, const std::string& name, const std::string& bytes,
           ps::Photo& photo) {
  Saved out;
  out.name = name;
  boost::asio::io_context io(1);
  const ps::Content content = [&](std::string& b) {
    ++out.asked;
    b = bytes;
    return platform::MaybeError();
  };
  out.error = tests::support::RunUntilDone(io, store.Save("", folder, out.name, content, photo));
  return out;
}

class BucketStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = tests::photostore::BucketStore();
    // Skipping in SetUp keeps the test body from running, so the tests can use store_ without a
    // null check.
    if (!store_) GTEST_SKIP() << "no object store: TEST_S3_ENDPOINT is not set (scripts/test.sh starts one)";
    // The expected suffixes hold only where no other object has taken the names, hence a prefix of
    // its own.
    folder_ = tests::s3::UniquePrefix("photostore");
  }
  std::unique_ptr<ps::Store> store_;
  std::string folder_;
};

TEST_F(BucketStore, TakenNamesGetTheNextSuffixAndDiscardRemoves) {
  // This object goes in without the store's Save, so only the bucket can tell that the name is
  // taken.
  ASSERT_TRUE(tests::photostore::PutObject(*store_, folder_ + "a.jpg", "first"));
  ps::Photo second, third;
  Saved s2 = Save(*store_, folder_, "a.jpg", "second", second);
  ASSERT_FALSE(s2.error) << s2.error->message;
  EXPECT_EQ(s2.name, "a_2.jpg");
  // The content is made once, even though the wanted name was taken.
  EXPECT_EQ(s2.asked, 1);
  Saved s3 = Save(*store_, folder_, "a.jpg", "third", third);
  ASSERT_FALSE(s3.error) << s3.error->message;
  EXPECT_EQ(s3.name, "a_3.jpg");
  EXPECT_EQ(third.where(), "s3://" + store_->options().bucket.bucket + "/" + folder_ + "a_3.jpg");
  EXPECT_EQ(tests::photostore::ObjectText(*store_, folder_ + "a.jpg"), "first");
  EXPECT_EQ(tests::photostore::ObjectText(*store_, folder_ + "a_2.jpg"), "second");

  boost::asio::io_context io(1);
  EXPECT_FALSE(tests::support::RunUntilDone(io, store_->Discard(third)));
  EXPECT_FALSE(third.stored());
  EXPECT_EQ(tests::photostore::ObjectText(*store_, folder_ + "a_3.jpg"), std::nullopt);
  EXPECT_EQ(tests::photostore::ObjectText(*store_, folder_ + "a_2.jpg"), "second");
}

TEST_F(BucketStore, ContentFailureSendsNothing) {
  ps::Photo photo;
  std::string name = "b.jpg";
  const ps::Content refused = [](std::string&) { return platform::MaybeError(platform::Error{"bad bytes"}); };
  boost::asio::io_context io(1);
  // The error of the content callback must come back with its message unchanged, and no object may
  // appear under the name.
  platform::MaybeError err = tests::support::RunUntilDone(io, store_->Save("", folder_, name, refused, photo));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "bad bytes");
  EXPECT_FALSE(photo.stored());
  EXPECT_EQ(tests::photostore::ObjectText(*store_, folder_ + "b.jpg"), std::nullopt);
}

// A stopped gateway refuses connections; a frozen one accepts them and never answers.
TEST_F(BucketStore, StoppedOrFrozenGatewayFailsPromptly) {
  tests::s3::Gateway gw;
  if (!gw.ok()) GTEST_SKIP() << "no gateway of our own (TEST_S3_DIR unset?): " << gw.failure();
  auto store = tests::photostore::BucketStore(gw.endpoint(), std::chrono::seconds(1));
  ASSERT_TRUE(store);
  ps::Photo photo;
  // Shows that this gateway takes a save at all, so the failures below come from freezing or
  // stopping it.
  Saved ok = Save(*store, folder_, "c.jpg", "up", photo);
  ASSERT_FALSE(ok.error) << ok.error->message;

  // The store's timeout is one second. The 3000 ms for the frozen case leave room to wait it out,
  // while the 1000 ms for the stopped case mean that a refused connection must fail without using
  // up the timeout.
  struct Case {
    const char* name;
    std::function<bool()> make;
    std::chrono::milliseconds within;
  } cases[] = {
      {"frozen", [&] { return gw.Freeze(); }, std::chrono::milliseconds(3000)},
      {"stopped",
       [&] {
         // The cases run in order and the gateway is still frozen from the one before, so it is
         // thawed first.
         gw.Thaw();
         gw.Stop();
         return true;
       },
       std::chrono::milliseconds(1000)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.make()) << c.name;
    ps::Photo none;
    const auto start = Clock::now();
    Saved failed = Save(*store, folder_, "d.jpg", "down", none);
    EXPECT_LT(Clock::now() - start, c.within) << c.name;
    ASSERT_TRUE(failed.error) << c.name;
    EXPECT_NE(failed.error->message.find(c.name == std::string("frozen") ? "no answer" : "cannot connect"),
              std::string::npos)
        << c.name << ": " << failed.error->message;
    EXPECT_FALSE(none.stored()) << c.name;
  }
  // The objects can only be read with the gateway up again. d.jpg must be absent after both failed
  // saves, and c.jpg must have outlived the restart.
  ASSERT_TRUE(gw.Start());
  EXPECT_EQ(tests::photostore::ObjectText(*store, folder_ + "d.jpg"), std::nullopt);
  EXPECT_EQ(tests::photostore::ObjectText(*store, folder_ + "c.jpg"), "up");
}

}  // namespace
