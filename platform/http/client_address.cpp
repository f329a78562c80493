/*
 * Finds the client's address for a request that may have come through proxies. Starting at the
 * connected peer, the walk reads X-Forwarded-For from its end and moves on while the current
 * address lies in the configured networks; the first one outside them is the client. IPv4
 * addresses mapped into IPv6 are turned into plain IPv4 before comparing, so both spellings match
 * the same networks. TrustedProxies holds the list behind atomics: Set replaces it whole while
 * requests read it.
 */
#include "platform/http/client_address.h"

#include <charconv>
#include <iterator>
#include <span>

#include "platform/http/request.h"

namespace platform::http {

namespace ip = boost::asio::ip;

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The error_code overload makes malformed text an empty result instead of an exception.
std::optional<ip::address> ParseAddress(std::string_view text) {
  boost::system::error_code ec;
  ip::address a = ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return Unmapped(a);
}

// Checks the form only, one to five digits: 99999 passes, which does not matter because the port
// is dropped.
bool IsPort(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One X-Forwarded-For entry: an address, "[v6]", "[v6]:port" or "v4:port". Scope ids are dropped,
// so that one address has one spelling.
std::optional<ip::address> ParseEntry(std::string_view entry) {
  std::optional<ip::address> a;
  if (entry.starts_with('[')) {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = entry.substr(close + 1);
    // After the bracket there may be nothing or a colon with a port; other trailing text makes the
    // entry unreadable.
    if (!after.empty() && !(after.front() == ':' && IsPort(after.substr(1)))) return std::nullopt;
    a = ParseAddress(entry.substr(1, close - 1));
    if (a && !a->is_v6()) return std::nullopt;
  } else if (const size_t colon = entry.find(':');
             colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon means IPv4 with a port, since IPv6 text has at least two.
    if (!IsPort(entry.substr(colon + 1))) return std::nullopt;
    a = ParseAddress(entry.substr(0, colon));
    if (a && !a->is_v4()) return std::nullopt;
  } else {
    // No colon or several: a bare address. IPv6 with a port needs brackets, as its last group
    // could not be told from a port.
    a = ParseAddress(entry);
  }
  if (a && a->is_v6() && a->to_v6().scope_id() != 0) {
    // to_v6 returns a copy, so the changed address has to be stored back into `a`.
    ip::address_v6 v6 = a->to_v6();
    v6.scope_id(0);
    a = ip::address(v6);
  }
  return a;
}

bool Trusted(const ip::address& a, const std::vector<Network>& trusted_proxies) {
  for (const Network& n : trusted_proxies) {
    if (n.Contains(a)) return true;
  }
  return false;
}

// The walk over the fields given in the order they came.
ip::address Walk(const ip::address& peer, std::span<const std::string_view> fields,
                 const std::vector<Network>& trusted_proxies) {
  ip::address hop = Unmapped(peer);
  // A peer outside the networks could have written anything into the header, so the header is not
  // looked at.
  if (!Trusted(hop, trusted_proxies)) return hop;
  int hops = 0;
  // Proxies append, so the latest hop is the last entry of the last field. With P and Q in the
  // networks, peer P and the header "X, C, Q", the walk goes P, Q, C and returns C; X is never
  // read.
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    std::string_view rest = *field;
    while (!rest.empty()) {
      const size_t comma = rest.rfind(',');
      const std::string_view entry = Trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(0, comma);
      if (entry.empty()) continue;
      std::optional<ip::address> next = ParseEntry(entry);
      // An unreadable entry ends the walk at the last hop reached; skipping it would accept
      // entries whose origin is unknown.
      if (!next) return hop;
      hop = *next;
      // Only hops inside the networks are counted. At the limit the current hop is returned though
      // it is itself a proxy, which bounds the work a long header can cause.
      if (!Trusted(hop, trusted_proxies) || ++hops >= kMaxForwardedHops) return hop;
    }
  }
  // Every entry read was inside the networks, so the leftmost is the answer, or the peer itself
  // when there were no entries.
  return hop;
}

}  // namespace

// Dual-stack sockets report IPv4 peers in the mapped form; other addresses come back unchanged.
ip::address Unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

bool Network::Contains(const ip::address& raw) const {
  const ip::address a = Unmapped(raw);
  // An IPv4 address never matches an IPv6 block. `base` has to be unmapped already, as
  // ParseNetworks leaves it.
  if (a.is_v4() != base.is_v4()) return false;
  auto matches = [this](const auto& x, const auto& y) {
    unsigned bits = prefix;
    for (size_t i = 0; i < x.size() && bits > 0; ++i) {
      const unsigned n = bits >= 8 ? 8 : bits;
      // Keeps the top n bits of the byte. A prefix of 20 takes n = 8, 8, 4, the last with mask
      // 0xF0; a prefix of 0 compares nothing and matches the whole family.
      const unsigned mask = (0xFFu << (8 - n)) & 0xFFu;
      if ((x[i] & mask) != (y[i] & mask)) return false;
      bits -= n;
    }
    return true;
  };
  return a.is_v4() ? matches(a.to_v4().to_bytes(), base.to_v4().to_bytes())
                   : matches(a.to_v6().to_bytes(), base.to_v6().to_bytes());
}

// Empty entries are skipped, so an empty list succeeds with no networks, but one bad entry fails
// the whole list.
Result<std::vector<Network>> ParseNetworks(std::string_view list) {
  auto out = std::make_unique<std::vector<Network>>();
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry.empty()) continue;
    const size_t slash = entry.find('/');
    std::optional<ip::address> base = ParseAddress(entry.substr(0, slash));
    if (!base)
      return Result<std::vector<Network>>::Fail("not an address or CIDR block: \"" + std::string(entry) + "\"");
    // A bare address is a block of one host. The full width also serves as the upper bound below:
    // 33 is refused for IPv4.
    Network n{*base, base->is_v4() ? 32u : 128u};
    if (slash != std::string_view::npos) {
      const std::string_view bits = entry.substr(slash + 1);
      unsigned prefix = 0;
      auto [ptr, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      // Comparing `ptr` with the end refuses trailing text such as "8x".
      if (bits.empty() || ec != std::errc() || ptr != bits.data() + bits.size() || prefix > n.prefix) {
        return Result<std::vector<Network>>::Fail("not an address or CIDR block: \"" + std::string(entry) + "\"");
      }
      n.prefix = prefix;
    }
    // Host bits set in the base need no clearing, since Contains masks both sides.
    out->push_back(n);
  }
  return Result<std::vector<Network>>::Ok(std::move(out));
}

ip::address ClientAddress(const ip::address& peer, const boost::beast::http::fields& headers,
                          const std::vector<Network>& trusted_proxies) {
  auto [first, last] = headers.equal_range("X-Forwarded-For");
  // Nearly always one field or none: no list is built then.
  if (first == last || std::next(first) == last) {
    return ClientAddress(peer, first == last ? std::string_view{} : std::string_view(first->value()), trusted_proxies);
  }
  // The views point into `headers`, which outlives the walk; no text is copied.
  std::vector<std::string_view> fields;
  for (auto it = first; it != last; ++it) fields.emplace_back(it->value());
  return Walk(peer, fields, trusted_proxies);
}

ip::address ClientAddress(const ip::address& peer, std::string_view forwarded_for,
                          const std::vector<Network>& trusted_proxies) {
  return Walk(peer, std::span<const std::string_view>(&forwarded_for, 1), trusted_proxies);
}

MaybeError TrustedProxies::Set(std::string_view list) {
  Result<std::vector<Network>> parsed = ParseNetworks(list);
  std::shared_ptr<const std::vector<Network>> next = std::move(parsed.value);
  // Without a parsed list an empty one is stored, so the previous networks do not stay in force.
  if (!next) next = std::make_shared<const std::vector<Network>>();
  // The flag and the list are separate stores, so a concurrent reader can briefly see the new flag
  // with the previous list.
  any_.store(!next->empty(), std::memory_order_release);
  networks_.store(std::move(next), std::memory_order_release);
  return parsed.error;
}

ip::address TrustedProxies::ClientOf(const Request& r) const {
  const ip::address peer = r.remote.address();
  // With no networks the walk would return the unmapped peer anyway, so the headers and the list
  // are not touched.
  if (!any_.load(std::memory_order_acquire)) return Unmapped(peer);
  return ClientAddress(peer, r.headers, *Get());
}

// Asks about the connected peer alone; forwarded addresses play no part.
bool TrustedProxies::TrustsPeerOf(const Request& r) const {
  if (!any_.load(std::memory_order_acquire)) return false;
  return Trusted(Unmapped(r.remote.address()), *Get());
}

}  // namespace platform::http
