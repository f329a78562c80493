#pragma once
// The client's address behind trusted proxies. Each proxy appends the address it was reached from
// to X-Forwarded-For, and everything to the left of that came from further out, the client
// included, who may write anything there. So the chain is walked from the right: from the direct
// peer through the entries as long as the hop is a trusted proxy; the first address that is not
// one is the client.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>

#include "platform/error/error.h"

namespace platform::http {

struct Request;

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

// Trusted hops walked at most; a longer chain of them ends at the last one reached.
inline constexpr int kMaxForwardedHops = 32;

// The address the client is taken to have: the peer unless it is trusted; then, walking the
// X-Forwarded-For entries from the right (all fields of that name in order, as one list), the
// first entry that is not a trusted proxy. Entries are addresses with blanks around them,
// optionally "[v6]" and a ":port"; empty entries are skipped. An entry that is not an address,
// or the end of the list, ends the walk at the last trusted hop reached (never anything the
// client wrote). Always Unmapped.
boost::asio::ip::address ClientAddress(const boost::asio::ip::address& peer, const boost::beast::http::fields& headers,
                                       const std::vector<Network>& trusted_proxies);
// The same over one X-Forwarded-For value.
boost::asio::ip::address ClientAddress(const boost::asio::ip::address& peer, std::string_view forwarded_for,
                                       const std::vector<Network>& trusted_proxies);

// The trustedProxies setting as it stands, shared by everything that needs the client address.
// Thread-safe: the list is replaced whole, through an atomic shared pointer; readers copy it.
class TrustedProxies {
 public:
  // Parses list as ParseNetworks does. One that does not parse trusts no proxy and gives the error.
  MaybeError Set(std::string_view list);
  std::shared_ptr<const std::vector<Network>> Get() const { return networks_.load(std::memory_order_acquire); }
  // The client address of r, as ClientAddress has it.
  boost::asio::ip::address ClientOf(const Request& r) const;
  // Whether r's peer is one of the proxies, whose headers may then be believed.
  bool TrustsPeerOf(const Request& r) const;

 private:
  std::atomic<std::shared_ptr<const std::vector<Network>>> networks_{std::make_shared<const std::vector<Network>>()};
  std::atomic<bool> any_{false};  // spares the common case, no proxy, the shared pointer's lock
};

}  // namespace platform::http
