#include "internal/dependencies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/config.h"

namespace {

using tests::support::TestConfig;

TEST(Settings, TokenKeyReadsSecretAndLifetime) {
  struct Case {
    const char* yaml;
    int64_t minutes;
    bool not_whole;
  } cases[] = {
      {"tokenExpiration: 60", 60, false},
      {"tokenExpiration: 0x3c", 60, false},
      {"tokenExpiration: sixty", 0, true},
      {"tokenExpiration: \"60.\"", 0, true},
      {"other: 1", 0, false},  // absent counts as 0
  };
  for (const Case& c : cases) {
    TestConfig config(std::string("secretkey: s\n") + c.yaml + "\n");
    pkg::jwt::SigningKey key = config.Settings().TokenKey();
    EXPECT_EQ(key.secret, "s") << c.yaml;
    EXPECT_EQ(key.lifetime_minutes, c.minutes) << c.yaml;
    EXPECT_EQ(key.lifetime_not_whole, c.not_whole) << c.yaml;
  }
}

TEST(Settings, AnEditOfTheFileAppliesToTheNextUse) {
  TestConfig config("secretkey: one\ntokenExpiration: 60\n");
  const ::internal::Settings settings = config.Settings();
  ASSERT_FALSE(config.loader().Watch([](const std::string&) {}));
  EXPECT_EQ(settings.TokenSecret(), "one");
  std::ofstream(config.Folder() / "config.yaml") << "secretkey: two\ntokenExpiration: 5\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (settings.TokenSecret() != "two" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pkg::jwt::SigningKey key = settings.TokenKey();
  EXPECT_EQ(key.secret, "two");
  EXPECT_EQ(key.lifetime_minutes, 5);
}

}  // namespace
