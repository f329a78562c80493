#pragma once
// The client's address behind trusted proxies: the direct peer, or the first X-Forwarded-For
// entry when the peer is one of the trusted proxies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/error/error.h"

namespace platform::http {

// An address block: an address and the number of leading bits that must match.
struct Network {
  boost::asio::ip::address base;
  unsigned prefix = 0;
  bool Contains(const boost::asio::ip::address& a) const;
};

// A comma-separated list of addresses and CIDR blocks ("127.0.0.1, 10.0.0.0/8, ::1");
// blanks around entries are skipped. Fails naming the first entry that is neither.
Result<std::vector<Network>> ParseNetworks(std::string_view list);

// IPv4-mapped IPv6 addresses as IPv4, others unchanged.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& a);

// The address the client is taken to have, as text: the first X-Forwarded-For entry (without
// blanks, and when it parses as an address) if the peer is trusted, else the peer.
std::string ClientAddress(const boost::asio::ip::address& peer, std::string_view forwarded_for,
                          const std::vector<Network>& trusted_proxies);

}  // namespace platform::http
