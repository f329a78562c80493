#pragma once
// A blocking HTTP/1.1 client for loopback tests: sends a raw request head, reads one answer.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace files_test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using Response = bhttp::response<bhttp::string_body>;

class Connection {
 public:
  explicit Connection(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }

  // Sends "METHOD target HTTP/1.1" with Host and the given header lines; nullopt when the
  // connection ends before a whole answer arrives.
  std::optional<Response> Fetch(const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers = {},
                                const std::string& method = "GET") {
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(head), ec);
    if (ec) return std::nullopt;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(std::uint64_t{1} << 30);
    parser.skip(method == "HEAD");
    bhttp::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    return parser.release();
  }

  asio::ip::tcp::socket& socket() { return socket_; }
  boost::beast::flat_buffer& buffer() { return buffer_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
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

}  // namespace files_test
