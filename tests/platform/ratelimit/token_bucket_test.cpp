// Token buckets per key on a clock the test moves: the limit, the refill, and the bound on keys.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ratelimit/throttle.h"
#include "platform/ratelimit/token_bucket.h"

namespace {

using platform::ratelimit::KeyedLimiter;
using std::chrono::seconds;

TEST(KeyedLimiter, RefusesPastTheLimitAndAllowsAgainAfterTheRefill) {
  KeyedLimiter limiter({2, 100});
  const KeyedLimiter::Clock::time_point t0{};
  EXPECT_TRUE(limiter.Take("a", t0).allowed);
  EXPECT_TRUE(limiter.Take("a", t0).allowed);
  auto refused = limiter.Take("a", t0 + seconds(1));
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.retry_after_seconds, 29);               // one token per 30 s, 1 s of it already back
  EXPECT_TRUE(limiter.Take("b", t0 + seconds(1)).allowed);  // keys are apart
  EXPECT_FALSE(limiter.Take("a", t0 + seconds(29)).allowed);
  EXPECT_TRUE(limiter.Take("a", t0 + seconds(31)).allowed);
  EXPECT_FALSE(limiter.Take("a", t0 + seconds(31)).allowed);
  // A long pause refills to the bucket size, not beyond.
  EXPECT_TRUE(limiter.Take("a", t0 + seconds(3600)).allowed);
  EXPECT_TRUE(limiter.Take("a", t0 + seconds(3600)).allowed);
  EXPECT_FALSE(limiter.Take("a", t0 + seconds(3600)).allowed);
}

TEST(KeyedLimiter, TracksABoundedNumberOfKeys) {
  KeyedLimiter limiter({1, 64});
  const KeyedLimiter::Clock::time_point t0{};
  for (int i = 0; i < 10000; ++i) limiter.Take("key" + std::to_string(i), t0);
  EXPECT_LE(limiter.Tracked(), 64u);
  EXPECT_GT(limiter.Tracked(), 0u);
  // Buckets that have refilled are dropped as the shards are used again.
  for (int i = 0; i < 64; ++i) limiter.Take("later" + std::to_string(i), t0 + seconds(120));
  EXPECT_LE(limiter.Tracked(), 64u);
  // Long keys are cut, so they share a bucket past the first 256 bytes.
  const std::string long_key(300, 'x');
  EXPECT_TRUE(limiter.Take(long_key + "1", t0).allowed);
  EXPECT_FALSE(limiter.Take(long_key + "2", t0).allowed);
}

TEST(KeyedLimiter, ConcurrentTakersSpendEachTokenOnce) {
  KeyedLimiter limiter({1000, 1000});
  const KeyedLimiter::Clock::time_point t0{};
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) allowed += limiter.Take("shared", t0).allowed;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(allowed.load(), 1000);
}

// The rate follows the settings, and each key's refusals are reported once a minute.
TEST(Throttle, RateChangesAndReportsOncePerKeyAndMinute) {
  platform::ratelimit::Throttle throttle(100);
  const KeyedLimiter::Clock::time_point t0{};
  EXPECT_FALSE(throttle.Enabled());
  EXPECT_TRUE(throttle.Take("a", t0).allowed);  // off: everything passes
  throttle.SetRate(1);
  EXPECT_TRUE(throttle.Take("a", t0).allowed);
  auto refused = throttle.Take("a", t0);
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.retry_after_seconds, 60);
  EXPECT_TRUE(refused.first_in_minute);
  EXPECT_FALSE(throttle.Take("a", t0 + seconds(30)).first_in_minute);
  EXPECT_TRUE(throttle.Take("b", t0 + seconds(30)).allowed);
  EXPECT_TRUE(throttle.Take("b", t0 + seconds(30)).first_in_minute);
  EXPECT_TRUE(throttle.Take("a", t0 + seconds(61)).allowed);          // refilled
  EXPECT_TRUE(throttle.Take("a", t0 + seconds(61)).first_in_minute);  // a minute after the last report
  // The same rate keeps the buckets, another starts afresh, 0 turns it off.
  throttle.SetRate(1);
  EXPECT_FALSE(throttle.Take("a", t0 + seconds(62)).allowed);
  throttle.SetRate(2);
  EXPECT_EQ(throttle.Rate(), 2);
  EXPECT_TRUE(throttle.Take("a", t0 + seconds(62)).allowed);
  throttle.SetRate(0);
  EXPECT_FALSE(throttle.Enabled());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(throttle.Take("a", t0 + seconds(62)).allowed);
}

}  // namespace
