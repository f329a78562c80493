// Login throttling per e-mail and per client address, the address taken behind trusted proxies.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "pkg/auth/login_throttle.h"

namespace {

using boost::asio::ip::make_address;
using pkg::auth::LoginLimits;
using pkg::auth::LoginThrottle;

LoginLimits Limits(int64_t per_email, int64_t per_address, std::string proxies = "") {
  LoginLimits l;
  l.per_email = per_email;
  l.per_address = per_address;
  l.trusted_proxies = proxies;
  l.proxies = *platform::http::ParseNetworks(proxies).value;
  return l;
}

TEST(LoginThrottle, PerEmailRefusalCarriesRetryAfter) {
  LoginThrottle throttle;
  EXPECT_FALSE(throttle.Enabled());
  throttle.Configure(Limits(2, 0));
  ASSERT_TRUE(throttle.Enabled());
  const auto peer = make_address("127.0.0.1");
  EXPECT_FALSE(throttle.Check("staff@example.com", peer, ""));
  EXPECT_FALSE(throttle.Check("Staff@Example.com", peer, ""));  // the same address in other letters
  platform::MaybeError refused = throttle.Check("staff@example.com", peer, "");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "too many login attempts, try again later");
  EXPECT_EQ(refused->extensions, R"({"retryAfter":30})");
  EXPECT_FALSE(throttle.Check("other@example.com", peer, ""));
  EXPECT_EQ(throttle.Refusals(), 1u);
  // The same limits again keep the buckets; other limits start afresh; none switch it off.
  throttle.Configure(Limits(2, 0));
  EXPECT_TRUE(throttle.Check("staff@example.com", peer, ""));
  throttle.Configure(Limits(3, 0));
  EXPECT_FALSE(throttle.Check("staff@example.com", peer, ""));
  throttle.Configure(Limits(0, 0));
  EXPECT_FALSE(throttle.Enabled());
}

TEST(LoginThrottle, ClientAddressBehindTrustedProxies) {
  LoginThrottle throttle;
  throttle.Configure(Limits(0, 1, " 10.0.0.0/8, ::1 "));
  struct Case {
    const char* peer;
    const char* forwarded_for;
    bool refused;
  } cases[] = {
      {"10.1.2.3", "203.0.113.7, 10.9.9.9", false},  // the first entry behind a trusted proxy
      {"10.200.0.1", "203.0.113.7", true},           // the same client through another proxy
      {"10.1.2.3", "198.51.100.1", false},           // another client through the same proxy
      {"::ffff:10.1.2.3", "198.51.100.2", false},    // a mapped IPv4 peer counts as IPv4
      {"::1", "198.51.100.2", true},
      {"192.0.2.1", "203.0.113.8", false},           // an untrusted peer: the header is ignored
      {"192.0.2.1", "203.0.113.9", true},
      {"10.1.2.3", "not an address", false},         // an unreadable entry: the proxy itself
      {"10.1.2.3", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " / " + c.forwarded_for);
    EXPECT_EQ(throttle.Check("e", make_address(c.peer), c.forwarded_for).has_value(), c.refused);
  }
}

TEST(LoginThrottle, TrustedProxiesParse) {
  EXPECT_TRUE(platform::http::ParseNetworks("").value->empty());
  EXPECT_EQ(platform::http::ParseNetworks("127.0.0.1, 10.0.0.0/8,fd00::/8").value->size(), 3u);
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "host.example", "::1/129", "1.2.3.4/x"}) {
    EXPECT_TRUE(platform::http::ParseNetworks(bad).error) << bad;
  }
}

}  // namespace
