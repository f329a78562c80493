// Trusted proxy lists and X-Forwarded-For: the input up to the first newline is the list, the
// rest the header. The answer is the peer's own address unless the peer is in the list.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "platform/http/client_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view list = input.substr(0, newline);
  const std::string_view header = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
  auto networks = platform::http::ParseNetworks(list);
  if (networks.error) return 0;
  for (const char* text : {"10.0.0.1", "::1", "::ffff:192.0.2.1"}) {
    const auto address = boost::asio::ip::make_address(text);
    const boost::asio::ip::address peer = platform::http::Unmapped(address);
    const boost::asio::ip::address got = platform::http::ClientAddress(address, header, *networks.value);
    bool trusted = false;
    for (const platform::http::Network& n : *networks.value) trusted = trusted || n.Contains(peer);
    if (!trusted && got != peer) std::abort();
  }
  return 0;
}
