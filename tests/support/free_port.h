#pragma once
// A TCP port for a test's own listener, from scripts/free-port.sh (which says why it picks from
// outside the kernel's local port range).
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace tests::support {

inline std::uint16_t FreePort() {
  const std::string script = std::string(ABSENSI_SOURCE_DIR) + "/scripts/free-port.sh";
  FILE* p = ::popen(script.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + script);
  unsigned port = 0;
  int got = std::fscanf(p, "%u", &port);
  ::pclose(p);
  if (got != 1 || port == 0 || port > 65535) throw std::runtime_error(script + " gave no port");
  return static_cast<std::uint16_t>(port);
}

}  // namespace tests::support
