#pragma once
// A TCP port for a test's own listener, outside the range the kernel picks local ports from: a
// port from that range (the usual bind to port 0) can be taken by another test's outgoing
// connection between the pick and the listener's bind, and the listener then fails to start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tests::support {

inline std::uint16_t FreePort() {
  unsigned low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  constexpr unsigned kFirst = 10000;  // below: ports services commonly use
  const unsigned below = low > kFirst ? low - kFirst : 0;
  const unsigned above = high < 65535 ? 65535 - high : 0;
  if (below + above == 0) throw std::runtime_error("no ports outside the local port range");
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<unsigned> any(0, below + above - 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned n = any(pick);
    unsigned port = n < below ? kFirst + n : high + 1 + (n - below);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return static_cast<std::uint16_t>(port);
  }
  throw std::runtime_error("no free port found");
}

}  // namespace tests::support
