// Login throttling per client address and per account.
#include <gtest/gtest.h>

#include "pkg/auth/login_throttle.h"

namespace {

using pkg::auth::LoginLimits;
using pkg::auth::LoginThrottle;

TEST(LoginThrottle, PerAccountRefusalCarriesRetryAfter) {
  LoginThrottle throttle;
  EXPECT_FALSE(throttle.Enabled());
  throttle.Configure({2, 0});
  ASSERT_TRUE(throttle.Enabled());
  ASSERT_TRUE(throttle.ChecksAccounts());
  const std::optional<std::string> s1 = "S1";
  EXPECT_FALSE(throttle.CheckAccount(s1, "X"));
  EXPECT_FALSE(throttle.CheckAccount(s1, "Y"));  // the account counts, not the spelling
  platform::MaybeError refused = throttle.CheckAccount(s1, "X");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "too many login attempts, try again later");
  EXPECT_EQ(refused->extensions, R"({"retryAfter":30})");
  EXPECT_FALSE(throttle.CheckAccount(std::string("S2"), "X"));
  // E-mails that match no account count by their folded text, apart from the accounts.
  EXPECT_FALSE(throttle.CheckAccount(std::nullopt, "S1"));
  EXPECT_FALSE(throttle.CheckAccount(std::nullopt, "S1"));
  EXPECT_TRUE(throttle.CheckAccount(std::nullopt, "S1"));
  EXPECT_EQ(throttle.Refusals(), 2u);
  // The same limits again keep the buckets; other limits start afresh; none switch it off.
  throttle.Configure({2, 0});
  EXPECT_TRUE(throttle.CheckAccount(s1, "X"));
  throttle.Configure({3, 0});
  EXPECT_FALSE(throttle.CheckAccount(s1, "X"));
  throttle.Configure({0, 0});
  EXPECT_FALSE(throttle.Enabled());
  EXPECT_FALSE(throttle.CheckAccount(s1, "X"));
}

TEST(LoginThrottle, PerAddress) {
  LoginThrottle throttle;
  throttle.Configure({0, 1});
  EXPECT_TRUE(throttle.Enabled());
  EXPECT_FALSE(throttle.ChecksAccounts());
  EXPECT_FALSE(throttle.CheckAddress("198.51.100.7"));
  EXPECT_FALSE(throttle.CheckAddress("198.51.100.8"));
  platform::MaybeError refused = throttle.CheckAddress("198.51.100.7");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->extensions, R"({"retryAfter":60})");
}

}  // namespace
