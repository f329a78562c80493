#pragma once
// Loopback helpers for the file tests: a blocking HTTP/1.1 client that sends a request head built
// from a target and header lines, and random file contents written to disk.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/http/client.h"

namespace files_test {

using http_test::Response;

class Connection : public http_test::Client {
 public:
  using http_test::Client::Client;

  // Sends "METHOD target HTTP/1.1" with Host and the given header lines; nullopt when the
  // connection ends before a whole answer arrives.
  std::optional<Response> Fetch(const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers = {},
                                const std::string& method = "GET") {
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    return Exchange(head, method == "HEAD");
  }
};

inline std::optional<Response> Fetch(std::uint16_t port, const std::string& target,
                                     const std::vector<std::pair<std::string, std::string>>& headers = {},
                                     const std::string& method = "GET") {
  Connection c(port);
  return c.Fetch(target, headers, method);
}

inline std::string Header(const Response& r, std::string_view name) {
  auto it = r.find(name);
  return it == r.end() ? std::string("<absent>") : std::string(it->value());
}

inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace files_test
