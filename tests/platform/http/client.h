/*
 * Lets tests run a real server and talk to it in raw bytes. RunningServer supplies the port, and
 * Client connects to it, sends requests exactly as given, malformed ones included, and parses the
 * answers. Bytes read beyond one answer stay in the client's buffer for the next read, so
 * pipelined answers come out in order.
 */
#pragma once
// Loopback helpers: a server on 127.0.0.1:0 in a background thread, and a raw blocking client.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/server.h"

namespace http_test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using Response = bhttp::response<bhttp::string_body>;

// Serves handler until destroyed.
class RunningServer {
 public:
  RunningServer(platform::http::Handler handler, platform::http::ServerOptions options = {})
      : server_("127.0.0.1:0", std::move(handler), std::move(options)) {
    // Listening before the thread starts means port() is usable once the constructor returns, and
    // a bind failure is thrown to the caller.
    auto err = server_.Listen();
    if (err) throw std::runtime_error(err->message);
    thread_ = std::thread([this] { server_.Serve(); });
  }
  ~RunningServer() {
    // Stop has to come first, or join would wait on a Serve that is still running.
    server_.Stop();
    thread_.join();
  }
  uint16_t port() const { return server_.port(); }

 private:
  platform::http::Server server_;
  std::thread thread_;
};

class Client {
 public:
  explicit Client(uint16_t port, const char* host = "127.0.0.1") : socket_(io_) {
    socket_.connect({asio::ip::make_address(host), port});
  }

  bool Send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // Reads one answer; nullopt when the connection ends first.
  std::optional<Response> Read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> parser;
    // Beast's default limit for response bodies is far below the large answers some tests request.
    parser.body_limit(uint64_t{1} << 32);
    // An answer to HEAD may declare a length but carries no body; without the skip the parser
    // would wait for one.
    parser.skip(head);
    boost::system::error_code ec;
    bhttp::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    return parser.release();
  }

  std::optional<Response> Exchange(std::string_view raw, bool head = false) {
    if (!Send(raw)) return std::nullopt;
    return Read(head);
  }

  // Everything until the server closes (what is left in the buffer first).
  std::string ReadToEnd() {
    // These bytes have already left the socket, so reading it alone would lose them.
    std::string out(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    char chunk[4096];
    boost::system::error_code ec;
    for (;;) {
      size_t n = socket_.read_some(asio::buffer(chunk), ec);
      if (ec) break;
      out.append(chunk, n);
    }
    return out;
  }

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  // Declared before socket_, which is constructed from it and must be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

inline std::optional<Response> Get(uint16_t port, const std::string& method, const std::string& target,
                                   const std::string& extra_headers = "") {
  Client c(port);
  // Each extra header needs its own CRLF, as only the closing blank line is added here.
  return c.Exchange(method + " " + target + " HTTP/1.1\r\nHost: t\r\n" + extra_headers + "\r\n", method == "HEAD");
}

}  // namespace http_test
