#include "platform/http/client_address.h"

#include <charconv>

namespace platform::http {

namespace ip = boost::asio::ip;

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<ip::address> ParseAddress(std::string_view text) {
  boost::system::error_code ec;
  ip::address a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return Unmapped(a);
}

}  // namespace

ip::address Unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

bool Network::Contains(const ip::address& raw) const {
  const ip::address a = Unmapped(raw);
  if (a.is_v4() != base.is_v4()) return false;
  auto matches = [this](const auto& x, const auto& y) {
    unsigned bits = prefix;
    for (size_t i = 0; i < x.size() && bits > 0; ++i) {
      const unsigned n = bits >= 8 ? 8 : bits;
      const unsigned mask = (0xFFu << (8 - n)) & 0xFFu;
      if ((x[i] & mask) != (y[i] & mask)) return false;
      bits -= n;
    }
    return true;
  };
  return a.is_v4() ? matches(a.to_v4().to_bytes(), base.to_v4().to_bytes())
                   : matches(a.to_v6().to_bytes(), base.to_v6().to_bytes());
}

Result<std::vector<Network>> ParseNetworks(std::string_view list) {
  auto out = std::make_unique<std::vector<Network>>();
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry.empty()) continue;
    const size_t slash = entry.find('/');
    std::optional<ip::address> base = ParseAddress(entry.substr(0, slash));
    if (!base) return Result<std::vector<Network>>::Fail("not an address or CIDR block: \"" + std::string(entry) + "\"");
    Network n{*base, base->is_v4() ? 32u : 128u};
    if (slash != std::string_view::npos) {
      const std::string_view bits = entry.substr(slash + 1);
      unsigned prefix = 0;
      auto [ptr, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      if (bits.empty() || ec != std::errc() || ptr != bits.data() + bits.size() || prefix > n.prefix) {
        return Result<std::vector<Network>>::Fail("not an address or CIDR block: \"" + std::string(entry) + "\"");
      }
      n.prefix = prefix;
    }
    out->push_back(n);
  }
  return Result<std::vector<Network>>::Ok(std::move(out));
}

std::string ClientAddress(const ip::address& peer, std::string_view forwarded_for,
                          const std::vector<Network>& trusted_proxies) {
  const ip::address direct = Unmapped(peer);
  if (!forwarded_for.empty()) {
    for (const Network& n : trusted_proxies) {
      if (!n.Contains(direct)) continue;
      if (std::optional<ip::address> first = ParseAddress(Trim(forwarded_for.substr(0, forwarded_for.find(','))))) {
        return first->to_string();
      }
      break;
    }
  }
  return direct.to_string();
}

}  // namespace platform::http
