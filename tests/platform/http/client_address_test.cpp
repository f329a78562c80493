// The client address behind trusted proxies: the X-Forwarded-For chain walked from the right.
#include "platform/http/client_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "platform/http/request.h"

namespace {

using boost::asio::ip::make_address;
using platform::http::ClientAddress;
using platform::http::ParseNetworks;

std::vector<platform::http::Network> Networks(const char* list) { return *ParseNetworks(list).value; }

TEST(ClientAddress, WalksFromThePeerThroughTrustedHops) {
  const auto proxies = Networks("10.0.0.0/8, ::1, 192.0.2.9");
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* client;
  } cases[] = {
      // What the shipped proxy sends: the client's own header with the address it saw appended.
      {"10.0.0.1", "198.51.100.7", "198.51.100.7"},
      {"10.0.0.1", "203.0.113.1, 198.51.100.7", "198.51.100.7"},  // the client wrote the first entry
      {"10.0.0.1", "1.1.1.1,2.2.2.2 ,\t198.51.100.7", "198.51.100.7"},
      {"10.0.0.1", "203.0.113.1, 198.51.100.7, 10.9.9.9", "198.51.100.7"},  // two proxies of ours
      {"10.0.0.1", "203.0.113.1, 198.51.100.7, 192.0.2.9, 10.9.9.9", "198.51.100.7"},
      {"::ffff:10.0.0.1", "198.51.100.7", "198.51.100.7"},  // a mapped peer is its IPv4 address
      {"::1", "2001:db8::7", "2001:db8::7"},
      {"::1", "203.0.113.1, ::ffff:198.51.100.7", "198.51.100.7"},
      {"10.0.0.1", "[2001:db8::7]:4711", "2001:db8::7"},  // ports, as some balancers write them
      {"10.0.0.1", "[2001:db8::7]", "2001:db8::7"},
      {"10.0.0.1", "198.51.100.7:4711", "198.51.100.7"},
      {"10.0.0.1", "fe80::1%2", "fe80::1"},               // one spelling per address
      {"10.0.0.1", "198.51.100.7,,  ,", "198.51.100.7"},  // empty entries are skipped
      // An untrusted peer's header is the client's own writing.
      {"198.51.100.1", "10.0.0.5", "198.51.100.1"},
      {"198.51.100.1", "", "198.51.100.1"},
      // Nothing forwarded, or only proxies of ours: the last trusted hop is the client.
      {"10.0.0.1", "", "10.0.0.1"},
      {"10.0.0.1", "10.0.0.2, 10.0.0.3", "10.0.0.2"},
      // An entry that is not an address ends the walk at the hop that wrote it.
      {"10.0.0.1", "198.51.100.7, unknown", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.7, 10.0.0.2, garbage", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.7, 10.0.0.2, 10.0.0.3:x", "10.0.0.1"},
      {"10.0.0.1", "garbage, 10.0.0.2", "10.0.0.2"},
      {"10.0.0.1", "[2001:db8::7", "10.0.0.1"},
      {"10.0.0.1", "[198.51.100.7]", "10.0.0.1"},
      {"10.0.0.1", "[2001:db8::7]x", "10.0.0.1"},
      {"10.0.0.1", "2001:db8::7:9999", "2001:db8::7:9999"},  // a v6 address, not a port
      {"10.0.0.1", "2001:db8::7:99999", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.7:123456", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.7/24", "10.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " / " + c.forwarded_for);
    EXPECT_EQ(ClientAddress(make_address(c.peer), c.forwarded_for, proxies).to_string(), c.client);
  }
}

TEST(ClientAddress, HopsAreBoundedAndNoProxyTrustsNone) {
  const auto proxies = Networks("10.0.0.0/8");
  std::string chain = "198.51.100.7";
  for (int i = 0; i < 100; ++i) chain += ", 10.0.0." + std::to_string(i + 1);
  // The walk stops among our own proxies, never reaching what lies further left.
  const std::string got = ClientAddress(make_address("10.0.0.200"), chain, proxies).to_string();
  EXPECT_EQ(got, "10.0.0." + std::to_string(100 - platform::http::kMaxForwardedHops + 1));
  EXPECT_EQ(ClientAddress(make_address("10.0.0.1"), "198.51.100.7", {}).to_string(), "10.0.0.1");
}

TEST(ClientAddress, SeveralFieldsAreOneListInOrder) {
  boost::beast::http::fields headers;
  headers.insert("X-Forwarded-For", "203.0.113.1, 203.0.113.2");
  headers.insert("Host", "example.com");
  headers.insert("x-forwarded-for", "198.51.100.7");
  headers.insert("X-Forwarded-For", "10.0.0.2");
  platform::http::Request r(headers);
  r.remote = {make_address("10.0.0.1"), 4000};
  platform::http::TrustedProxies proxies;
  EXPECT_EQ(proxies.ClientOf(r).to_string(), "10.0.0.1");  // none trusted yet
  ASSERT_FALSE(proxies.Set("10.0.0.0/8"));
  EXPECT_EQ(proxies.ClientOf(r).to_string(), "198.51.100.7");
  ASSERT_FALSE(proxies.Set("10.0.0.0/8, 198.51.100.0/24"));
  EXPECT_EQ(proxies.ClientOf(r).to_string(), "203.0.113.2");
  // A list that does not parse trusts no proxy.
  platform::MaybeError err = proxies.Set("10.0.0.0/8, proxy.example");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "not an address or CIDR block: \"proxy.example\"");
  EXPECT_EQ(proxies.ClientOf(r).to_string(), "10.0.0.1");
}

TEST(ClientAddress, TrustedProxiesParse) {
  EXPECT_TRUE(ParseNetworks("").value->empty());
  EXPECT_EQ(ParseNetworks("127.0.0.1, 10.0.0.0/8,fd00::/8").value->size(), 3u);
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "host.example", "::1/129", "1.2.3.4/x"}) {
    EXPECT_TRUE(ParseNetworks(bad).error) << bad;
  }
}

}  // namespace
